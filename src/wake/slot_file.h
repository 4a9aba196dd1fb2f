#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "wake/run_groups.h"

// autostart-slot.json: the claim the scheduler takes before a slot's runs start, so that a slot
// is run once, also across restarts and a second copy of the app.
namespace aviary::wake {

inline constexpr std::string_view kSlotFile = "autostart-slot.json";
// A real slot file is well under a kilobyte; a larger one reads as no claim.
inline constexpr std::uint64_t kSlotFileCap = 256 * 1024;

// A claim older than this is void: no run of a slot lasts longer, so the process that holds it
// is not the one that took it.
inline constexpr std::int64_t kClaimLifetimeMs = 30 * 60'000;
// A run whose process died is made up once; after that its key is not run again.
inline constexpr std::uint32_t kMostRunsOfAKey = 2;
// The keys of finished runs that the file remembers. A pass claims at most a slot and a
// reminder, and a key whose state could not be written comes back at every pass, so a few are
// plenty.
inline constexpr std::size_t kFinishedKept = 16;

// The document, members in this order. "at" and "slot" are the latest claim; an older file may
// hold only those two, or those and "pid".
struct SlotFile {
  std::optional<std::int64_t> at;   // an older claim without one is not voided by its age
  std::string slot;                 // empty: no claim
  std::optional<std::int64_t> pid;  // the process that took the claim
  std::uint32_t runs = 0;           // how often the claim's key was started
  std::string boot;                 // the boot in which `groups` were recorded
  std::vector<RunGroup> groups;     // the process groups of the claim's runs under way
  std::vector<std::string> done;    // keys whose runs finished, the newest last
  bool operator==(const SlotFile&) const = default;
};

// Any bytes: what is not JSON, not an object, or of the wrong type reads as absent, and an
// unreadable file as no claim at all. No byte-order mark is skipped.
SlotFile decode_slot_file(std::string_view bytes);
// Compact, "at" before "slot", keys escaped as JSON requires.
std::string slot_file_text(const SlotFile& file);
SlotFile read_slot_file(const std::filesystem::path& data_dir);

struct SlotClaim {
  bool granted = false;
  // Set when the claim went ahead but could not be written: the write's error.
  std::optional<std::string> unrecorded;
};

// Granted unless the key's run has finished, is under way in a live process within the claim's
// lifetime, or was already made up once after its process died. A claim that cannot be written
// is still granted: a start is never lost to a file we cannot write.
SlotClaim claim_autostart_slot(const std::filesystem::path& data_dir, std::string_view key,
                               std::int64_t now_ms);

// After the runs of `key`, whatever their outcome and whether or not the state could be written:
// the key goes to the finished ones and its groups are dropped.
Result<void> finish_autostart_slot(const std::filesystem::path& data_dir, std::string_view key);

// Records the groups of the claim of `key` under way; nothing when another key holds the file.
Result<void> record_slot_groups(const std::filesystem::path& data_dir, std::string_view key,
                                const std::vector<RunGroup>& groups);

// At start-up: the groups that a claim of a process that is gone left behind, taken out of the
// file. Empty when the claim's process still runs, or the groups belong to another boot.
std::vector<RunGroup> take_left_groups(const std::filesystem::path& data_dir);

}  // namespace aviary::wake
