// Properties of the UTF-8 helpers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/text.h"

using namespace aviary;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The start pointers are compared, not the characters, so a copy with equal text fails: the cut
// must be a view into the text it was given.
bool is_prefix(std::string_view part, std::string_view whole) {
  return part.data() == whole.data() && part.size() <= whole.size();
}

bool is_inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Bytes in one sequence starting with this lead byte of valid UTF-8.
std::size_t sequence_length(unsigned char lead) {
  // The 0xE0 and 0xF0 bounds hold only for lead bytes; a continuation byte such as 0xA9 would
  // count as 2.
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte gives a limit of 0 to 15 and stays part of the text, so 0x41 gives 65 % 16 = 1.
  const std::size_t limit = size == 0 ? 0 : data[0] % 16;

  const std::string valid = text::decode_utf8_lossy(bytes);
  check(text::is_valid_utf8(valid));
  check(text::is_valid_utf8(bytes) == (valid == bytes));
  check(text::decode_utf8_lossy(valid) == valid);

  const std::size_t scalars = text::scalar_count(valid);
  check(scalars == text::scalar_count(bytes));  // an invalid subpart counts as its U+FFFD
  // A scalar above U+FFFF takes two UTF-16 units: "a" and U+1F600 are 2 scalars and 3 units,
  // between 2 and 4.
  check(text::utf16_length(valid) >= scalars && text::utf16_length(valid) <= 2 * scalars);

  const auto by_bytes = text::cut_bytes(valid, limit);
  check(is_prefix(by_bytes, valid) && by_bytes.size() <= limit);
  check(text::is_valid_utf8(by_bytes));
  if (by_bytes.size() < valid.size()) {  // the longest such prefix
    const auto next = static_cast<unsigned char>(valid[by_bytes.size()]);
    // With "abc€" and limit 4 the cut ends at 3; the next lead byte 0xE2 needs 3 more, and 3 + 3 >
    // 4.
    check(by_bytes.size() + sequence_length(next) > limit);
  }

  const auto by_scalars = text::cut_scalars(valid, limit);
  check(is_prefix(by_scalars, valid) && text::is_valid_utf8(by_scalars));
  check(text::scalar_count(by_scalars) == (scalars < limit ? scalars : limit));

  // The raw bytes may be invalid UTF-8, and these properties must hold for them too.
  for (const std::string_view s : {bytes, std::string_view(valid)}) {
    const auto trimmed = text::trim_white_space(s);
    check(is_inside(trimmed, s));
    check(text::is_blank(s) == trimmed.empty());
    check(text::trim_white_space(trimmed) == trimmed);
    check(text::cut_bytes(s, s.size()) == s);
    const auto skipped = text::skip_boms(s);
    check(is_inside(skipped, s) && skipped.data() + skipped.size() == s.data() + s.size());
    check(!skipped.starts_with("\xEF\xBB\xBF"));
  }
  const auto trimmed = text::trim_white_space(valid);
  check(text::is_valid_utf8(trimmed));
  return 0;
}
