/*
 * Turns the "autoStart" object of the settings into an AutoStartSettings value, giving a default
 * to whatever is missing or malformed. The target list is walked once, collecting named targets
 * and account targets side by side. Mode and consent are read next, because they decide whether a
 * named Antigravity target is run or just reminded about when the lists are filled at the end.
 */
#include "wake/autostart_settings.h"

#include <algorithm>

#include "util/json_read.h"
#include "util/text.h"
#include "wake/schedule.h"

namespace aviary::wake {

namespace {

// Just the JSON value true counts: the number 1 or the string "true" reads as false.
bool flag(const json::Json* block, std::string_view key) {
  const json::Json* v = json::member(block, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The pointer leads into the parsed document, so it must not outlive it.
const std::string* text_member(const json::Json* block, std::string_view key) {
  const json::Json* v = json::member(block, key);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::uint64_t interval_of(const std::string* text) {
  constexpr std::uint64_t kDefault = 301;
  if (text == nullptr) return kDefault;
  const std::string_view t = text::trim_white_space(*text);
  const auto colon = t.find(':');
  // One or two hour digits, a colon and exactly two minute digits: "5:01" passes, "5:1" and ":30"
  // do not.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || t.size() - colon - 1 != 2) {
    return kDefault;
  }
  std::uint64_t hours = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == colon) continue;
    if (t[i] < '0' || t[i] > '9') return kDefault;
    // Minute digits are checked here but valued after the loop, when both are known to be digits.
    if (i < colon) hours = hours * 10 + static_cast<std::uint64_t>(t[i] - '0');
  }
  const std::uint64_t minutes = static_cast<std::uint64_t>(t[colon + 1] - '0') * 10 +
                                static_cast<std::uint64_t>(t[colon + 2] - '0');
  const std::uint64_t total = hours * 60 + minutes;
  // "24:00" gives 1440, the largest value taken; "0:59" is too short and "1:75" has no such
  // minute, so both become 301.
  if (minutes >= 60 || total < 60 || total > 1440) return kDefault;
  return total;
}

std::string two_digits(unsigned n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

}  // namespace

std::optional<AccountTarget> target_id_from_value(const json::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return parse_target_id(value.get_ref<const std::string&>());
}

bool agy_consent(const json::Json& settings) {
  const json::Json* v = json::member(json::object_member(settings, "autoStart"), "agyConsent");
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

AutoStartSettings read_autostart_settings(const json::Json& settings) {
  AutoStartSettings out;
  const json::Json* block = json::object_member(settings, "autoStart");

  // Indexed by the enum value, so each StartTarget must stay below 4. Repeats in the list collapse
  // here, and its order is dropped in favour of that of kAllTargets.
  bool named[4] = {false, false, false, false};
  if (const json::Json* list = json::member(block, "targets");
      list != nullptr && list->is_array()) {
    for (const auto& element : *list) {
      if (element.is_string()) {
        if (auto t = target_from_name(element.get_ref<const std::string&>())) {
          named[static_cast<int>(*t)] = true;
        }
      }
      if (auto account = target_id_from_value(element)) {
        // Account targets keep the order of the list; a repeated one is dropped.
        if (std::find(out.account_targets.begin(), out.account_targets.end(), *account) ==
            out.account_targets.end()) {
          out.account_targets.push_back(std::move(*account));
        }
      }
    }
  }

  const std::string* mode = text_member(block, "agyMode");
  // Mode "auto" without consent, or consent with another mode, leaves the Antigravity targets as
  // reminders.
  const bool agy_auto = mode != nullptr && *mode == "auto" && flag(block, "agyConsent");

  out.on = flag(block, "on");
  if (const std::string* time = text_member(block, "time")) {
    if (auto hm = parse_hh_mm(*time))
      out.time = two_digits(hm->hour) + ":" + two_digits(hm->minute);
  }
  out.repeat = flag(block, "repeat");
  out.interval_minutes = interval_of(text_member(block, "interval"));

  for (auto t : kAllTargets) {
    if (!named[static_cast<int>(t)]) continue;
    const bool antigravity =
        t == StartTarget::antigravity_gemini || t == StartTarget::antigravity_claude;
    (antigravity && !agy_auto ? out.remind_targets : out.run_targets).push_back(t);
  }
  return out;
}

}  // namespace aviary::wake
