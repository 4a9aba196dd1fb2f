#include "providers/claude_usage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/search_path.h"
#include "providers/tool_paths.h"
#include "util/json_read.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/time.h"

namespace aviary::providers {

std::atomic<std::uint32_t> claude_child_pid{0};

namespace {

using text::ascii_lower;

namespace fs = std::filesystem;

constexpr regex::Fixed kUsageLine(
    "(?m)^\\s*Current (session|5-hour|week)(?: \\(([^)]*)\\))?: (\\d+)% used"
    "(?: \xC2\xB7 resets ([^(\\n]+))?");

constexpr regex::Fixed kResetText(
    "^(?:([A-Z][a-z]{2}) (\\d{1,2})(?:, (\\d{4}))?(?: at|,) )?(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm)");

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t kDay = 86400;

template <class T>
std::optional<T> read_decimal(std::string_view digits) {
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return value;
}

// Seconds since the epoch of a wall-clock time taken as if it were UTC, so that local times can
// be compared and moved by whole days without a zone.
std::optional<std::int64_t> naive_seconds(int year, unsigned month, unsigned day,
                                          std::int64_t second_of_day) {
  if (!timeutil::valid_date(year, static_cast<int>(month), static_cast<int>(day))) {
    return std::nullopt;
  }
  return timeutil::days_from_civil(year, month, day) * kDay + second_of_day;
}

std::optional<std::int64_t> resolve_naive(std::int64_t naive, std::string_view zone) {
  const std::int64_t sod = ((naive % kDay) + kDay) % kDay;
  const timeutil::CivilDate d = timeutil::civil_from_days((naive - sod) / kDay);
  timeutil::CivilTime civil{static_cast<int>(d.year),
                            d.month,
                            d.day,
                            static_cast<unsigned>(sod / 3600),
                            static_cast<unsigned>(sod % 3600 / 60),
                            static_cast<unsigned>(sod % 60)};
  auto resolved = timeutil::resolve_local(civil, zone);
  if (!resolved || resolved->kind == timeutil::LocalKind::nonexistent) return std::nullopt;
  // In an overlap unix_ms is already the earlier instant.
  const std::int64_t ms = resolved->unix_ms;
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

bool only_blanks(std::string_view out) {
  return out.find_first_not_of("\t\n\r ", 0) == std::string_view::npos;
}

bool shows_signed_out(std::string_view text) {
  return text.find("Total cost:") != std::string_view::npos ||
         text.find("Estimated cost:") != std::string_view::npos ||
         text.find("/login") != std::string_view::npos ||
         ascii_lower(text).find("api key") != std::string_view::npos;
}

std::optional<std::string> native_install_version() {
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    data = xdg;
  } else if (auto home = platform::home_dir()) {
    data = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(data / "claude" / "versions", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = text::decode_utf8_lossy(it->path().filename().string());
    found.emplace_back(version_parts(name), it->path());
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return text::decode_utf8_lossy(found.back().second.string());
}

}  // namespace

LiveChildren& claude_usage_children() {
  // Never destroyed: the exit handler may run while statics are going away.
  static auto* live = new LiveChildren(&claude_child_pid);
  return *live;
}

void kill_claude_child_at_exit() { claude_usage_children().kill_all(); }

std::optional<std::string> find_claude_exe() {
  std::vector<std::string> known;
  if (auto home = platform::home_dir()) {
    known.push_back(*home + "/.local/bin/claude");
    known.push_back(*home + "/.claude/local/claude");
  }
  if (auto npm = npm_global_bin("claude"); !npm.empty()) known.push_back(std::move(npm));
  if (auto found = platform::find_on_path(known, {"claude"})) return found;
  return native_install_version();
}

std::optional<std::int64_t> claude_reset_time(std::string_view reset_text, std::int64_t now_ms,
                                              std::string_view zone) {
  const auto& re = kResetText.get();
  if (!re) return std::nullopt;
  auto found = regex::find(*re, reset_text);
  if (!found || !*found || (*found)->start() != 0) return std::nullopt;
  const regex::Match& m = **found;

  auto hour = read_decimal<std::uint64_t>(m.group(4));
  if (!hour) return std::nullopt;
  std::uint64_t minutes = 0;
  if (m.has(5)) {
    auto read = read_decimal<std::uint64_t>(m.group(5));
    if (!read || *read > 59) return std::nullopt;
    minutes = *read;
  }
  const std::int64_t time_of_day =
      static_cast<std::int64_t>((*hour % 12) + (m.group(6) == "pm" ? 12 : 0)) * 3600 +
      static_cast<std::int64_t>(minutes) * 60;

  auto now = timeutil::to_local(now_ms, zone);
  if (!now) return std::nullopt;
  auto now_naive = naive_seconds(now->year, now->month, now->day,
                                 now->hour * 3600 + now->minute * 60 + now->second);
  if (!now_naive) return std::nullopt;
  const bool now_has_fraction = now_ms % 1000 != 0;
  auto earlier = [&](std::int64_t t) {
    return t < *now_naive || (t == *now_naive && now_has_fraction);
  };

  std::optional<std::int64_t> when;
  if (!m.has(1)) {
    when = naive_seconds(now->year, now->month, now->day, time_of_day);
    if (when && earlier(*when)) *when += kDay;
  } else {
    unsigned month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (m.group(1) == kMonths[i]) month = static_cast<unsigned>(i + 1);
    }
    if (month == 0) return std::nullopt;
    auto day = m.has(2) ? read_decimal<unsigned>(m.group(2)) : std::nullopt;
    if (!day) return std::nullopt;
    int year = now->year;
    if (m.has(3)) {
      if (auto y = read_decimal<std::int32_t>(m.group(3))) year = *y;
    }
    when = naive_seconds(year, month, *day, time_of_day);
    if (when && earlier(*when)) when = naive_seconds(year + 1, month, *day, time_of_day);
  }
  if (!when) return std::nullopt;
  return resolve_naive(*when, zone);
}

json::Json parse_claude_usage_text(std::string_view text, std::int64_t now_ms,
                                   std::string_view zone) {
  json::Json result = json::Json::object();
  const auto& re = kUsageLine.get();
  if (!re) return result;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto found = regex::find(*re, text, from);
    if (!found || !*found) break;
    const regex::Match& m = **found;
    from = std::max(m.end(), m.start() + 1);

    // Group 3 is \d+, which also takes digits of other scripts; such a line is not read.
    double used = 0;
    const std::string_view digits = m.group(3);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), used);
    if (end != digits.data() + digits.size()) continue;
    if (ec == std::errc::result_out_of_range) {
      used = std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
      continue;
    }

