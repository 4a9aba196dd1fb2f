#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace aviary::engine {

// How a source is reached.
enum class SourceKind : std::uint8_t {
  local_process = 0,
  local_cli = 1,
  local_file = 2,
  user_key = 3,
  oauth_device = 4,
};

// "local_process", "local_cli", "local_file", "user_key" or "oauth_device".
std::string_view source_kind_text(SourceKind kind);

// A page link of a source: the id that open_link takes and the address it opens.
struct SourceLink {
  std::string_view id;
  std::string_view url;
};

struct SourceDef {
  std::uint32_t wait_budget_s;  // how long a cycle waits for this source's task
  std::string_view code;        // picks the reading conversion; the card's "id"
  std::string_view id;          // the card's "name", the key under "providers"
  std::span<const SourceLink> links;
  std::span<const std::int64_t> retry_delays_ms;  // after 1, 2, ... failures in a row
  std::int64_t period_ms;                         // 0: read directly by every cycle
  bool cli;                                       // takes the one command-line permit
  SourceKind kind;
  std::size_t index;  // the source number, equal to the row's place
};

inline constexpr std::size_t kSourceCount = 14;

// Source numbers.
inline constexpr std::size_t kManus = 0;
inline constexpr std::size_t kAntigravity = 1;
inline constexpr std::size_t kCodex = 2;
inline constexpr std::size_t kClaude = 3;
inline constexpr std::size_t kGrok = 4;
inline constexpr std::size_t kOpenRouter = 5;
inline constexpr std::size_t kDeepSeek = 6;
inline constexpr std::size_t kKimi = 7;
inline constexpr std::size_t kMiniMax = 8;
inline constexpr std::size_t kOpenAi = 9;
inline constexpr std::size_t kAnthropic = 10;
inline constexpr std::size_t kCopilot = 11;
inline constexpr std::size_t kKiro = 12;
inline constexpr std::size_t kJetBrains = 13;

// One row per source, in source-number order.
extern const std::array<SourceDef, kSourceCount> SOURCES;

// The row with this source id or short code (compared byte by byte), or null.
const SourceDef* source_by_id(std::string_view id);
const SourceDef* source_by_code(std::string_view code);

}  // namespace aviary::engine
