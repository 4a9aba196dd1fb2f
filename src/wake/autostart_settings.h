#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json_write.h"
#include "wake/targets.h"

// The "autoStart" block of settings.json as the scheduler and the status reply read it.
namespace aviary::wake {

struct AutoStartSettings {
  bool on = false;
  std::string time = "07:00";  // always HH:MM
  bool repeat = false;
  std::uint64_t interval_minutes = 301;     // 60..1440, or 301
  std::vector<StartTarget> run_targets;     // in target order, each once
  std::vector<StartTarget> remind_targets;  // Antigravity targets without automatic consent
  std::vector<AccountTarget> account_targets;
  bool operator==(const AutoStartSettings&) const = default;
};

// Never fails: whatever is missing or malformed takes its default.
AutoStartSettings read_autostart_settings(const json::Json& settings);

// An account target for a JSON string that parse_target_id accepts; none for anything else.
std::optional<AccountTarget> target_id_from_value(const json::Json& value);

// "/autoStart/agyConsent" is the JSON value true.
bool agy_consent(const json::Json& settings);

}  // namespace aviary::wake
