/*
 * Turns a parsed JSON array into TrayItem values, compares two such lists, and prints a list back
 * as compact JSON. Reading descends from read_items_arg through read_item to read_gauge, and each
 * level hands up the first error it meets, so the caller gets either the full list or one error.
 * Comparison takes the same path through same_item and same_gauge. Writing appends to a single
 * string, with small helpers for keys, floats and optional texts.
 */
#include "desktop/tray_items.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/json_read.h"

namespace aviary::tray {

namespace {

using json::Json;

using json::invalid_type;

Error missing(std::string_view field) { return err("missing field `" + std::string(field) + "`"); }

// Only whole numbers from 0 to 255 pass: 255 is returned, 256 gives the "invalid value" error, and
// 7.0 counts as a wrong kind because it is held as a float.
Result<std::uint8_t> read_u8(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= 255) return static_cast<std::uint8_t>(u);
    return err("invalid value: integer `" + std::to_string(u) + "`, expected u8");
  }
  // Unsigned values have already returned, so this branch sees integers held as signed, such as
  // -1; reading them as int64 keeps the minus sign in the message.
  if (v.is_number_integer()) {
    return err("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) +
               "`, expected u8");
  }
  return invalid_type(v, "u8");
}

// Casting a double outside float's range is undefined behaviour, so the range is tested first:
// 1e39 becomes infinity. NaN fails both comparisons and stays NaN through the cast.
float narrow(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Optional fields: absent and null both mean none.
Result<std::optional<float>> read_f32(const Json& v) {
  if (v.is_null()) return std::optional<float>{};
  if (!v.is_number()) return invalid_type(v, "f32");
  return std::optional<float>{narrow(v.get<double>())};
}

Result<std::optional<std::string>> read_opt_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return invalid_type(v, "a string");
  return std::optional<std::string>{v.get<std::string>()};
}

// Unlike read_opt_text, null is refused here, so a null title fails as a wrong kind and not as a
// missing field.
Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

// Assigns a read field, or hands its error back.
template <class T, class R>
bool take(R&& read, T& into, std::optional<Error>& fault) {
  // The error goes into `fault` so that fields of different types can share one check after the
  // caller's if chain. On failure `into` keeps its previous value.
  if (!read) {
    fault = Error{read.error()};
    return false;
  }
  into = std::move(*read);
  return true;
}

Result<Gauge> read_gauge(const Json& obj) {
  if (!obj.is_object()) return invalid_type(obj, "struct Gauge");
  Gauge g;
  // Presence is tracked apart from the values, because an empty letter and a level of 0 are valid
  // input and look just like the defaults.
  bool has_letter = false;
  bool has_level = false;
  std::optional<Error> fault;
  for (const auto& [key, v] : obj.items()) {
    bool ok = true;
    if (key == "letter") {
      ok = take(read_text(v), g.letter, fault);
      has_letter = true;
    } else if (key == "level") {
      ok = take(read_u8(v), g.level, fault);
      has_level = true;
    } else if (key == "pace") {
      ok = take(read_f32(v), g.pace, fault);
    } else if (key == "mark") {
      ok = take(read_f32(v), g.mark, fault);
    } else if (key == "text") {
      ok = take(read_opt_text(v), g.text, fault);
    } else if (key == "reset") {
      ok = take(read_opt_text(v), g.reset, fault);
    }
    // `fault` is filled whenever `ok` is false, so it can be dereferenced here. A key that matches
    // no branch leaves `ok` true and is skipped.
    if (!ok) return *fault;
  }
  // These checks run after the loop, so a wrong kind in a known field is reported ahead of a
  // missing one: {"pace":"x"} fails on pace, not on letter.
  if (!has_letter) return missing("letter");
  if (!has_level) return missing("level");
  return g;
}

Result<TrayItem> read_item(const Json& obj) {
  if (!obj.is_object()) return invalid_type(obj, "struct TrayItem");
  TrayItem item;
  bool has_title = false;
  std::optional<Error> fault;
  for (const auto& [key, v] : obj.items()) {
    bool ok = true;
    if (key == "title") {
      ok = take(read_text(v), item.title, fault);
      has_title = true;
    } else if (key == "level") {
      // read_u8 has no form for null, so null is caught here and leaves the item's level empty. A
      // gauge's level has no such test and fails on null.
      if (!v.is_null()) {
        auto level = read_u8(v);
        if (!level) return Error{level.error()};
        item.level = *level;
      }
    } else if (key == "pace") {
      ok = take(read_f32(v), item.pace, fault);
    } else if (key == "tip") {
      ok = take(read_opt_text(v), item.tip, fault);
    } else if (key == "lead") {
      ok = take(read_opt_text(v), item.lead, fault);
    } else if (key == "used") {
      ok = take(read_bool(v), item.used, fault);
    } else if (key == "grey") {
      ok = take(read_bool(v), item.grey, fault);
    } else if (key == "gauges") {
      // An absent key leaves the list empty, but null is an error. One bad gauge fails the whole
      // item.
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& e : v) {
        auto g = read_gauge(e);
        if (!g) return Error{g.error()};
        item.gauges.push_back(std::move(*g));
      }
    } else if (key == "name") {
      ok = take(read_opt_text(v), item.name, fault);
    } else if (key == "tail") {
      ok = take(read_opt_text(v), item.tail, fault);
    } else if (key == "id") {
      ok = take(read_opt_text(v), item.id, fault);
    } else if (key == "start") {
      // Null is not stored, so {"start":null} and no start at all compare equal and are both left
      // out when written.
      if (!v.is_null()) item.start = v;
    }
    if (!ok) return *fault;
  }
  if (!has_title) return missing("title");
  return item;
}

