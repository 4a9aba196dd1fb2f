/*
 * Reduces provider answers to short texts for errors and logs, and reads loosely typed times and
 * numbers from them. The shape texts are built on answer_field_list, which passes each name
 * through clean_field_name, so they show which fields came but not what they held. The other
 * helpers do return content: an error code, one field's text or a time. Nothing here keeps state,
 * and absent input gives an empty or negative answer.
 */
#include "engine/shapes.h"

#include <cmath>
#include <limits>

#include "engine/readings.h"
#include "util/json_read.h"
#include "util/numbers.h"
#include "util/text.h"
#include "util/time.h"

namespace aviary::engine {

namespace {

constexpr std::size_t kFieldNameLimit = 40;

// An answer may hold any number of fields, and these texts go to cards, logs and pages.
std::string capped(const std::string& shape) {
  return text::cut_with_ellipsis(shape, kAnswerTextLimit);
}

// A text or number as text; none for other kinds.
std::optional<std::string> code_text(const json::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return json::write(*value);
  return std::nullopt;
}

}  // namespace

std::string clean_field_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // The limit counts kept characters, so dropped ones use up none of it. Bytes of non-ASCII
    // characters fail each range test, so the cut cannot split a character.
    if (out.size() == kFieldNameLimit) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      out += c;
    }
  }
  return out;
}

std::string answer_field_list(const json::Json& value) {
  if (!value.is_object()) return "none";
  std::string out;
  bool first = true;
  for (const auto& [key, item] : value.items()) {
    if (out.size() > kAnswerTextLimit) break;  // the rest would be cut anyway
    // A flag, not a test for empty text: a name that cleans to nothing still gets its comma, so
    // fields "-" and "id" give ",id".
    if (!first) out += ',';
    first = false;
    out += clean_field_name(key);
  }
  return capped(out);
}

std::string unexpected_answer_text(std::string_view source_id, const json::Json& answer) {
  std::string out(source_id);
  out += ": unexpected answer, fields ";
  out += answer_field_list(answer);
  return out;
}

std::string json_shape_text(const json::Json& answer) {
  std::string out = answer_field_list(answer);
  if (!answer.is_object()) return out;
  // Two passes, so that an array of objects wins over a plain object that comes earlier:
  // {"a":{"x":1},"b":[{"id":2}]} gives "a,b / b[0]: id".
  for (const auto& [key, item] : answer.items()) {
    if (item.is_array() && !item.empty() && item.front().is_object()) {
      // Both lists may already be at the limit, so the joined text is cut again.
      return capped(out + " / " + clean_field_name(key) +
                    "[0]: " + answer_field_list(item.front()));
    }
  }
  for (const auto& [key, item] : answer.items()) {
    if (item.is_object()) {
      return capped(out + " / " + clean_field_name(key) + ": " + answer_field_list(item));
    }
  }
  return out;
}

std::string api_error_text(const json::Json& answer) {
  const json::Json* error = json::object_member(answer, "error");
  const json::Json* base = json::object_member(answer, "base_resp");
  const json::Json* candidates[] = {
      error != nullptr ? json::member(*error, "code") : nullptr,
      error != nullptr ? json::member(*error, "type") : nullptr,
      json::member(answer, "code"),
      base != nullptr ? json::member(*base, "status_code") : nullptr,
  };
  // Order matters, the most specific place first. Absent or null entries are passed over:
  // {"error":{"code":null,"type":"rate_limit"}} gives "rate_limit".
  for (const json::Json* c : candidates) {
    if (auto t = code_text(c)) return clean_field_name(*t);
  }
  return {};
}

std::string manus_answer_shape_text(const json::Json& answer) {
  std::string out = answer_field_list(answer);
  for (const std::string_view name : {"data", "result", "response", "availableCredits"}) {
    if (const json::Json* f = json::object_member(answer, name)) {
      out += " / ";
      out += name;
      out += ": ";
      out += answer_field_list(*f);
      break;
    }
  }
  return capped(out);
}

std::string grok_billing_shape_text(const json::Json& answer) {
  std::string out = answer_field_list(answer);
  if (const json::Json* config = json::object_member(answer, "config")) {
    out += " / config: " + answer_field_list(*config);
  }
  return capped(out);
}

std::string json_field_text(const json::Json& value, std::string_view name) {
  const json::Json* f = json::member(value, name);
  if (f == nullptr) return {};
  if (f->is_string()) return f->get<std::string>();
  // A field holding JSON null gives the text "null", while a missing one gives an empty text.
  return json::write(*f);
}

std::optional<std::int64_t> json_epoch_secs(const json::Json* value) {
  if (value == nullptr) return std::nullopt;
  double n = 0;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    // A blank for the T is refused here as in parse_any_date.
    if (text.size() <= 10 || text[10] != ' ') {
      if (auto ms = timeutil::parse_rfc3339(text)) {
        // Plain division would round times before 1970 up: -1500 ms must give -2, and (1500 + 999)
        // / 1000 = 2, negated, does.
        return *ms >= 0 ? *ms / 1000 : -((-*ms + 999) / 1000);  // floor: fractions dropped
      }
    }
    auto parsed = parse_float_text(text);
    if (!parsed) return std::nullopt;
    n = *parsed;
  } else if (value->is_number()) {
    n = value->get<double>();
  } else {
    return std::nullopt;
  }
  // 1700000000000 becomes 1700000000, while exactly 10^12 still counts as seconds. Numbers and
  // decimal texts both pass here; RFC 3339 texts have already returned.
  if (n > 1e12) n /= 1000;
  return num::saturate_i64(n);
}

bool json_has_number(const json::Json* value) {
  if (value == nullptr) return false;
  const json::Json* v = value;
  // Without "val" the value itself is tested, so an object lacking it ends as false.
  if (const json::Json* val = json::member(*value, "val")) v = val;
  if (v->is_number()) return true;
  if (v->is_string())
    return parse_float_text(text::trim_white_space(v->get_ref<const std::string&>())).has_value();
  return false;
}

}  // namespace aviary::engine
