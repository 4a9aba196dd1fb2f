/*
 * Turns JSON text into values and takes typed members out of them, with failures returned as short
 * readable text. Parsing feeds the library's SAX events to a builder that grows the document in
 * place under a stack of open containers; ordinary and strict parsing differ only in a flag on
 * that builder. The typed getters look a member up first and then check its kind, so a value is
 * converted only once it is known to fit. The duplicate scan is a separate pass over the text that
 * keeps nothing but key names.
 */
#include "util/json_read.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "util/text.h"

namespace aviary::json {

namespace {

// Deeper documents are refused: copying, comparing and writing values recurse.
constexpr std::size_t kMaxDepth = 512;
// Counted in scalars, not bytes, so a cut does not split a multi-byte character.
constexpr std::size_t kEchoScalars = 40;

// At most kEchoScalars of a text from the input, so errors stay short.
std::string shorten(std::string_view s) {
  const std::string clean = text::decode_utf8_lossy(s);
  const std::string_view cut = text::cut_scalars(clean, kEchoScalars);
  return cut.size() == clean.size() ? clean : std::string(cut) + "…";
}

// The end of a lexer token: where the lexer stopped is what tells what went wrong.
std::string shorten_tail(std::string_view s) {
  const std::string clean = text::decode_utf8_lossy(s);
  // With 45 scalars the first 5 are dropped: the size of that 5-scalar prefix is the byte offset
  // where the kept tail begins.
  const std::size_t n = text::scalar_count(clean);
  if (n <= kEchoScalars) return clean;
  return "…" + clean.substr(text::cut_scalars(clean, n - kEchoScalars).size());
}

// The same as a JSON string, the mark of a cut inside the quotes.
std::string quote(std::string_view s) {
  const std::string clean = text::decode_utf8_lossy(s);
  const std::string_view cut = text::cut_scalars(clean, kEchoScalars);
  std::string out = write(Json(std::string(cut)));
  // The last character written is the closing quote, so inserting one before the end puts the mark
  // inside it.
  if (cut.size() < clean.size()) out.insert(out.size() - 1, "…");
  return out;
}

// nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
std::string parse_error_text(const std::string& last_token, const nlohmann::detail::exception& ex) {
  std::string msg = ex.what();
  if (msg.starts_with("[json.exception.")) {
    if (const auto p = msg.find("] "); p != std::string::npos) msg.erase(0, p + 2);
  }
  // This compares bytes while shorten_tail counts scalars, so a token of 60 bytes but 30 scalars
  // comes back whole.
  if (last_token.size() > kEchoScalars) {
    if (const auto p = msg.rfind(last_token); p != std::string::npos) {
      msg.replace(p, last_token.size(), shorten_tail(last_token));
    }
  }
  // Decoding has to follow the search above: once invalid bytes are replaced, last_token might no
  // longer be found in the message.
  msg = text::decode_utf8_lossy(msg);
  constexpr std::string_view kAt = "parse error at ";
  if (msg.starts_with(kAt)) return "invalid JSON at " + msg.substr(kAt.size());
  return "invalid JSON: " + msg;
}

// Builds the value from nlohmann's SAX events; in strict mode a repeated key is an error.
class Builder {
 public:
  // An event that returns false stops the parse, and it sets error_ before doing so; parse_with
  // relies on that for its message.
  explicit Builder(bool strict) : strict_(strict) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& top = frames_.back();
    // The check has to come before operator[], which creates the member and would make every key
    // look repeated.
    if (strict_ && top.node->contains(k)) {
      error_ = "duplicate key " + quote(k) + " in " + where();
      return false;
    }
    top.slot = &(*top.node)[k];
    // Moved only after the lookup has used it; where() needs the name later to build a path.
    top.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    error_ = parse_error_text(last_token, ex);
    return false;
  }

