#include "wake/autostart_files.h"

#include <algorithm>
#include <limits>
#include <span>
#include <system_error>

#include "platform/data_folder.h"
#include "util/files.h"
#include "util/json_read.h"

namespace aviary::wake {

namespace {

using json::Json;

// The fields of one record, read from an object (any order, unknown keys skipped; the strict
// reader has already refused a repeated key) or from an array (fields in order, no extras).
// `read(i, value)` decodes field i.
template <class Read>
Result<void> read_fields(const Json& v, std::span<const std::string_view> keys,
                         std::string_view what, Read&& read) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (it.key() != keys[i]) continue;
        if (auto r = read(i, it.value()); !r) return r;
      }
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > keys.size()) return err(std::string("too many fields for ") + std::string(what));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto r = read(i, v[i]); !r) return r;
    }
    return {};
  }
  return json::invalid_type(v, what);
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  return json::invalid_type(v, "i64");
}

Result<std::uint32_t> read_u32(const Json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= 0xFFFFFFFFll) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return json::invalid_type(v, "u32");
}

Result<bool> read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return json::invalid_type(v, "a boolean");
}

Result<std::string> read_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return json::invalid_type(v, "a string");
}

Result<std::optional<std::string>> read_optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  return json::invalid_type(v, "a string or null");
}

// A name as a string, or as an object of one member whose key is the name and whose value is null.
template <class Enum>
Result<Enum> read_name(const Json& v, std::optional<Enum> (*from)(std::string_view),
                       std::string_view names) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = v.get_ptr<const std::string*>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = &v.begin().key();
  }
  if (text != nullptr) {
    if (auto e = from(*text)) return *e;
    return err("unknown variant `" + *text + "`, expected one of " + std::string(names));
  }
  return json::invalid_type(v, std::string("one of ") + std::string(names));
}

std::optional<WakeOutcome> outcome_from_name(std::string_view text) {
  for (auto o : {WakeOutcome::ok, WakeOutcome::exit, WakeOutcome::timeout, WakeOutcome::not_ready,
                 WakeOutcome::no_start}) {
    if (wake_code_text(o) == text) return o;
  }
  return std::nullopt;
}

std::optional<WakeReason> reason_from_name(std::string_view text) {
  for (auto r : {WakeReason::model_unsupported, WakeReason::signed_out, WakeReason::limit,
                 WakeReason::network}) {
    if (wake_reason_text(r) == text) return r;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> read_texts(const Json& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    auto t = read_text(e);
    if (!t) return err(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// DailyAttempts and RepeatAttempts differ only in their first field.
template <class Record, class First>
Result<std::optional<Record>> read_attempts(const Json& v, std::string_view first_key,
                                            std::string_view what, First&& read_first) {
  if (v.is_null()) return std::optional<Record>{};
  Record r;
  const std::string_view keys[] = {first_key, "count", "lastMs", "retry", "retryAccounts"};
  auto done = read_fields(v, keys, what, [&](std::size_t i, const Json& f) -> Result<void> {
    switch (i) {
      case 0:
        return read_first(r, f);
      case 1: {
        auto n = read_u32(f);
        if (!n) return err(n.error());
        r.count = *n;
        return {};
      }
      case 2: {
        auto n = read_i64(f);
        if (!n) return err(n.error());
        r.last_ms = *n;
        return {};
      }
      case 3: {
        auto list = read_retry_targets(f);
        if (!list) return err(list.error());
        r.retry = std::move(*list);
        return {};
      }
      default: {
        auto list = read_texts(f);
        if (!list) return err(list.error());
        r.retry_accounts = std::move(*list);
        return {};
      }
    }
  });
  if (!done) return err(done.error());
  return std::optional<Record>(std::move(r));
}

Result<TargetResult> read_target_result(const Json& v) {
  TargetResult r;
  bool have_target = false;
  bool have_outcome = false;
  const std::string_view keys[] = {"target", "outcome", "code", "reason", "model", "account"};
  if (!v.is_object() && !v.is_array()) return json::invalid_type(v, "struct TargetResult");
  auto done = read_fields(v, keys, "struct TargetResult",
                          [&](std::size_t i, const Json& f) -> Result<void> {
                            switch (i) {
                              case 0: {
                                auto t = read_start_target(f);
                                if (!t) return err(t.error());
                                r.target = *t;
                                have_target = true;
                                return {};
                              }
                              case 1: {
                                auto o = read_wake_outcome(f);
                                if (!o) return err(o.error());
                                r.outcome = *o;
                                have_outcome = true;
                                return {};
                              }
                              case 2: {
                                auto c = read_exit_code(f);
                                if (!c) return err(c.error());
                                r.code = *c;
                                return {};
                              }
                              case 3: {
                                auto reason = read_wake_reason(f);
                                if (!reason) return err(reason.error());
                                r.reason = *reason;
                                return {};
                              }
                              case 4: {
                                auto m = read_optional_text(f);
                                if (!m) return err(m.error());
                                r.model = std::move(*m);
                                return {};
                              }
                              default: {
                                auto a = read_optional_text(f);
                                if (!a) return err(a.error());
                                r.account = std::move(*a);
                                return {};
                              }
                            }
                          });
  if (!done) return err(done.error());
  if (!have_target) return err("missing field `target`");
  if (!have_outcome) return err("missing field `outcome`");
  return r;
}

void write_targets(std::string& out, const std::vector<StartTarget>& targets) {
  out += '[';
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) out += ',';
    target_name(targets[i], out);
  }
  out += ']';
}

void write_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, texts[i]);
  }
  out += ']';
}

