#include "providers/codex_app_server.h"

#include <filesystem>
#include <mutex>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "engine/shapes.h"
#include "platform/data_folder.h"
#include "platform/search_path.h"
#include "providers/claude_auth.h"
#include "providers/tool_paths.h"
#include "runtime/runtime.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sent as one write, right after the answer to initialize.
constexpr std::string_view kInitializedAndLimits =
    "{\"method\":\"initialized\",\"params\":{}}\n"
    "{\"id\":1,\"method\":\"account/rateLimits/read\"}\n";
constexpr std::string_view kAccountRead = "{\"id\":2,\"method\":\"account/read\",\"params\":{}}\n";

// Answers are small; a longer line is skipped like any other line we cannot read.
constexpr std::size_t kMaxLine = 1024 * 1024;

std::mutex& path_cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& path_cache() {
  static std::optional<std::string> path;
  return path;
}

struct Exchange {
  json::Json rate_limits;
  std::optional<std::string> email;
  std::optional<std::string> plan;
};

// The next JSON-RPC message with a non-negative integer id, and that id; none at end of output.
// Lines that are not such a message (log lines among them) are skipped.
asio::awaitable<Result<std::optional<std::pair<std::uint64_t, json::Json>>>> next_message(
    platform::Child& child) {
  using Message = std::optional<std::pair<std::uint64_t, json::Json>>;
  for (;;) {
    auto line = co_await child.read_line(kMaxLine);
    auto state = co_await asio::this_coro::cancellation_state;
    if (was_cancelled(state)) {
      co_return err(std::string(kCodexTimedOut));
    }
    if (!line) continue;  // too long, or a read failure after which the output ends
    if (!*line) co_return Message();
    auto message = json::parse(**line);
    if (!message || !message->is_object()) continue;
    auto id = message->find("id");
    if (id == message->end() || !id->is_number_integer()) continue;
    if (id->is_number_unsigned()) {
      co_return Message(std::in_place, id->get<std::uint64_t>(), std::move(*message));
    }
    const auto signed_id = id->get<std::int64_t>();
    if (signed_id < 0) continue;
    co_return Message(std::in_place, static_cast<std::uint64_t>(signed_id), std::move(*message));
  }
}

// A server that exits at once (a codex too old to know app-server) fails a write with a broken
// pipe, or not, by a race with its exit. Either way it has closed: its output is read to its end
// and the read ends as "codex closed", never with a text that names no tool.
asio::awaitable<Result<void>> send(platform::Child& child, std::string data) {
  auto written = co_await child.write_stdin(std::move(data));
  if (written) co_return written;
  for (;;) {
    auto line = co_await child.read_line(kMaxLine);
    auto state = co_await asio::this_coro::cancellation_state;
    if (was_cancelled(state)) co_return err(std::string(kCodexTimedOut));
    if (line && !*line) co_return err(std::string(kCodexClosed));
    // A line, or a read failure after which the output ends.
  }
}

// Up to the rate-limit answer. True when the account is to be read next.
asio::awaitable<Result<bool>> read_limits(platform::Child& child, Exchange& ex,
                                          bool account_check) {
  auto hello = co_await send(child, codex_initialize_line() + "\n");
  if (!hello) {
    co_return Error{hello.error()};
  }
  for (;;) {
    auto message = co_await next_message(child);
    if (!message) co_return Error{message.error()};
    if (!*message) co_return err(std::string(kCodexClosed));
    const std::uint64_t id = (*message)->first;
    json::Json& body = (*message)->second;
    if (id == 0) {
      auto asked = co_await send(child, std::string(kInitializedAndLimits));
      if (!asked) {
        co_return Error{asked.error()};
      }
    } else if (id == 1) {
      if (auto error = body.find("error"); error != body.end()) {
        std::string why = "error";
        if (error->is_object()) {
          auto text = error->find("message");
          if (text != error->end() && text->is_string()) {
            why = aviary::text::cut_with_ellipsis(text->get_ref<const std::string&>(),
                                                  engine::kAnswerTextLimit);
          }
        }
        co_return err("codex: " + why);
      }
      auto result = body.find("result");
      ex.rate_limits = result != body.end() ? std::move(*result) : json::Json(nullptr);
      if (!account_check) co_return false;
      auto asked = co_await send(child, std::string(kAccountRead));
      if (!asked) {
        co_return Error{asked.error()};
      }
      co_return true;
    }
  }
}

