#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/paths.h"
#include "util/json_write.h"
#include "util/result.h"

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

// Day totals of one tool within one scan. Memory stays flat as files go by, except for the
// Claude Code message ids, which must be remembered across files.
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
  // Counts every recent transcript below `root`. Links to folders are not followed.
  void add_tree(const std::filesystem::path& root, std::int64_t now_ms);

  // Days in ascending order of their key.
  std::vector<DailyTokens> days() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The folder below the home that holds the tool's transcripts.
std::filesystem::path token_root(TokenTool tool, const std::filesystem::path& home);
// The event that carries the tool's day totals.
std::string_view token_event_name(TokenTool tool);

// A whole tool: its day totals from the transcripts below `home`.
std::vector<DailyTokens> tally_token_usage(TokenTool tool, const std::filesystem::path& home,
                                           std::int64_t now_ms, std::string_view zone = {});

// [{"date":...,"tokens":...},...]
json::Json daily_tokens_json(const std::vector<DailyTokens>& days);

// Blocking: walks both tools' folders and emits "claude-tokens", then "codex-tokens". Every
// file-system or parsing problem is skipped silently; without a home both payloads are [].
void scan_token_usage(const platform::Paths& paths, const platform::Clock& clock,
                      platform::EventSink& sink, std::string_view zone = {});

}  // namespace aviary::engine
