#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_write.h"
#include "util/result.h"

namespace aviary::json {

// Both readers refuse a leading U+FEFF (read_file can skip it) and nesting deeper than 512 levels.

// Ordinary reading: one JSON document, only white space after it. Duplicate keys keep the last.
Result<Json> parse(std::string_view text);

// Strict reading for files and answers whose shape is fixed: a duplicate key anywhere is an
// error, and numbers keep their kind (integer, unsigned, float) as written. Only white space may
// follow the document.
Result<Json> parse_strict(std::string_view text);

// Typed access for strict readers. Each fails with a text naming the key.
Result<std::int64_t> get_i64(const Json& object, std::string_view key);
Result<std::uint64_t> get_u64(const Json& object, std::string_view key);
Result<double> get_f64(const Json& object, std::string_view key);  // any number kind
Result<std::string> get_string(const Json& object, std::string_view key);
Result<bool> get_bool(const Json& object, std::string_view key);

// The same for a value already in hand; `what` names it in the error.
Result<std::int64_t> as_i64(const Json& value, std::string_view what);
Result<std::uint64_t> as_u64(const Json& value, std::string_view what);

// How a value looks in a type message of the page-facing readers: "string \"x\"",
// "floating point `1.5`", "sequence", ...; and the whole message "invalid type: <value>,
// expected <what>".
std::string describe_value(const Json& v);
Error invalid_type(const Json& v, std::string_view expected);

// The member of an object; null when the value is absent, not an object or lacks the key.
inline const Json* member(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}
inline const Json* member(const Json& object, std::string_view key) { return member(&object, key); }

// The same, only when the member is an object itself.
inline const Json* object_member(const Json* object, std::string_view key) {
  const Json* m = member(object, key);
  return m != nullptr && m->is_object() ? m : nullptr;
}
inline const Json* object_member(const Json& object, std::string_view key) {
  return object_member(&object, key);
}

// The whole payload as text: the first key given twice in one object, as the reader's message
// ("duplicate field `title`"). The parsed payload keeps only the last of the two.
std::optional<std::string> find_duplicate_field(std::string_view payload_json);

}  // namespace aviary::json