asio::awaitable<Result<bool>> read_account(platform::Child& child, Exchange& ex) {
  for (;;) {
    auto message = co_await next_message(child);
    if (!message) co_return Error{message.error()};
    if (!*message) co_return err(std::string(kCodexClosed));
    const std::uint64_t id = (*message)->first;
    json::Json& body = (*message)->second;
    if (id != 2) continue;
    // An error answer, or one without an account, leaves both fields empty.
    auto result = body.find("result");
    if (result == body.end() || !result->is_object()) co_return true;
    auto account = result->find("account");
    if (account == result->end() || !account->is_object()) co_return true;
    if (auto e = account->find("email"); e != account->end()) ex.email = account_email(*e);
    if (auto p = account->find("planType"); p != account->end()) ex.plan = account_plan(*p);
    co_return true;
  }
}

asio::awaitable<Result<bool>> exchange(platform::Child& child, Exchange& ex,
                                       const CodexReadOptions& options) {
  auto limits = co_await read_limits(child, ex, options.account_check);
  if (!limits) co_return Error{limits.error()};
  if (!*limits) co_return true;
  auto account = co_await rt::with_timeout(read_account(child, ex), options.account_wait);
  // The account answer is optional: its own deadline passing ends the exchange without it.
  if (!account) co_return true;
  co_return std::move(*account);
}

// The server's log goes to its standard error; it is read so that the pipe never fills, until the
// exchange is over.
asio::awaitable<void> drain_stderr_until_cancelled(platform::Child& child) {
  co_await drain_stderr(child);
  auto state = co_await asio::this_coro::cancellation_state;
  if (was_cancelled(state)) co_return;
  co_await rt::sleep_for(std::chrono::hours(24));
}

asio::awaitable<Result<bool>> exchange_draining(platform::Child& child, Exchange& ex,
                                                const CodexReadOptions& options) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (exchange(child, ex, options) || drain_stderr_until_cancelled(child));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return err(std::string(kCodexTimedOut));
}

}  // namespace

std::optional<std::string> cached_codex_path() {
  std::lock_guard lock(path_cache_mutex());
  return path_cache();
}

void clear_codex_path_cache() {
  std::lock_guard lock(path_cache_mutex());
  path_cache().reset();
}

Result<std::string> find_codex_exe() {
  if (auto cached = cached_codex_path()) {
    std::error_code ec;
    if (fs::is_regular_file(*cached, ec)) return *cached;
  }
  std::vector<std::string> known;
  if (auto home = platform::home_dir()) known.push_back(*home + "/.local/bin/codex");
  if (auto npm = npm_global_bin("codex"); !npm.empty()) known.push_back(std::move(npm));
  auto found = platform::find_on_path(known, {"codex"});
  if (!found) return err(std::string(kCodexNotInstalled));
  std::lock_guard lock(path_cache_mutex());
  path_cache() = *found;
  return *found;
}

std::string codex_initialize_line() {
  json::Json line = {
      {"id", 0},
      {"method", "initialize"},
      {"params",
       {{"clientInfo", {{"name", "quillondash"}, {"title", "Quillondash"}, {"version", "0.1.0"}}}}},
  };
  return json::write(line);
}

asio::awaitable<Result<CodexAnswer>> fetch_codex_usage(CodexReadOptions options) {
  auto exe = find_codex_exe();
  if (!exe) co_return Error{exe.error()};
  platform::Processes& processes =
      options.processes ? *options.processes : platform::system_processes();

  platform::SpawnSpec spec;
  spec.argv = {*exe, "app-server"};
  spec.stdin_mode = platform::StdinMode::pipe;
  if (options.extra) spec.add.push_back(*options.extra);
  auto executor = co_await asio::this_coro::executor;
  auto spawned = processes.spawn(spec, executor);
  if (!spawned) co_return err("codex: " + spawned.error());
  std::unique_ptr<platform::Child> child = std::move(*spawned);
  const int pid = child->pid();

  Exchange ex;
  auto done = co_await rt::with_timeout(exchange_draining(*child, ex, options), options.overall);
  // The app server never ends on its own; it goes with everything it started, on every path.
  co_await end_child(processes, *child, pid);
  if (!done) co_return err(std::string(kCodexTimedOut));
  if (!*done) co_return Error{done->error()};
  co_return CodexAnswer{std::move(ex.rate_limits), std::move(ex.email), std::move(ex.plan)};
}

}  // namespace aviary::providers