template <class Record>
void write_attempts(std::string& out, const std::optional<Record>& r, auto&& write_first) {
  if (!r) {
    out += "null";
    return;
  }
  out += '{';
  write_first(*r);
  out += ",\"count\":";
  json::append_integer(out, r->count);
  out += ",\"lastMs\":";
  json::append_integer(out, r->last_ms);
  out += ",\"retry\":";
  write_targets(out, r->retry);
  out += ",\"retryAccounts\":";
  write_texts(out, r->retry_accounts);
  out += '}';
}

}  // namespace

Result<StartTarget> read_start_target(const Json& v) {
  return read_name<StartTarget>(v, target_from_name,
                                "`claudeCode`, `codex`, `antigravityGemini`, `antigravityClaude`");
}

Result<WakeOutcome> read_wake_outcome(const Json& v) {
  return read_name<WakeOutcome>(v, outcome_from_name,
                                "`ok`, `exit`, `timeout`, `notReady`, `noStart`");
}

Result<std::optional<WakeReason>> read_wake_reason(const Json& v) {
  if (v.is_null()) return std::optional<WakeReason>{};
  auto r = read_name<WakeReason>(v, reason_from_name,
                                 "`modelUnsupported`, `signedOut`, `limit`, `network`");
  if (!r) return err(r.error());
  return std::optional<WakeReason>(*r);
}

Result<std::optional<std::int32_t>> read_exit_code(const Json& v) {
  if (v.is_null()) return std::optional<std::int32_t>{};
  auto n = read_i64(v);
  if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
      *n > std::numeric_limits<std::int32_t>::max()) {
    return json::invalid_type(v, "i32");
  }
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*n));
}

Result<std::vector<StartTarget>> read_retry_targets(const Json& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<StartTarget> out;
  for (const auto& e : v) {
    auto t = read_start_target(e);
    if (!t) return err(t.error());
    out.push_back(*t);
  }
  return out;
}

Result<std::optional<DailyAttempts>> read_daily_attempts(const Json& v) {
  return read_attempts<DailyAttempts>(v, "date", "struct DailyAttempts",
                                      [](DailyAttempts& r, const Json& f) -> Result<void> {
                                        auto t = read_text(f);
                                        if (!t) return err(t.error());
                                        r.date = std::move(*t);
                                        return {};
                                      });
}

Result<std::optional<RepeatAttempts>> read_repeat_attempts(const Json& v) {
  return read_attempts<RepeatAttempts>(v, "base", "struct RepeatAttempts",
                                       [](RepeatAttempts& r, const Json& f) -> Result<void> {
                                         auto n = read_i64(f);
                                         if (!n) return err(n.error());
                                         r.base = *n;
                                         return {};
                                       });
}

