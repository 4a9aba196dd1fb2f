#include "util/text.h"

#include <simdjson.h>

namespace aviary::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One decoding step: a whole valid sequence, or one maximal invalid subpart.
struct Step {
  char32_t scalar;
  std::size_t length;
  bool valid;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The second byte's range is narrowed for E0, ED, F0 and F4 so that overlongs, surrogates and
// values above U+10FFFF end the sequence at that byte, as maximal-subpart replacement requires.
Step next(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t tail = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    tail = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    tail = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    tail = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t len = 1;
  for (; len <= tail; ++len) {
    if (i + len >= s.size()) return {kReplacement, len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    if (b < lo || b > hi) return {kReplacement, len, false};
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, len, true};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the pending run of valid bytes
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step st = next(bytes, i);
    if (!st.valid) {
      out.append(bytes.substr(run, i - run));
      out.append(kReplacementUtf8);
      run = i + st.length;
    }
    i += st.length;
  }
  out.append(bytes.substr(run));
  return out;
}

// simdjson's check runs at memory speed; the scrubber and the regex wrapper check every text.
bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

// Invalid subparts count as the U+FFFD that would replace them, so the counts stay defined.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Step st = next(utf8, i);
    units += st.scalar >= 0x10000 ? 2 : 1;
    i += st.length;
  }
  return units;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) i += next(utf8, i).length;
  return n;
}

std::string_view cut_scalars(std::string_view utf8, std::size_t max_scalars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_scalars && i < utf8.size(); ++n) i += next(utf8, i).length;
  return utf8.substr(0, i);
}

std::string_view cut_bytes(std::string_view utf8, std::size_t max_bytes) {
  if (max_bytes >= utf8.size()) return utf8;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t len = next(utf8, i).length;
    if (len > max_bytes - i) break;
    i += len;
  }
  return utf8.substr(0, i);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const Step st = next(utf8, begin);
    if (!st.valid || !is_white_space(st.scalar)) break;
    begin += st.length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Every non-continuation byte starts a unit, so the last unit begins at most 3 bytes back.
    std::size_t p = end - 1;
    for (int back = 0; back < 3 && p > begin && is_continuation(utf8[p]); ++back) --p;
    const Step st = next(utf8.substr(0, end), p);
    if (!st.valid || p + st.length != end || !is_white_space(st.scalar)) break;
    end = p;
  }
  return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

std::string cut_with_ellipsis(std::string_view text, std::size_t limit) {
  std::string clean = decode_utf8_lossy(text);
  if (limit == 0 || scalar_count(clean) <= limit) return clean;
  return std::string(cut_scalars(clean, limit - 1)) + "\xE2\x80\xA6";  // …
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view skip_boms(std::string_view utf8) {
  while (utf8.starts_with(kBom)) utf8.remove_prefix(kBom.size());
  return utf8;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace aviary::text
