#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json_write.h"
#include "util/result.h"

namespace aviary::commands {

// The argument kinds a command can take.
enum class ArgType : std::uint8_t {
  integer,  // a whole JSON number within the signed 64-bit range
  number,   // any JSON number, as a double
  boolean,
  text,
  texts,  // an array of strings
  items,  // an array of objects (TrayItem records; their fields are read by the binding body)
  rects,  // an array of [x, y, w, h] number arrays
  any,    // any JSON value, null included
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

using Rect = std::array<double, 4>;

// One argument as read: none (an optional left out or null) or a value of the argument's type.
using ArgValue = std::variant<std::monostate, std::int64_t, double, bool, std::string,
                              std::vector<std::string>, std::vector<Rect>, json::Json>;

// The arguments of one call, in the order of the command's specs. Accessors name the key; asking
// for a key or a type the command does not have is a programming error (asserted).
class Args {
 public:
  Args() = default;
  Args(std::span<const ArgSpec> specs, std::vector<ArgValue> values);

  std::int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  const std::vector<Rect>& rects(std::string_view key) const;
  // items and any JSON
  const json::Json& json(std::string_view key) const;
  bool has(std::string_view key) const;  // false for an optional that was none

 private:
  const ArgValue& at(std::string_view key) const;
  std::vector<std::string_view> keys_;
  std::vector<ArgValue> values_;
};

// "invalid args `<key>` for command `<command>`: <reason>".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// "command <command> missing required key <key>".
std::string missing_key_reason(std::string_view command, std::string_view key);

// Reads the specs in order from the payload text. The first failing argument gives the whole
// invalid-args text; the rest are not read. A payload that is not JSON at all counts as a payload
// that is not an object, so every required key is missing.
Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       std::string_view payload_json);
Result<Args> read_args_json(std::string_view command, std::span<const ArgSpec> specs,
                            const json::Json& payload);

}  // namespace aviary::commands