bool same_f32(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both sides are known to agree on presence by now, so testing `a` alone is enough before
  // dereferencing the two.
  return !a || *a == *b;
}

// JSON equality that also tells an integer from a number written with a fraction.
bool same_json(const Json& a, const Json& b) {
  // Json's own equality treats 1 and 1.0 as equal, hence the extra float flags. Numbers must be
  // handled before the type test, since a signed 5 and an unsigned 5 have different types but
  // should match.
  const bool af = a.is_number_float();
  const bool bf = b.is_number_float();
  if (a.is_number() && b.is_number()) return af == bf && a == b;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Recursing, instead of comparing the arrays with ==, applies the number rule at every
      // depth: [1] and [1.0] differ.
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal sizes, finding each key of `a` in `b` proves that the key sets match, so no pass
    // over `b` is needed.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool same_gauge(const Gauge& a, const Gauge& b) {
  return a.letter == b.letter && a.level == b.level && same_f32(a.pace, b.pace) &&
         same_f32(a.mark, b.mark) && a.text == b.text && a.reset == b.reset;
}

bool same_item(const TrayItem& a, const TrayItem& b) {
  // The gauge counts are compared here so that the loop below can index both lists with one
  // counter.
  if (a.title != b.title || a.level != b.level || !same_f32(a.pace, b.pace) || a.tip != b.tip ||
      a.lead != b.lead || a.used != b.used || a.grey != b.grey || a.name != b.name ||
      a.tail != b.tail || a.id != b.id || a.gauges.size() != b.gauges.size()) {
    return false;
  }
  if (a.start.has_value() != b.start.has_value()) return false;
  if (a.start && !same_json(*a.start, *b.start)) return false;
  for (std::size_t i = 0; i < a.gauges.size(); ++i) {
    if (!same_gauge(a.gauges[i], b.gauges[i])) return false;
  }
  return true;
}

void append_f32(std::string& out, const std::optional<float>& v) {
  // JSON has no infinity or NaN, so both are written like an absent value. A pace of 1e39, made
  // infinite by narrow, therefore goes out as null.
  if (!v || !std::isfinite(*v)) {
    out += "null";
    return;
  }
  char buf[32];
  // Passing the float itself, not a double, makes 0.1f print as 0.1 and not 0.10000000149011612.
  // to_chars writes no terminator, so r.ptr marks the end.
  auto r = std::to_chars(buf, buf + sizeof buf, *v);
  out.append(buf, r.ptr);
}

void append_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    json::append_string(out, *v);
  } else {
    out += "null";
  }
}

void append_key(std::string& out, std::string_view key) {
  // The leading comma means this cannot write an object's first key; title and letter are
  // therefore written as literals by the caller.
  out += ',';
  json::append_string(out, key);
  out += ':';
}

}  // namespace

Result<std::vector<TrayItem>> read_items_arg(const json::Json& items) {
  if (!items.is_array()) return invalid_type(items, "a sequence");
  std::vector<TrayItem> out;
  out.reserve(items.size());
  for (const auto& e : items) {
    auto item = read_item(e);
    // One bad item discards those already read.
    if (!item) return Error{item.error()};
    out.push_back(std::move(*item));
  }
  return out;
}

bool items_unchanged(const std::vector<TrayItem>& held, const std::vector<TrayItem>& next) {
  if (held.size() != next.size()) return false;
  for (std::size_t i = 0; i < held.size(); ++i) {
    // Items are paired by position, so the same items in another order count as changed.
    if (!same_item(held[i], next[i])) return false;
  }
  return true;
}

std::string write_strip_items_json(const std::vector<TrayItem>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TrayItem& it = items[i];
    if (i > 0) out += ',';
    out += "{\"title\":";
    json::append_string(out, it.title);
    append_key(out, "level");
    // to_string is needed because appending the 8-bit level directly would add a character: 65
    // would come out as "A".
    out += it.level ? std::to_string(*it.level) : "null";
    append_key(out, "pace");
    append_f32(out, it.pace);
    append_key(out, "tip");
    append_opt_text(out, it.tip);
    append_key(out, "lead");
    append_opt_text(out, it.lead);
    append_key(out, "used");
    out += it.used ? "true" : "false";
    append_key(out, "grey");
    out += it.grey ? "true" : "false";
    append_key(out, "gauges");
    out += '[';
    for (std::size_t k = 0; k < it.gauges.size(); ++k) {
      const Gauge& g = it.gauges[k];
      if (k > 0) out += ',';
      out += "{\"letter\":";
      json::append_string(out, g.letter);
      append_key(out, "level");
      out += std::to_string(g.level);
      append_key(out, "pace");
      append_f32(out, g.pace);
      append_key(out, "mark");
      append_f32(out, g.mark);
      if (g.text) {
        append_key(out, "text");
        json::append_string(out, *g.text);
      }
      if (g.reset) {
        append_key(out, "reset");
        json::append_string(out, *g.reset);
      }
      out += '}';
    }
    out += ']';
    // Pointers avoid copying the optionals. In the loop *value is the optional and **value is its
    // text.
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"name", &it.name}, {"tail", &it.tail}, {"id", &it.id}};
    for (const auto& [key, value] : texts) {
      if (*value) {
        append_key(out, key);
        json::append_string(out, **value);
      }
    }
    if (it.start) {
      append_key(out, "start");
      out += json::write(*it.start);
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace aviary::tray
