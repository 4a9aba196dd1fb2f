#include "commands/args.h"

#include <cassert>
#include <limits>
#include <utility>

#include "util/json_read.h"

namespace aviary::commands {

namespace {

using json::Json;

using json::invalid_type;

Result<ArgValue> read_integer(const Json& v) {
  // is_number_integer() holds for unsigned values too, so those are told apart first.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ArgValue{static_cast<std::int64_t>(u)};
    }
    return err("invalid value: integer `" + std::to_string(u) + "`, expected i64");
  }
  if (v.is_number_integer()) return ArgValue{v.get<std::int64_t>()};
  return invalid_type(v, "i64");
}

Result<ArgValue> read_texts(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return invalid_type(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return ArgValue{std::move(out)};
}

Result<ArgValue> read_items(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& e : v) {
    if (!e.is_object()) return invalid_type(e, "struct TrayItem");
  }
  return ArgValue{v};
}

Result<ArgValue> read_rects(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<Rect> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_array()) return invalid_type(e, "a tuple of size 4");
    if (e.size() != 4) {
      return err("invalid length " + std::to_string(e.size()) + ", expected a tuple of size 4");
    }
    Rect r{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!e[i].is_number()) return invalid_type(e[i], "f64");
      r[i] = e[i].get<double>();
    }
    out.push_back(r);
  }
  return ArgValue{std::move(out)};
}

Result<ArgValue> convert(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::integer:
      return read_integer(v);
    case ArgType::number:
      if (!v.is_number()) return invalid_type(v, "f64");
      return ArgValue{v.get<double>()};
    case ArgType::boolean:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return ArgValue{v.get<bool>()};
    case ArgType::text:
      if (!v.is_string()) return invalid_type(v, "a string");
      return ArgValue{v.get<std::string>()};
    case ArgType::texts:
      return read_texts(v);
    case ArgType::items:
      return read_items(v);
    case ArgType::rects:
      return read_rects(v);
    case ArgType::any:
      return ArgValue{v};
  }
  return invalid_type(v, "a value");
}

Result<Args> read_from(std::string_view command, std::span<const ArgSpec> specs,
                       const Json* payload, bool bytes_payload) {
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const auto& spec : specs) {
    const Json* v = nullptr;
    if (payload != nullptr && payload->is_object()) {
      auto it = payload->find(spec.key);
      if (it != payload->end()) v = &*it;
    }
    if (v == nullptr) {
      if (spec.optional) {
        values.emplace_back();
        continue;
      }
      std::string reason =
          bytes_payload ? "command " + std::string(command) + " expected a value for key " +
                              std::string(spec.key) + " but the IPC call used a bytes payload"
                        : missing_key_reason(command, spec.key);
      return err(invalid_args_text(spec.key, command, reason));
    }
    if (spec.optional && v->is_null()) {
      values.emplace_back();
      continue;
    }
    auto converted = convert(*v, spec.type);
    if (!converted) return err(invalid_args_text(spec.key, command, converted.error()));
    values.push_back(std::move(*converted));
  }
  return Args(specs, std::move(values));
}

}  // namespace

Args::Args(std::span<const ArgSpec> specs, std::vector<ArgValue> values)
    : values_(std::move(values)) {
  keys_.reserve(specs.size());
  for (const auto& s : specs) keys_.push_back(s.key);
  assert(keys_.size() == values_.size());
}

const ArgValue& Args::at(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return values_[i];
  }
  assert(false && "the command has no such argument");
  static const ArgValue none;
  return none;
}

std::int64_t Args::integer(std::string_view key) const { return std::get<std::int64_t>(at(key)); }
double Args::number(std::string_view key) const { return std::get<double>(at(key)); }
bool Args::boolean(std::string_view key) const { return std::get<bool>(at(key)); }
const std::string& Args::text(std::string_view key) const { return std::get<std::string>(at(key)); }

std::optional<double> Args::opt_number(std::string_view key) const {
  const auto& v = at(key);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto& v = at(key);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

const std::vector<std::string>& Args::texts(std::string_view key) const {
  return std::get<std::vector<std::string>>(at(key));
}

const std::vector<Rect>& Args::rects(std::string_view key) const {
  return std::get<std::vector<Rect>>(at(key));
}

const json::Json& Args::json(std::string_view key) const { return std::get<json::Json>(at(key)); }

bool Args::has(std::string_view key) const {
  return !std::holds_alternative<std::monostate>(at(key));
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       std::string_view payload_json) {
  // A call without arguments may come with no payload text at all.
  if (payload_json.empty()) return read_from(command, specs, nullptr, false);
  auto parsed = json::parse(payload_json);
  if (!parsed) return read_from(command, specs, nullptr, true);
  // A parsed value keeps only the last of two equal keys; item lists must refuse them.
  for (const auto& spec : specs) {
    if (spec.type != ArgType::items || !parsed->is_object() || !parsed->contains(spec.key))
      continue;
    if (auto dup = json::find_duplicate_field(payload_json)) {
      return err(invalid_args_text(spec.key, command, *dup));
    }
  }
  return read_from(command, specs, &*parsed, false);
}

Result<Args> read_args_json(std::string_view command, std::span<const ArgSpec> specs,
                            const json::Json& payload) {
  return read_from(command, specs, &payload, false);
}

}  // namespace aviary::commands
