/*
 * Asks the Grok command-line agent for billing figures over its standard input and output and
 * reduces the answer to one flat JSON object. fetch_grok_usage finds the program, starts it, and
 * races talk, which sends the two requests in order, against a reader that gathers standard error
 * into a shared StderrTail. The child is ended before the outcome is looked at. A failed exchange
 * is logged with that tail; otherwise read_grok_billing or grok_error_text turns the answer into
 * the result.
 */
#include "providers/grok.h"

#include <cmath>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "engine/readings.h"
#include "engine/shapes.h"
#include "errreport/scrub.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/poll_log.h"
#include "platform/search_path.h"
#include "providers/cli_runner.h"
#include "providers/tool_paths.h"
#include "runtime/runtime.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

using text::ascii_lower;

using json::member;

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kMaxLine = 1024 * 1024;
constexpr std::string_view kClosed = "grok closed before answering";

std::atomic<bool> process_first_start{false};

// The text without C0 and C1 controls and DEL, at most `max` characters. Expects valid UTF-8.
std::string without_controls(std::string_view s, std::size_t max) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A character cut off at the end is shortened to the bytes left, so len == 2 below guarantees
    // that s[i + 1] exists.
    if (i + len > s.size()) len = s.size() - i;
    const bool c0 = b < 0x20 || b == 0x7F;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; C2 A0, the no-break space, is kept.
    const bool c1 = b == 0xC2 && len == 2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (!c0 && !c1) {
      // The limit counts characters, not bytes, so 40 characters may take up to 160 bytes.
      if (kept == max) break;
      out.append(s.substr(i, len));
      ++kept;
    }
    i += len;
  }
  return out;
}

// The number json_has_number finds; none when it finds none or it is not finite.
std::optional<double> found_number(const json::Json* value) {
  if (!engine::json_has_number(value)) return std::nullopt;
  const json::Json* v = value;
  // The figure may be wrapped in an object under "val"; the inner value then replaces the outer
  // one.
  if (const json::Json* val = member(*value, "val")) v = val;
  std::optional<double> n;
  if (v->is_number()) {
    n = v->get<double>();
  } else if (v->is_string()) {
    n = engine::parse_decimal(text::trim_white_space(v->get_ref<const std::string&>()));
  }
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

json::Json number_or_null(std::optional<double> v) {
  return v && std::isfinite(*v) ? json::Json(*v) : json::Json(nullptr);
}

json::Json int_or_null(std::optional<std::int64_t> v) {
  return v ? json::Json(*v) : json::Json(nullptr);
}

std::string period_from_length(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!start || !end) return "unknown";
  // Converted before subtracting, so extreme timestamps cannot overflow a signed integer.
  const double d = static_cast<double>(*end) - static_cast<double>(*start);
  // The hour of slack covers a clock change: a week of 601200 seconds, one hour short of 604800,
  // is still weekly.
  if (std::fabs(d - 604800) <= 3600) return "weekly";
  if (std::fabs(d - 86400) <= 3600) return "daily";
  // 28 to 31 days, both ends included. An end before the start gives a negative length and falls
  // through to "unknown".
  if (d >= 2419200 && d <= 2678400) return "monthly";
  return "unknown";
}

// The next message that answers `id`; notifications, other ids and lines that are not JSON are
// skipped.
asio::awaitable<Result<json::Json>> read_grok_answer(platform::Child& child, std::uint64_t id) {
  for (;;) {
    auto line = co_await child.read_line(kMaxLine);
    auto state = co_await asio::this_coro::cancellation_state;
    // Tested before the line itself: a cancelled read that came back as a failure would otherwise
    // reach the `continue` below and start another read.
    if (was_cancelled(state)) co_return err(std::string(kClosed));
    if (!line) continue;  // too long; a read failure ends the output next
    // A read that succeeds without a line means the agent's output has ended.
    if (!*line) co_return err(std::string(kClosed));
    auto message = json::parse(**line);
    // Anything with a "method" is the agent's own request or notification, and its id could happen
    // to equal ours.
    if (!message || !message->is_object() || message->contains("method")) continue;
    const json::Json* got = member(*message, "id");
    if (got == nullptr || !got->is_number_integer()) continue;
    // The parser may hold the id as signed or unsigned. Each is compared in its own type, so a
    // negative id is never turned into a large unsigned one.
    if (got->is_number_unsigned() ? got->get<std::uint64_t>() != id
                                  : got->get<std::int64_t>() != static_cast<std::int64_t>(id)) {
      continue;
    }
    co_return std::move(*message);
  }
}

