#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace aviary::text {

// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart, as the
// Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// How many UTF-16 code units the text takes (JavaScript's length). Expects valid UTF-8.
std::size_t utf16_length(std::string_view utf8);
// How many Unicode scalar values the text holds. Expects valid UTF-8.
std::size_t scalar_count(std::string_view utf8);

// The first `max_scalars` scalar values; never splits a sequence.
std::string_view cut_scalars(std::string_view utf8, std::size_t max_scalars);
// Invalid UTF-8 replaced; then, when it holds more than `limit` scalar values, the first limit - 1
// and "…". Unchanged otherwise, and with a limit of 0.
std::string cut_with_ellipsis(std::string_view text, std::size_t limit);
// The longest prefix of at most `max_bytes` bytes that ends on a sequence boundary.
std::string_view cut_bytes(std::string_view utf8, std::size_t max_bytes);

// Unicode White_Space (U+FEFF is not white space).
bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view utf8);
bool is_blank(std::string_view utf8);  // empty or only White_Space

// A to Z lowered; every other byte kept.
std::string ascii_lower(std::string_view s);

// Removes every leading U+FEFF.
std::string_view skip_boms(std::string_view utf8);

// The text with & < > " ' written as character references, so that a reader of XML-like markup
// shows it as it is.
std::string escape_markup(std::string_view text);

}  // namespace aviary::text
