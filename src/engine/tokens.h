#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/paths.h"
#include "util/json_write.h"
#include "util/result.h"

namespace asio {
class thread_pool;
}

namespace aviary::engine {

// Sends `value` as compact JSON to every page under `name`. The name may hold only ASCII letters,
// digits, '-', '/', ':' and '_', and must not be empty; otherwise nothing is sent.
Result<void> emit_json_event(platform::EventSink& sink, std::string_view name,
                             const json::Json& value);

// One entry of the "claude-tokens" and "codex-tokens" payloads.
struct DailyTokens {
  std::string date;  // normally the local "%Y-%m-%d"
  std::uint64_t tokens = 0;
};

enum class TokenTool : std::uint8_t { claude = 0, codex = 1 };

// The transcript files: every *.jsonl below the tool's folder last written within 8 days.
inline constexpr std::int64_t kTokenWindowMs = 691'200'000;
inline constexpr std::size_t kTokenReadSize = 262'144;
inline constexpr std::size_t kTokenMaxLine = 524'288;  // longer lines are skipped

// Day totals of lines and files handed in one by one, in order, as one scan would see them.
class TokenTally {
 public:
  // `zone` names the time zone of the day keys; empty means the local zone (TZ).
  TokenTally(TokenTool tool, std::string zone = {});
  ~TokenTally();
  TokenTally(const TokenTally&) = delete;
  TokenTally& operator=(const TokenTally&) = delete;

  // Counts one line (without its line end) by the tool's rule. The line must be valid UTF-8.
  void add_line(std::string_view line);
  // Counts every line of an open file; an invalid UTF-8 line ends the file.
  void add_file(int fd);

  // Days in ascending order of their key.
  std::vector<DailyTokens> days() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Threads a scan reads on: at most 4, and at most half the cores.
unsigned token_scan_workers();

// One tool's recent transcripts, remembered between scans: per file its identity, the offset
// after its last complete line and what its lines added up to. A later scan reads only the
// bytes appended since; the totals are always those of a fresh scan of the same files. One
// scan at a time.
class TokenScanner {
 public:
  TokenScanner(TokenTool tool, std::string zone = {});
  ~TokenScanner();
  TokenScanner(const TokenScanner&) = delete;
  TokenScanner& operator=(const TokenScanner&) = delete;

  // Walks `root` (links to folders are not followed) and reads what changed, on this thread
  // and on up to `workers - 1` helpers posted to `pool`.
  std::vector<DailyTokens> scan(const std::filesystem::path& root, std::int64_t now_ms,
                                asio::thread_pool* pool = nullptr, unsigned workers = 1);
  // Drops everything remembered.
  void forget();

  struct Stats {
    std::size_t files = 0;       // transcripts in the window
    std::size_t files_read = 0;  // of them opened and read
    std::uint64_t bytes_read = 0;
  };
  Stats last_scan() const;

 private:
  friend class TokenUsage;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Both tools' scanners, kept by the app from scan to scan. Overlapping scans take turns.
class TokenUsage {
 public:
  explicit TokenUsage(std::string zone = {});
  ~TokenUsage();

  // Emits "claude-tokens", then "codex-tokens"; reads in parallel when given a pool.
  void scan(const platform::Paths& paths, const platform::Clock& clock, platform::EventSink& sink,
            asio::thread_pool* pool = nullptr);
  // The same days, Claude Code's first. Without a home, both empty and nothing kept.
  std::array<std::vector<DailyTokens>, 2> scan_days(
      const std::optional<std::filesystem::path>& home, std::int64_t now_ms,
      asio::thread_pool* pool = nullptr);
  // What the last scan found and read, Claude Code's first.
  std::array<TokenScanner::Stats, 2> last_scans() const;

 private:
  mutable std::mutex mutex_;
  TokenScanner claude_;
  TokenScanner codex_;
};

// The folder below the home that holds the tool's transcripts.
std::filesystem::path token_root(TokenTool tool, const std::filesystem::path& home);
// The event that carries the tool's day totals.
std::string_view token_event_name(TokenTool tool);

// A whole tool, read afresh on this thread: its day totals from the transcripts below `home`.
std::vector<DailyTokens> tally_token_usage(TokenTool tool, const std::filesystem::path& home,
                                           std::int64_t now_ms, std::string_view zone = {});

// [{"date":...,"tokens":...},...]
json::Json daily_tokens_json(const std::vector<DailyTokens>& days);

// Blocking, afresh on this thread: walks both tools' folders and emits "claude-tokens", then
// "codex-tokens". Every file-system or parsing problem is skipped silently; without a home both
// payloads are [].
void scan_token_usage(const platform::Paths& paths, const platform::Clock& clock,
                      platform::EventSink& sink, std::string_view zone = {});

}  // namespace aviary::engine