asio::awaitable<void> wait(const GrokSleeper& sleep, std::chrono::steady_clock::duration d) {
  if (sleep) {
    co_await sleep(d);
  } else {
    co_await rt::sleep_for(d);
  }
}

// Appends the agent's standard error to the tail until the stream ends.
asio::awaitable<void> read_stderr_into(platform::Child& child, StderrTail& tail) {
  for (;;) {
    auto chunk = co_await child.read_stderr_some();
    auto state = co_await asio::this_coro::cancellation_state;
    if (was_cancelled(state)) co_return;
    if (!chunk || chunk->empty()) co_return;
    tail.append(*chunk);
  }
}

// The stderr reader during the exchange: it must not end the race by finishing first.
asio::awaitable<void> stderr_reader(platform::Child& child, StderrTail& tail) {
  co_await read_stderr_into(child, tail);
  // An agent may close its standard error early and still answer. A day is far beyond the two
  // answer limits, at most 30 + 4 seconds, so talk decides the race.
  co_await rt::sleep_for(std::chrono::hours(24));
}

// Steps up to the billing answer, which comes back whole.
asio::awaitable<Result<json::Json>> talk(platform::Child& child, std::chrono::seconds init_limit,
                                         const GrokSleeper& sleep) {
  // Dereferenced without a check because grok_request_line accepts both method names used in this
  // function.
  std::string line = *grok_request_line(1, "initialize");
  auto hello = co_await child.write_stdin(std::move(line));
  if (!hello) co_return err("grok: " + hello.error());
  // The race cancels its loser. Index 0 holds the answer, index 1 means the limit ran out first.
  auto init = co_await (read_grok_answer(child, 1) || wait(sleep, init_limit));
  if (init.index() == 1) co_return err("grok timed out (initialize)");
  auto& init_answer = std::get<0>(init);
  if (!init_answer) co_return Error{init_answer.error()};
  // An error here fails the exchange, so it is logged with the stderr tail. An error in the
  // billing answer is handed back as a normal message, and fetch_grok_usage reads it after the
  // child has ended.
  if (const json::Json* e = member(*init_answer, "error")) co_return err(grok_error_text(*e));

  line = *grok_request_line(2, "_x.ai/billing");
  auto ask = co_await child.write_stdin(std::move(line));
  if (!ask) co_return err("grok: " + ask.error());
  auto billing = co_await (read_grok_answer(child, 2) || wait(sleep, kGrokBillingLimit));
  if (billing.index() == 1) co_return err("grok timed out (billing)");
  co_return std::move(std::get<0>(billing));
}

}  // namespace

std::optional<std::string> find_grok_cli() {
  const std::string home = platform::home_dir().value_or("");
  std::vector<std::string> known = {home + "/.grok/bin/grok", home + "/.local/bin/grok"};
  if (std::string npm = npm_global_bin("grok"); !npm.empty()) known.push_back(std::move(npm));
  // Without a home directory the first two entries would point at the file system root. The npm
  // entry is appended after them, so erasing two leaves it in place.
  if (home.empty()) known.erase(known.begin(), known.begin() + 2);
  return platform::find_on_path(known, {"grok"});
}

Result<std::string> grok_request_line(std::uint32_t id, std::string_view method) {
  json::Json params;
  if (method == "initialize") {
    params = {{"clientCapabilities", json::Json::object()},
              {"clientInfo", {{"name", "brimwick"}, {"version", "1.0.42"}}},
              {"protocolVersion", 1}};
  } else if (method == "_x.ai/billing") {
    params = json::Json::object();
  } else {
    return err("grok: method " + std::string(method) + " is not allowed");
  }
  const json::Json line = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  return json::write(line) + "\n";
}

