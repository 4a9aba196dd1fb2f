#include "providers/kiro.h"

#include <cmath>

#include "engine/readings.h"
#include "platform/data_folder.h"
#include "platform/search_path.h"
#include "providers/cli_runner.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/time.h"

namespace aviary::providers {

namespace {

using namespace std::chrono_literals;

const regex::Fixed kControls(R"(\x1B\[[0-9;?]*[A-Za-z]|\x1B\][^\x07]*\x07)");
const regex::Fixed kSignedOut(
    "not logged in|login required|log in with kiro-cli login|login session has expired|failed to "
    "initialize auth portal");
const regex::Fixed kCovered(R"(\((\d+(?:\.\d+)?)\s+of\s+(\d+(?:\.\d+)?)\s+covered)");
const regex::Fixed kGauge(R"(█+\s*(\d{1,3})%)");
const regex::Fixed kPlanTable(R"(Estimated Usage[ \t]*\|[^\n|]*\|[ \t]*([A-Z][A-Z0-9 +]+))");
const regex::Fixed kPlanLine(R"((?m)^[ \t]*Plan:[ \t]*([^|\n]+?)[ \t]*(?:\||$))");
const regex::Fixed kPlanCell(R"(\|[ \t]*(KIRO[ \t]+[A-Z0-9+]+(?:[ \t]+[A-Z0-9+]+)*))");
const regex::Fixed kResets(R"(resets on (\d{4}-\d{2}-\d{2}|\d{2}/\d{2}))");
const regex::Fixed kBonus(R"(Bonus credits:\s*(\d+(?:\.\d+)?)/(\d+(?:\.\d+)?))");
const regex::Fixed kBonusDays(R"(expires in (\d+) days?)");
const regex::Fixed kOverage(R"((?i)Credits used:\s*(\d+(?:\.\d+)?))");

std::optional<regex::Match> first(const regex::Fixed& pattern, std::string_view subject) {
  const auto& re = pattern.get();
  if (!re) return std::nullopt;
  auto m = regex::find(*re, subject);
  if (!m || !*m) return std::nullopt;
  return std::move(**m);
}

std::optional<double> number_of(std::string_view digits) {
  auto v = engine::parse_decimal(digits);
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

json::Json or_null(std::optional<double> v) { return v ? json::Json(*v) : json::Json(nullptr); }

std::string trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

bool mentions_v2_refusal(std::string_view text) {
  return text.find("unexpected argument") != std::string_view::npos &&
         text.find("--v2") != std::string_view::npos;
}

std::optional<double> reset_time(std::string_view when, std::int64_t now_ms) {
  if (when.find('-') != std::string_view::npos) return engine::parse_any_date(when);
  const auto slash = when.find('/');
  const auto month = number_of(when.substr(0, slash));
  const auto day = number_of(when.substr(slash + 1));
  if (!month || !day) return std::nullopt;
  const int year = static_cast<int>(timeutil::utc_date(now_ms).year);
  const std::array<int, 2> years = {year, year + 1};
  auto found = find_year_with_date_after(static_cast<unsigned>(*month), static_cast<unsigned>(*day),
                                         years, now_ms);
  if (!found) return std::nullopt;
  return static_cast<double>(*found);
}

}  // namespace

std::optional<std::string> find_kiro_cli() {
  std::vector<std::string> known;
  if (auto home = platform::home_dir()) known.push_back(*home + "/.local/bin/kiro-cli");
  return platform::find_on_path(known, {"kiro-cli"});
}

std::optional<std::int64_t> find_year_with_date_after(unsigned month, unsigned day,
                                                      std::span<const int> years,
                                                      std::int64_t now_ms) {
  for (const int y : years) {
    if (!timeutil::valid_date(y, static_cast<int>(month), static_cast<int>(day))) continue;
    const std::int64_t ms = timeutil::days_from_civil(y, month, day) * 86'400'000;
    if (ms > now_ms) return ms;
  }
  return std::nullopt;
}

Result<json::Json> read_kiro_output(std::string_view out, std::string_view err_text,
                                    std::int64_t now_ms) {
  std::string joined = std::string(out) + "\n" + std::string(err_text);
  if (const auto& re = kControls.get(); re) {
    if (auto plain = regex::replace(*re, joined, ""); plain) joined = std::move(*plain);
  }
  std::erase(joined, '\r');
  const std::string& text = joined;
  const std::string lower = aviary::text::ascii_lower(text);
  if (first(kSignedOut, lower)) return err("kiro: not logged in");
  if (lower.find("managed by admin") != std::string::npos ||
      lower.find("managed by your admin") != std::string::npos) {
    return err("kiro: plan managed by admin");
  }
  if (lower.find("could not retrieve usage information") != std::string::npos) {
    return err("kiro: usage not available");
  }

  std::optional<double> used, limit, gauge;
  if (auto m = first(kCovered, text)) {
    used = number_of(m->group(1));
    limit = number_of(m->group(2));
    if (!used || !limit) used = limit = std::nullopt;
  }
  if (auto m = first(kGauge, text)) gauge = number_of(m->group(1));
  json::Json plan = nullptr;
  for (const regex::Fixed* pattern : {&kPlanTable, &kPlanLine, &kPlanCell}) {
    if (auto m = first(*pattern, text)) {
      plan = trim_blanks(m->group(1));
      break;
    }
  }
  if (!used && !gauge) return err("kiro: unexpected answer, fields none");

  std::optional<double> resets_at;
  if (auto m = first(kResets, text)) resets_at = reset_time(m->group(1), now_ms);
  std::optional<double> bonus_used, bonus_limit, bonus_days, overage;
  if (auto m = first(kBonus, text)) {
    bonus_used = number_of(m->group(1));
    bonus_limit = number_of(m->group(2));
    if (!bonus_used || !bonus_limit) bonus_used = bonus_limit = std::nullopt;
  }
  if (auto m = first(kBonusDays, text)) bonus_days = number_of(m->group(1));
  if (lower.find("overages: enabled") != std::string::npos) {
    if (auto m = first(kOverage, text)) overage = number_of(m->group(1));
  }
  return json::Json{{"bonus_days", or_null(bonus_days)},
                    {"bonus_limit", or_null(bonus_limit)},
                    {"bonus_used", or_null(bonus_used)},
                    {"gauge_pct", or_null(gauge)},
                    {"limit", or_null(limit)},
                    {"overage_used", or_null(overage)},
                    {"plan", plan},
                    {"resets_at", or_null(resets_at)},
                    {"used", or_null(used)}};
}

asio::awaitable<Result<json::Json>> fetch_kiro_usage(std::int64_t now_ms,
                                                     platform::Processes& processes) {
  auto program = find_kiro_cli();
  if (!program) co_return err(std::string(kKiroNotInstalled));
  auto request = [&](bool v2) {
    CliRequest r;
    r.timeout = 30s;
    r.program = *program;
    r.args = {"chat", "--no-interactive", "/usage"};
    if (v2) r.args.push_back("--v2");
    r.env = {{"NO_COLOR", "1"}, {"TERM", "xterm-256color"}};
    r.label = "kiro";
    return r;
  };
  CliRequest first = request(true);
  auto run = co_await run_cli(std::move(first), processes);
  if (!run) co_return Error{run.error()};
  if (mentions_v2_refusal(run->stderr_text) || mentions_v2_refusal(run->stdout_text)) {
    CliRequest again = request(false);
    run = co_await run_cli(std::move(again), processes);
    if (!run) co_return Error{run.error()};
  }
  co_return read_kiro_output(run->stdout_text, run->stderr_text, now_ms);
}

}  // namespace aviary::providers
