#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/process.h"
#include "util/json_write.h"
#include "util/result.h"

// The Grok reader: `grok agent stdio` speaks JSON-RPC 2.0, one message per line. One exchange is
// an initialize request and a billing request; the agent and its process group are ended after
// every exchange.
namespace aviary::providers {

inline constexpr std::string_view kGrokNotInstalled = "Grok CLI is not installed";
inline constexpr std::size_t kGrokStderrTail = 16 * 1024;

// ~/.grok/bin/grok, ~/.local/bin/grok, npm's global bin/grok, then grok on PATH.
std::optional<std::string> find_grok_cli();

// The request line (compact JSON, keys sorted, ended by a line feed) for "initialize" (id 1) or
// "_x.ai/billing" (id 2); "grok: method <m> is not allowed" for any other method.
Result<std::string> grok_request_line(std::uint32_t id, std::string_view method);

// The fixed text of an error answer's "error" member.
std::string grok_error_text(const json::Json& error);

// The Grok answer object of the billing answer's "result", or "grok: format changed, fields ...".
Result<json::Json> read_grok_billing(const json::Json& result);

// The last bytes the agent wrote to its standard error.
class StderrTail {
 public:
  void append(std::string_view bytes);
  std::string text() const;  // invalid UTF-8 replaced

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

using GrokSleeper = std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)>;

struct GrokOptions {
  platform::Processes* processes = nullptr;  // null: the system's
  // Set by the first exchange that finds the program; null: the process-wide flag.
  std::atomic<bool>* first_start = nullptr;
  // Waits for the initialize and billing limits; empty: rt::sleep_for.
  GrokSleeper sleep;
  // Gets the "grok-read failed: " line; empty: the poll log.
  std::function<void(std::string_view)> log;
};

inline constexpr std::chrono::seconds kGrokFirstInitLimit{30};
inline constexpr std::chrono::seconds kGrokInitLimit{15};
inline constexpr std::chrono::seconds kGrokBillingLimit{4};

// One exchange: the Grok answer object or one of the reader's error texts.
asio::awaitable<Result<json::Json>> fetch_grok_usage(GrokOptions options = {});

}  // namespace aviary::providers