std::string grok_error_text(const json::Json& error) {
  const std::string lower = ascii_lower(engine::json_field_text(error, "message") + " " +
                                        engine::json_field_text(error, "data"));
  // Sign-in phrases are tried before the code, so an error with code -32601 that also says
  // "unauthorized" reports the missing sign-in.
  for (std::string_view phrase : {"authentication required", "grok login", "not authenticated",
                                  "unauthorized", "not logged in"}) {
    if (lower.find(phrase) != std::string::npos) return "grok: not signed in";
  }
  // -32601 is JSON-RPC's "method not found". Being negative it is held as a signed integer, so
  // unsigned codes are ruled out first.
  if (const json::Json* code = member(error, "code");
      code != nullptr && code->is_number_integer() && !code->is_number_unsigned() &&
      code->get<std::int64_t>() == -32601) {
    return "grok: format changed, method not found";
  }
  const std::string m = without_controls(engine::json_field_text(error, "message"), 120);
  return "grok: " + (text::is_blank(m) ? std::string("error") : m);
}

Result<json::Json> read_grok_billing(const json::Json& r) {
  const json::Json* c = member(r, "config");
  const auto format_changed = [&] {
    return err("grok: format changed, fields " + engine::grok_billing_shape_text(r));
  };
  if (c == nullptr || !c->is_object()) return format_changed();
  const json::Json* cp = member(*c, "currentPeriod");
  // A currentPeriod of the wrong type counts as absent, which leaves the billingPeriod fields of
  // the config as the source.
  if (cp != nullptr && !cp->is_object()) cp = nullptr;
  // Start and end fall back separately, so one may come from the period and the other from the
  // config.
  const auto epoch = [&](std::string_view in_period, std::string_view in_config) {
    auto v = engine::json_epoch_secs(cp != nullptr ? member(*cp, in_period) : nullptr);
    if (!v) v = engine::json_epoch_secs(member(*c, in_config));
    return v;
  };
  const auto start = epoch("start", "billingPeriodStart");
  const auto end = epoch("end", "billingPeriodEnd");

  std::optional<double> used_pct;
  if (engine::json_has_number(member(*c, "creditUsagePercent"))) {
    used_pct = found_number(member(*c, "creditUsagePercent"));
    // NaN marks a percentage that is present but unreadable. It passes the format check below,
    // keeps monthlyLimit and used from being tried, and ends up as a null usedPercent.
    if (!used_pct) used_pct = std::nan("");
  } else {
    const auto limit = found_number(member(*c, "monthlyLimit"));
    const auto used = found_number(member(*c, "used"));
    // A limit of zero or less gives no percentage rather than a division by zero; used 30 of limit
    // 120 gives 25.
    if (limit && used && *limit > 0) used_pct = *used / *limit * 100;
  }
  // Either figure alone is enough: an answer with just a period end is accepted with a null
  // usedPercent.
  if (!used_pct && !end) return format_changed();

  std::string period;
  if (const json::Json* type = cp != nullptr ? member(*cp, "type") : nullptr;
      type != nullptr && type->is_string()) {
    std::string_view t = type->get_ref<const std::string&>();
    // The prefix is 18 characters long: USAGE_PERIOD_TYPE_WEEKLY becomes "weekly".
    if (t.starts_with("USAGE_PERIOD_TYPE_")) t.remove_prefix(18);
    period = ascii_lower(t);
    // Cleared so that the length of the period decides instead, as it does when the type is
    // missing.
    if (period == "unspecified") period.clear();
  }
  if (period.empty()) period = period_from_length(start, end);

  const json::Json* tier = member(r, "subscription_tier");
  if (tier == nullptr) tier = member(r, "subscriptionTier");
  json::Json tier_value = nullptr;
  if (tier != nullptr && tier->is_string()) {
    tier_value = without_controls(tier->get_ref<const std::string&>(), 40);
  }

  json::Json used_value = nullptr;
  // Usage over the limit, such as 130, is reported as 100. NaN is kept out because clamp would
  // pass it through.
  if (used_pct && !std::isnan(*used_pct)) used_value = std::clamp(*used_pct, 0.0, 100.0);
  const json::Json* unified = member(*c, "isUnifiedBillingUser");

  return json::Json{
      {"onDemandCap", number_or_null(found_number(member(*c, "onDemandCap")))},
      {"onDemandUsed", number_or_null(found_number(member(*c, "onDemandUsed")))},
      {"period", period},
      {"periodEnd", int_or_null(end)},
      {"periodStart", int_or_null(start)},
      {"prepaidBalance", number_or_null(found_number(member(*c, "prepaidBalance")))},
      {"tier", tier_value},
      {"unified", unified != nullptr && unified->is_boolean() ? *unified : json::Json(nullptr)},
      {"usedPercent", used_value}};
}