  Json take() && { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // One open container. The node and slot pointers stay valid because only the innermost container
  // grows: a parent array gets no further element, and so cannot reallocate, until its child is
  // closed.
  struct Frame {
    Json* node;
    Json* slot = nullptr;  // the member the next value fills, for objects
    std::string key;
  };

  // Stores a value where the document expects it next: as the root, at the end of the open array,
  // or in the slot key() prepared. It returns the stored value's address, so open() can go on
  // filling a container in its final place.
  Json* place(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.node->is_array()) {
      top.node->push_back(std::move(v));
      return &top.node->back();
    }
    *top.slot = std::move(v);  // a repeated key (non-strict) keeps the last value
    return top.slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // Checked before the container is placed, so 512 levels are accepted and the 513th ends the
    // parse.
    if (frames_.size() >= kMaxDepth) {
      error_ = "invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    frames_.push_back(Frame{place(std::move(container)), nullptr, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  // The innermost object's place in the document, as a path like a.b[2].
  std::string where() const {
    // A key event comes only inside an object, so there is at least one frame here, and a single
    // one is the root.
    if (frames_.size() == 1) return "the top-level object";
    std::string path;
    // The innermost frame is left out, since each outer frame already names the step to its child.
    // A repeated key inside the third element of b in {"a":{"b":[1,2,{...}]}} gives "a", then
    // ".b", then "[2]": a.b[2].
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.node->is_array()) {
        // The open child was already pushed, so its index is the size less one.
        path += '[' + std::to_string(f.node->size() - 1) + ']';
      } else {
        if (!path.empty()) path += '.';
        path += shorten(f.key);
      }
    }
    return "the object at " + path;
  }

  bool strict_;
  Json root_;
  std::vector<Frame> frames_;
  std::string error_;
};

// Empty text and a leading mark are caught first to give them their own messages; the rest is left
// to the library, which also refuses anything but white space after the document.
Result<Json> parse_with(std::string_view text, bool strict) {
  if (text.find_first_not_of(" \t\n\r") == std::string_view::npos) {
    return err("invalid JSON: the text is empty");
  }
  // nlohmann skips one byte order mark by itself; a document never starts with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return err("invalid JSON at line 1, column 1: the text starts with a byte order mark");
  }
  Builder builder(strict);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return err(builder.error());
  return std::move(builder).take();
}

// A short rendering of a value found where something else was wanted.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      return "nothing";
    case Json::value_t::string:
      return quote(v.get_ref<const std::string&>());
    case Json::value_t::number_float: {
      // Shows 2.0 as 2.0, not 2, so the error says why it is not an integer.
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      std::string s(buf, r.ptr);
      // Digits and a minus sign alone mean the shortest form dropped the fraction; 1.5 and 1e+30
      // hold other characters and stay as they are.
      if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
      return s;
    }
    default:
      return write(v);
  }
}

Error wrong_kind(std::string_view what, std::string_view wanted, const Json& found) {
  return err(std::string(what) + ": expected " + std::string(wanted) + ", found " +
             describe(found));
}

Error out_of_range(std::string_view what, const Json& found, std::string_view range) {
  // As the writer has it: a whole float too large to be an integer has no ".0" to show.
  return err(std::string(what) + ": " + write(found) + " is out of range for " +
             std::string(range));
}

std::string field(std::string_view key) { return "field " + quote(key); }

// The pointer leads into the caller's object and is good only as long as that object lives
// unchanged.
Result<const Json*> required_member(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return err("expected an object holding " + field(key) + ", found " + describe(object));
  }
  const auto it = object.find(key);
  if (it == object.end()) return err(field(key) + " is missing");
  return &*it;
}

}  // namespace

Result<Json> parse(std::string_view text) { return parse_with(text, false); }

Result<Json> parse_strict(std::string_view text) { return parse_with(text, true); }

