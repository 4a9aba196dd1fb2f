/*
 * Holds the fixed table of sources and the lookups over it. Each row joins a source's names with
 * its timing: how long a cycle waits, how failures are spaced and how often it is read. The
 * lookups hand out pointers into this constant table, so callers neither own nor free them.
 */
#include "engine/sources.h"

namespace aviary::engine {

namespace {

// With the 270'000 period of its row, failures in a row wait 60 s, 120 s, then 270 s from the
// third on.
constexpr std::int64_t kManusRetry[] = {60'000, 120'000};
constexpr std::int64_t kUsualRetry[] = {120'000, 300'000};
constexpr std::int64_t kKiroRetry[] = {300'000};
constexpr std::int64_t kJetBrainsRetry[] = {60'000};

// The link addresses are not settled yet; open_link finds no source link until they are.
constexpr std::span<const SourceLink> kNoLinks{};
constexpr std::span<const std::int64_t> kNoRetry{};

using K = SourceKind;

}  // namespace

// Row order must follow the source numbers, since the last column repeats the row's place. The
// spans point at the static arrays above and copy nothing.
const std::array<SourceDef, kSourceCount> SOURCES = {{
    {12, "m", "manus", kNoLinks, kManusRetry, 270'000, false, K::user_key, kManus},
    {20, "a", "antigravity", kNoLinks, kNoRetry, 0, false, K::local_process, kAntigravity},
    {20, "x", "codex", kNoLinks, kNoRetry, 0, false, K::local_cli, kCodex},
    {0, "c", "claude", kNoLinks, kNoRetry, 0, true, K::local_cli, kClaude},
    {8, "g", "grok", kNoLinks, kUsualRetry, 900'000, true, K::local_cli, kGrok},
    {12, "openrouter", "openrouter", kNoLinks, kUsualRetry, 900'000, false, K::user_key,
     kOpenRouter},
    {12, "deepseek", "deepseek", kNoLinks, kUsualRetry, 900'000, false, K::user_key, kDeepSeek},
    {12, "kimi", "kimi", kNoLinks, kUsualRetry, 900'000, false, K::user_key, kKimi},
    {12, "minimax", "minimax", kNoLinks, kUsualRetry, 900'000, false, K::user_key, kMiniMax},
    {12, "openai", "openai", kNoLinks, kUsualRetry, 900'000, false, K::user_key, kOpenAi},
    {12, "anthropic", "anthropic", kNoLinks, kUsualRetry, 900'000, false, K::user_key, kAnthropic},
    {10, "copilot", "copilot", kNoLinks, kUsualRetry, 900'000, true, K::local_cli, kCopilot},
    {10, "kiro", "kiro", kNoLinks, kKiroRetry, 900'000, true, K::local_cli, kKiro},
    {2, "jetbrains", "jetbrains", kNoLinks, kJetBrainsRetry, 60'000, false, K::local_file,
     kJetBrains},
}};

std::string_view source_kind_text(SourceKind kind) {
  // Having no default case lets compiler warnings reveal an enumerator added without a text.
  switch (kind) {
    case SourceKind::local_process:
      return "local_process";
    case SourceKind::local_cli:
      return "local_cli";
    case SourceKind::local_file:
      return "local_file";
    case SourceKind::user_key:
      return "user_key";
    case SourceKind::oauth_device:
      return "oauth_device";
  }
  return "local_process";  // unreachable for a valid value
}

// A linear scan; an unknown id gives null, so check before use.
const SourceDef* source_by_id(std::string_view id) {
  for (const auto& row : SOURCES) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Codes and ids differ in the first five rows: "g" matches here, "grok" only by id.
const SourceDef* source_by_code(std::string_view code) {
  for (const auto& row : SOURCES) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace aviary::engine