void StderrTail::append(std::string_view bytes) {
  std::lock_guard hold(mutex_);
  bytes_.append(bytes);
  // Drops the oldest bytes. The cut may fall inside a multi-byte character, which the lossy
  // decoding in text() tolerates.
  if (bytes_.size() > kGrokStderrTail) bytes_.erase(0, bytes_.size() - kGrokStderrTail);
}

std::string StderrTail::text() const {
  std::lock_guard hold(mutex_);
  return text::decode_utf8_lossy(bytes_);
}

asio::awaitable<Result<json::Json>> fetch_grok_usage(GrokOptions options) {
  auto path = find_grok_cli();
  if (!path) co_return err(std::string(kGrokNotInstalled));
  std::atomic<bool>& first = options.first_start ? *options.first_start : process_first_start;
  // exchange returns the old value, so the first call gets 30 seconds and later ones 15, even if
  // that first exchange fails.
  const std::chrono::seconds init_limit =
      first.exchange(true) ? kGrokInitLimit : kGrokFirstInitLimit;
  platform::Processes& processes =
      options.processes ? *options.processes : platform::system_processes();
  const auto log = [&](std::string_view line) {
    if (options.log) {
      options.log(line);
    } else {
      platform::poll_log(line);
    }
  };

  // Declared outside the child's scope because the log line below reads it after the child object
  // is gone.
  StderrTail tail;
  platform::SpawnSpec spec;
  spec.argv = {*path, "--no-auto-update", "agent", "--no-leader", "stdio"};
  spec.cwd = platform::system_paths().temp_dir();
  spec.stdin_mode = platform::StdinMode::pipe;
  auto executor = co_await asio::this_coro::executor;
  auto spawned = processes.spawn(spec, executor);
  Result<json::Json> outcome = err("grok: could not start");
  if (!spawned) {
    outcome = err("grok: " + spawned.error());
  } else {
    std::unique_ptr<platform::Child> child = std::move(*spawned);
    const int pid = child->pid();
    // Standard error is drained during the talk; an agent that filled an unread pipe would block
    // and never answer.
    auto raced = co_await (talk(*child, init_limit, options.sleep) || stderr_reader(*child, tail));
    if (raced.index() == 0) outcome = std::move(std::get<0>(raced));
    co_await end_child(processes, *child, pid);
    // The leftover output matters just for the log line, so a successful exchange skips this wait.
    // The 300 ms bound it if something still holds the stream open.
    if (!outcome) {
      // What the agent wrote before it died; the stream ends with the group.
      (void)co_await (read_stderr_into(*child, tail) || rt::sleep_for(300ms));
    }
  }
  if (!outcome) {
    // Both texts are scrubbed before logging. An error or changed format found in a billing answer
    // returns further down without a log line.
    log("grok-read failed: " + errreport::scrub_cli_error(outcome.error()) + "; stderr=\"" +
        errreport::scrub_cli_error(tail.text()) + "\"");
    co_return outcome;
  }
  const json::Json& answer = *outcome;
  if (const json::Json* e = member(answer, "error")) co_return err(grok_error_text(*e));
  const json::Json* result = member(answer, "result");
  co_return read_grok_billing(result != nullptr ? *result : json::Json(nullptr));
}

}  // namespace aviary::providers