Result<std::int64_t> as_i64(const Json& value, std::string_view what) {
  constexpr std::string_view kRange = "a signed 64-bit integer";
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      // The parser stores non-negative integers as unsigned, so an ordinary 5 arrives here and not
      // in the signed case.
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return out_of_range(what, value, kRange);
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      // A whole number too large for 64 bits is lexed as a float; say so rather than "not whole".
      const double d = value.get<double>();
      // The bounds differ because -2^63 fits in the signed type and 2^63 does not. So 1e20 is out
      // of range, while 2.0 and 1.5 are reported as not being integers.
      if (std::trunc(d) == d && (d < -0x1p63 || d >= 0x1p63)) {
        return out_of_range(what, value, kRange);
      }
      return wrong_kind(what, "an integer", value);
    }
    default:
      return wrong_kind(what, "an integer", value);
  }
}

Result<std::uint64_t> as_u64(const Json& value, std::string_view what) {
  constexpr std::string_view kRange = "an unsigned 64-bit integer";
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      // Tested before the cast, which would turn -1 into 18446744073709551615.
      if (i < 0) return wrong_kind(what, "a non-negative integer", value);
      return static_cast<std::uint64_t>(i);
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (std::trunc(d) == d && d >= 0x1p64) return out_of_range(what, value, kRange);
      // For -1.5 the sign is named as the trouble, for 1.5 the fraction.
      return wrong_kind(what, d < 0 ? "a non-negative integer" : "an integer", value);
    }
    default:
      return wrong_kind(what, "an integer", value);
  }
}

Result<std::int64_t> get_i64(const Json& object, std::string_view key) {
  auto m = required_member(object, key);
  if (!m) return err(m.error());
  return as_i64(**m, field(key));
}

Result<std::uint64_t> get_u64(const Json& object, std::string_view key) {
  auto m = required_member(object, key);
  if (!m) return err(m.error());
  return as_u64(**m, field(key));
}

// Integer kinds are converted too, and those beyond 2^53 may be rounded to the nearest double.
Result<double> get_f64(const Json& object, std::string_view key) {
  auto m = required_member(object, key);
  if (!m) return err(m.error());
  if (!(*m)->is_number()) return wrong_kind(field(key), "a number", **m);
  return (*m)->get<double>();
}

Result<std::string> get_string(const Json& object, std::string_view key) {
  auto m = required_member(object, key);
  if (!m) return err(m.error());
  if (!(*m)->is_string()) return wrong_kind(field(key), "a string", **m);
  return (*m)->get<std::string>();
}

Result<bool> get_bool(const Json& object, std::string_view key) {
  auto m = required_member(object, key);
  if (!m) return err(m.error());
  if (!(*m)->is_boolean()) return wrong_kind(field(key), "true or false", **m);
  return (*m)->get<bool>();
}

// Numbers and strings appear as the writer prints them, so a float 2.0 reads "floating point `2`",
// and strings are not shortened as in describe.
std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + write(v) + "`";
    case Json::value_t::number_float:
      return "floating point `" + write(v) + "`";
    case Json::value_t::string:
      return "string " + write(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return err("invalid type: " + describe_value(v) + ", expected " + std::string(expected));
}

// Keeps one set of keys for each object open at the moment, so equal names at different depths do
// not clash. In {"a":{"x":1},"x":2,"x":3} the inner set is dropped when its object ends, and the
// third x is the one reported.
std::optional<std::string> find_duplicate_field(std::string_view payload_json) {
  std::vector<std::set<std::string>> open;
  std::optional<std::string> found;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    // Returning false discards a piece but does not stop the parser, so this test keeps the first
    // find from being overwritten. The stack may fall out of step from then on, as it is no longer
    // used.
    if (found) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty()) {
          auto key = parsed.get<std::string>();
          // insert reports false in its second member when the set already holds the key.
          if (!open.back().insert(key).second) {
            found = "duplicate field `" + key + "`";
            return false;
          }
        }
        break;
      default:
        break;
    }
    return true;
  };
  // Only the callback's effect matters. The last argument turns exceptions off: malformed text
  // ends the scan without a throw, and a duplicate met before the bad spot is still returned.
  const Json ignored = Json::parse(payload_json.begin(), payload_json.end(), callback, false);
  (void)ignored;
  return found;
}

}  // namespace aviary::json
