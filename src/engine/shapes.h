#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_write.h"

namespace aviary::engine {

// Every text below is cut to this many characters, with an ellipsis.
inline constexpr std::size_t kAnswerTextLimit = 300;

// Field names and error codes as error texts show them: only ASCII letters, digits and "_",
// at most 40 of them.
std::string clean_field_name(std::string_view name);

// The object's field names in byte order, each cleaned, joined by ","; "none" for a non-object.
// Of a large object only as many as the limit shows are looked at.
std::string answer_field_list(const json::Json& value);

// "<source id>: unexpected answer, fields <answer_field_list>". Values never appear.
std::string unexpected_answer_text(std::string_view source_id, const json::Json& answer);

// The field list, then " / <f>[0]: <fields>" for the first field holding an array whose first
// element is an object, or else " / <f>: <fields>" for the first field holding an object.
std::string json_shape_text(const json::Json& answer);

// The error code of an API answer: the first text or number at /error/code, /error/type, /code
// or /base_resp/status_code, cleaned; empty when there is none.
std::string api_error_text(const json::Json& answer);

// The field list, then " / <f>: <fields>" for the first of "data", "result", "response" and
// "availableCredits" that holds an object.
std::string manus_answer_shape_text(const json::Json& answer);

// The field list, then " / config: <fields>" when "config" holds an object.
std::string grok_billing_shape_text(const json::Json& answer);

// The field's text, or its compact JSON for other kinds; empty when the value is no object or
// lacks the field.
std::string json_field_text(const json::Json& value, std::string_view name);

// Whole Unix seconds from an RFC 3339 text, a decimal text (not trimmed) or a number; numbers
// above 10^12 are milliseconds. Saturates at the 64-bit limits. Null stands for absent.
std::optional<std::int64_t> json_epoch_secs(const json::Json* value);

// Whether the value (its field "val" when it is an object holding one) is a number or a text
// that reads as one once trimmed. Null stands for absent.
bool json_has_number(const json::Json* value);

}  // namespace aviary::engine
