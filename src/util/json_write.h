#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace aviary::json {

using Json = nlohmann::json;                 // objects keep keys in ascending byte order
using OrderedJson = nlohmann::ordered_json;  // records with a declared field order

// The program's one JSON writer: compact, no blanks or line breaks. Integers are written as they
// are; a float is written as an integer when it has no fraction and its magnitude is below
// 9 * 10^15, as null when it is not finite, and otherwise in the shortest form that reads back to
// the same double. -0.0 is written as 0. Texts are escaped as JSON requires; invalid UTF-8 becomes
// U+FFFD rather than failing.
std::string write(const Json& value);
std::string write(const OrderedJson& value);

// Appends one number by the rules above.
void append_number(std::string& out, double value);

// Appends one JSON string with the standard escapes; for writers that build their text by hand.
void append_string(std::string& out, std::string_view text);

// Appends one integer as it is.
template <class Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace aviary::json