    json::Json resets_at = nullptr;
    if (m.has(4)) {
      if (auto t = claude_reset_time(text::trim_white_space(m.group(4)), now_ms, zone)) {
        resets_at = *t;
      }
    }
    json::Json window = json::Json::object();
    window["resets_at"] = resets_at;
    window["used_percentage"] = std::isfinite(used) ? json::Json(used) : json::Json(nullptr);

    const bool week = m.group(1) == "week";
    if (week && m.has(2) && m.group(2) != "all models") {
      auto& models = result["models"];
      if (!models.is_array()) models = json::Json::array();
      window["name"] = std::string(m.group(2));
      models.push_back(std::move(window));
    } else {
      result[week ? "sevenDay" : "fiveHour"] = std::move(window);
    }
  }
  return result;
}

Result<json::Json> read_claude_usage_output(std::string_view out, std::uint64_t bytes,
                                            std::optional<std::int32_t> code, std::int64_t now_ms,
                                            std::string_view zone) {
  auto parsed = json::parse(out);
  if (!parsed) {
    const char* reason = only_blanks(out) ? "empty" : "not JSON";
    return err("unreadable answer (" + std::string(reason) + ", exit " +
               std::to_string(code.value_or(-1)) + ", " + std::to_string(bytes) + " bytes)");
  }
  std::string_view answer_text;
  if (parsed->is_object()) {
    auto it = parsed->find("result");
    if (it != parsed->end() && it->is_string()) answer_text = it->get_ref<const std::string&>();
  }
  json::Json usage = parse_claude_usage_text(answer_text, now_ms, zone);
  if (!usage.empty()) return usage;
  return err(std::string(shows_signed_out(answer_text) ? kClaudeNotSignedIn : kClaudeNoLimits));
}

asio::awaitable<Result<json::Json>> fetch_claude_usage_cli(std::optional<EnvPair> extra,
                                                           ClaudeRunOptions options) {
  auto exe = find_claude_exe();
  if (!exe) co_return err(std::string(kClaudeNotInstalled));
  platform::Processes& processes =
      options.processes ? *options.processes : platform::system_processes();
  const platform::Clock& clock = options.clock ? *options.clock : platform::system_clock();

  platform::SpawnSpec spec;
  spec.argv = {*exe, "-p", "/usage", "--output-format", "json", "--no-session-persistence"};
  spec.cwd = platform::system_paths().temp_dir();
  spec.stdin_mode = platform::StdinMode::null;
  keep_base_env(spec);
  if (extra) spec.add.push_back(std::move(*extra));

  auto run =
      co_await run_owned(processes, std::move(spec), options.timeout, &claude_usage_children());
  if (!run) co_return Error{run.error()};
  if (run->timed_out) co_return err(std::string(kClaudeTimedOut));
  co_return read_claude_usage_output(run->out, run->bytes, run->code, clock.unix_millis(),
                                     options.zone);
}

std::optional<double> window_left_percent(const json::Json& window) {
  if (!window.is_object()) return std::nullopt;
  auto it = window.find("used_percentage");
  if (it == window.end() || !it->is_number()) return std::nullopt;
  return 100.0 - it->get<double>();
}

std::optional<double> claude_lowest_left_pct(const json::Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  std::optional<double> lowest;
  auto consider = [&](const json::Json& window) {
    auto left = window_left_percent(window);
    if (!left) return;
    if (!lowest || std::isnan(*lowest) || *left < *lowest) lowest = left;
  };
  for (const char* key : {"sevenDay", "fiveHour"}) {
    if (auto it = answer.find(key); it != answer.end()) consider(*it);
  }
  if (auto it = answer.find("models"); it != answer.end() && it->is_array()) {
    for (const auto& model : *it) consider(model);
  }
  return lowest;
}

}  // namespace aviary::providers