Result<std::vector<TargetResult>> read_target_results(const Json& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<TargetResult> out;
  for (const auto& e : v) {
    auto r = read_target_result(e);
    if (!r) return err(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::optional<LastRun>> read_last_run(const Json& v) {
  if (v.is_null()) return std::optional<LastRun>{};
  LastRun r;
  const std::string_view keys[] = {"at", "results", "counted", "retry"};
  auto done =
      read_fields(v, keys, "struct LastRun", [&](std::size_t i, const Json& f) -> Result<void> {
        if (i == 0) {
          auto n = read_i64(f);
          if (!n) return err(n.error());
          r.at = *n;
        } else if (i == 1) {
          auto list = read_target_results(f);
          if (!list) return err(list.error());
          r.results = std::move(*list);
        } else {
          auto b = read_bool(f);
          if (!b) return err(b.error());
          (i == 2 ? r.counted : r.retry) = *b;
        }
        return {};
      });
  if (!done) return err(done.error());
  return std::optional<LastRun>(std::move(r));
}

Result<AutoStartState> decode_autostart_state(std::string_view bytes) {
  auto doc = json::parse_strict(bytes);
  if (!doc) return err(doc.error());
  AutoStartState s;
  const std::string_view keys[] = {"lastRunDate", "daily",       "repeat",
                                   "last",        "lastStartMs", "lastRemindDate"};
  // The array form keeps the declared order.
  const std::size_t array_order[] = {0, 4, 1, 2, 3, 5};
  const bool array = doc->is_array();
  auto done =
      read_fields(*doc, keys, "struct State", [&](std::size_t i, const Json& f) -> Result<void> {
        const std::size_t field = array ? array_order[i] : i;
        switch (field) {
          case 0:
          case 5: {
            auto t = read_text(f);
            if (!t) return err(t.error());
            (field == 0 ? s.last_run_date : s.last_remind_date) = std::move(*t);
            return {};
          }
          case 1: {
            auto d = read_daily_attempts(f);
            if (!d) return err(d.error());
            s.daily = std::move(*d);
            return {};
          }
          case 2: {
            auto r = read_repeat_attempts(f);
            if (!r) return err(r.error());
            s.repeat = std::move(*r);
            return {};
          }
          case 3: {
            auto l = read_last_run(f);
            if (!l) return err(l.error());
            s.last = std::move(*l);
            return {};
          }
          default: {
            auto n = read_i64(f);
            if (!n) return err(n.error());
            s.last_start_ms = *n;
            return {};
          }
        }
      });
  if (!done) return err(done.error());
  return s;
}

AutoStartState read_autostart_state(const std::filesystem::path& data_dir) {
  auto bytes = files::read_all(data_dir / kStateFile, kStateFileCap);
  if (!bytes) return {};
  auto state = decode_autostart_state(*bytes);
  return state ? std::move(*state) : AutoStartState{};
}

std::string autostart_state_text(const AutoStartState& s) {
  std::string out = "{\"lastRunDate\":";
  json::append_string(out, s.last_run_date);
  out += ",\"lastStartMs\":";
  json::append_integer(out, s.last_start_ms);
  out += ",\"daily\":";
  write_attempts(out, s.daily, [&](const DailyAttempts& d) {
    out += "\"date\":";
    json::append_string(out, d.date);
  });
  out += ",\"repeat\":";
  write_attempts(out, s.repeat, [&](const RepeatAttempts& r) {
    out += "\"base\":";
    json::append_integer(out, r.base);
  });
  out += ",\"last\":";
  if (s.last) {
    out += "{\"at\":";
    json::append_integer(out, s.last->at);
    out += ",\"results\":";
    write_start_results(out, s.last->results);
    out += s.last->counted ? ",\"counted\":true" : ",\"counted\":false";
    out += s.last->retry ? ",\"retry\":true}" : ",\"retry\":false}";
  } else {
    out += "null";
  }
  out += ",\"lastRemindDate\":";
  json::append_string(out, s.last_remind_date);
  out += '}';
  return out;
}

Result<void> write_file_atomic(const std::filesystem::path& folder, std::string_view name,
                               std::string_view bytes) {
  // The data folder is owner-only, whoever makes it first.
  if (!folder.empty()) platform::make_data_dir(folder);
  return files::replace_atomically(folder / name, bytes);
}

Result<void> write_autostart_state(const std::filesystem::path& data_dir,
                                   const AutoStartState& state) {
  return write_file_atomic(data_dir, kStateFile, autostart_state_text(state));
}

}  // namespace aviary::wake
