/*
 * Renders a JSON value as compact text, with no white space between tokens, by appending to one
 * output string. A recursive template walks the value and serves both JSON types; strings and
 * object keys go through the same escaping, and floats through a formatter that gives valid JSON
 * for any double. The recursion goes as deep as the value is nested.
 */
#include "util/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "util/text.h"

namespace aviary::json {

void append_string(std::string& out, std::string_view s) {
  // Declared outside the branch because s may point into it until the function ends.
  std::string repaired;
  if (!text::is_valid_utf8(s)) {
    repaired = text::decode_utf8_lossy(s);
    s = repaired;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run that needs no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    // As unsigned, the bytes of multi-byte characters are 0x80 or more and pass unescaped; a
    // signed char would make them negative and send them to the escapes.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the clean stretch in one go. For a"b the quote at 1 flushes "a" and moves run to 2,
    // and the "b" is added after the loop.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  // When the last byte was escaped, run equals the size and this adds nothing.
  out.append(s.substr(run));
  out += '"';
}

namespace {

template <class J>
void append_value(std::string& out, const J& v) {
  using value_t = typename J::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:  // never part of a finished document; null keeps the output JSON
      out += "null";
      break;
    case value_t::boolean:
      out += *v.template get_ptr<const typename J::boolean_t*>() ? "true" : "false";
      break;
    case value_t::number_integer:
      append_integer(out, *v.template get_ptr<const typename J::number_integer_t*>());
      break;
    case value_t::number_unsigned:
      append_integer(out, *v.template get_ptr<const typename J::number_unsigned_t*>());
      break;
    case value_t::number_float:
      append_number(out, *v.template get_ptr<const typename J::number_float_t*>());
      break;
    case value_t::string:
      append_string(out, *v.template get_ptr<const typename J::string_t*>());
      break;
    case value_t::binary: {
      // Only built in code, never read from text; its bytes as an array keep the output JSON.
      out += '[';
      bool first = true;
      for (const auto byte : *v.template get_ptr<const typename J::binary_t*>()) {
        if (!first) out += ',';
        first = false;
        // Widened so the byte goes out as a number: bytes 1 and 255 give [1,255].
        append_integer(out, static_cast<unsigned>(byte));
      }
      out += ']';
      break;
    }
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : *v.template get_ptr<const typename J::array_t*>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      break;
    }
    case value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.template get_ptr<const typename J::object_t*>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, item);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string write(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string write(const OrderedJson& value) {
  std::string out;
  append_value(out, value);
  return out;
}

void append_number(std::string& out, double value) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Below 9e15 every whole double is exact as an integer; this also turns -0.0 into 0.
  if (std::trunc(value) == value && std::fabs(value) < 9e15) {
    append_integer(out, static_cast<std::int64_t>(value));
    return;
  }
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);  // shortest round-trip form
  out.append(buf, r.ptr);
}

}  // namespace aviary::json
