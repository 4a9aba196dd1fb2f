#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/readings.h"
#include "engine/settings.h"
#include "engine/sources.h"
#include "platform/event_sink.h"
#include "util/json_write.h"

namespace aviary::engine {

enum class SourceState : std::uint8_t {
  not_detected = 0,
  detected_not_configured = 1,
  ok = 2,
  auth_needed = 3,
  format_changed = 4,
  managed_by_org = 5,
  error = 6,
  not_running = 7,
};

// "not_detected", "detected_not_configured", "ok", ... as the pages read them.
std::string_view source_state_text(SourceState state);

// What an error text says, by the first phrase group it contains.
enum class ErrorClass : std::uint8_t {
  not_installed = 0,
  not_running = 1,
  sign_in = 2,  // a sign-in or key phrase
  managed = 3,
  format = 4,
  other = 5,
};

// Case-insensitive (full Unicode lower-casing) phrase test, groups in the order above.
ErrorClass classify_error_state(std::string_view error);
SourceState state_for(ErrorClass c);

struct CardInput {
  std::optional<json::Json> value;  // the source's last answer
  std::optional<std::string> error;
  std::optional<std::int64_t> age_s;
};

// Takes precedence over the CardInput where present.
struct CardOverride {
  std::optional<std::string> error;
  std::optional<std::int64_t> age_s;
};

struct SourceCard {
  std::string id;    // the row's short code
  std::string name;  // the row's source id
  SourceKind kind = SourceKind::local_process;
  SourceState state = SourceState::not_detected;
  Visibility visibility = Visibility::automatic;
  bool detected = false;
  std::optional<Reading> reading;
  std::optional<std::int64_t> age_s;
  std::optional<std::string> error;

  bool operator==(const SourceCard&) const = default;
};

// One extra command-line account.
struct AccountReading {
  std::string id;
  std::string tool;  // "claude" or "codex"
  std::optional<std::string> email;
  std::optional<std::string> plan;
  std::optional<json::Json> data;
  std::optional<std::string> error;
  std::optional<std::int64_t> age_s;
};

// Failure texts come from tools and servers and can hold paths, names and keys: each is scrubbed
// once, where it enters a card or a snapshot, on its way to the pages.
std::string card_error_text(std::string_view error);

// The payload of the "snapshot" event. Its error texts (and the accounts') are scrubbed by
// whoever fills them (card_error_text); the writer sends them as they are.
struct Snapshot {
  std::int64_t at = 0;
  std::optional<json::Json> antigravity;
  std::optional<std::string> antigravity_error;
  std::optional<std::int64_t> antigravity_age;
  std::optional<json::Json> codex;
  std::optional<std::string> codex_error;
  std::optional<std::int64_t> codex_age;
  std::optional<json::Json> claude;
  std::optional<std::string> claude_error;
  std::optional<json::Json> manus;
  std::optional<std::string> manus_error;
  std::optional<json::Json> grok;
  std::optional<std::string> grok_error;
  bool demo = false;
  std::vector<SourceCard> providers;
  std::vector<AccountReading> accounts;       // key left out when empty
  std::optional<json::Json> account_default;  // key left out when absent; may hold null
};

using CardInputs = std::array<CardInput, kSourceCount>;
using CardOverrides = std::array<CardOverride, kSourceCount>;
using InstalledFlags = std::array<bool, kSourceCount>;

// One card per SOURCES row, in row order.
std::vector<SourceCard> build_source_cards(std::int64_t now_ms, const CardInputs& inputs,
                                           const CardOverrides& overrides,
                                           const InstalledFlags& installed,
                                           const json::Json& settings);

// Writers of the pages' wire form: compact JSON appended to `out`.
void write_json_string_array(std::string& out, std::span<const std::string> texts);
void write_source_state_json(std::string& out, std::span<const SourceCard> cards);
std::string write_snapshot_json(const Snapshot& snapshot);

// Sends the snapshot to every page as the event "snapshot".
void emit_snapshot(platform::EventSink& sink, Snapshot snapshot);

// The current card list, empty at start. Replaced whole by each cycle; readers get a copy. The
// lock is held only for the swap or the copy. The engine's state holds the one in use.
class SourceCardList {
 public:
  void replace(std::vector<SourceCard> cards);
  std::vector<SourceCard> copy() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SourceCard> cards_;
};

// The last good Claude Code read: its time (0 before any) and its answer.
struct LastClaudeReading {
  std::int64_t at = 0;
  std::optional<json::Json> value;
};

// Holds the lock of the last Claude Code reading; copy or replace the pair, then let it go.
struct LastClaudeReadingGuard {
  std::unique_lock<std::mutex> lock;
  LastClaudeReading& reading;
};

// The last Claude Code reading behind its own lock; the engine's state holds the one in use.
class LastClaudeReadingCell {
 public:
  LastClaudeReadingGuard lock() { return {std::unique_lock(mutex_), reading_}; }

 private:
  std::mutex mutex_;
  LastClaudeReading reading_;
};

}  // namespace aviary::engine
