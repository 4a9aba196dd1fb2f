/*
 * Keeps the record of scheduled runs in one small JSON document: the latest claim, the process
 * that holds it, its process groups and the keys that finished. Nothing stays in memory between
 * calls: each operation reads the file afresh, and a change writes the whole document back. A key
 * is claimed first, its groups are recorded next, and finishing it moves it to the done list. A
 * new claim clears the recorded groups, so groups left by a dead process must be taken out before
 * anything is claimed.
 */
#include "wake/slot_file.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "util/files.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "wake/autostart_files.h"

namespace aviary::wake {

namespace {

using json::Json;

// Unsigned values are tested first, because is_number_integer is true for them too and a plain get
// would wrap large ones to negative: 2^63 becomes the largest int64 instead. Fractions, and floats
// such as 5.0, read as absent.
std::optional<std::int64_t> integer_of(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::string text_of(const Json* v) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// A bad entry is dropped alone and the others are kept. `start` is known to be non-negative by the
// time it is cast to unsigned.
std::vector<RunGroup> groups_of(const Json* v) {
  std::vector<RunGroup> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& g : *v) {
    const auto pid = integer_of(json::member(g, "pid"));
    const auto start = integer_of(json::member(g, "start"));
    const std::string exe = text_of(json::member(g, "exe"));
    // A group that cannot be told apart from a stranger's is never ended.
    if (!pid || *pid <= 1 || !start || *start < 0 || exe.empty()) continue;
    out.push_back({*pid, static_cast<std::uint64_t>(*start), exe});
  }
  return out;
}

std::vector<std::string> texts_of(const Json* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& t : *v) {
    if (t.is_string()) out.push_back(t.get<std::string>());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, under
// another user. The range check comes first because kill reads 0 and negative ids as groups, and
// the cast could turn a too large number into some other process's id.
bool process_alive(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A claim of another key, or of one that is finished, holds nothing back.
bool under_way(const SlotFile& file, std::string_view key, std::int64_t now_ms) {
  if (file.slot != key || contains(file.done, key)) return false;
  // With now at 10,000,000, a claim taken at 8,200,000 is void and one at 8,200,001 still holds.
  // The upper bound voids claims more than a lifetime ahead, which a clock set back can leave
  // behind.
  if (file.at && (*file.at <= now_ms - kClaimLifetimeMs || *file.at > now_ms + kClaimLifetimeMs)) {
    return false;
  }
  // An older file's claim without a process is taken as held, as it always was.
  return !file.pid || process_alive(*file.pid);
}

Result<void> write_slot_file(const std::filesystem::path& data_dir, const SlotFile& file) {
  return write_file_atomic(data_dir, kSlotFile, slot_file_text(file));
}

}  // namespace

SlotFile decode_slot_file(std::string_view bytes) {
  SlotFile file;
  auto doc = json::parse(bytes);
  if (!doc || !doc->is_object()) return file;
  file.slot = text_of(json::member(*doc, "slot"));
  file.at = integer_of(json::member(*doc, "at"));
  file.pid = integer_of(json::member(*doc, "pid"));
  if (!file.slot.empty()) {
    // A claim from before runs were counted had been started once.
    const auto runs = integer_of(json::member(*doc, "runs")).value_or(1);
    // Clamped before narrowing, so 0 or -3 gives 1 and 9 gives 2. With an empty slot `runs` stays
    // 0.
    file.runs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(runs, 1, kMostRunsOfAKey));
  }
  file.boot = text_of(json::member(*doc, "boot"));
  file.groups = groups_of(json::member(*doc, "groups"));
  file.done = texts_of(json::member(*doc, "done"));
  return file;
}

// A missing time is written as 0, so it reads back as a value and not as absent.
std::string slot_file_text(const SlotFile& file) {
  std::string out = "{\"at\":";
  json::append_integer(out, file.at.value_or(0));
  out += ",\"slot\":";
  json::append_string(out, file.slot);
  if (file.pid) {
    out += ",\"pid\":";
    json::append_integer(out, *file.pid);
  }
  out += ",\"runs\":";
  json::append_integer(out, file.runs);
  // The boot only qualifies the groups, so it is left out along with them.
  if (!file.groups.empty()) {
    out += ",\"boot\":";
    json::append_string(out, file.boot);
    out += ",\"groups\":[";
    for (std::size_t i = 0; i < file.groups.size(); ++i) {
      const auto& g = file.groups[i];
      out += i > 0 ? ",{\"pid\":" : "{\"pid\":";
      json::append_integer(out, g.pid);
      out += ",\"start\":";
      json::append_integer(out, g.start);
      out += ",\"exe\":";
      json::append_string(out, g.exe);
      out += '}';
    }
    out += ']';
  }
  out += ",\"done\":[";
  for (std::size_t i = 0; i < file.done.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, file.done[i]);
  }
  out += "]}";
  return out;
}

SlotFile read_slot_file(const std::filesystem::path& data_dir) {
  auto bytes = files::read_all(data_dir / kSlotFile, kSlotFileCap);
  return bytes ? decode_slot_file(*bytes) : SlotFile{};
}

SlotClaim claim_autostart_slot(const std::filesystem::path& data_dir, std::string_view key,
                               std::int64_t now_ms) {
  SlotFile file = read_slot_file(data_dir);
  if (contains(file.done, key) || under_way(file, key, now_ms)) return {};
  std::uint32_t runs = 1;
  // The key's earlier claim no longer holds. The first claim stores 1, the second 2, and a third
  // is refused.
  if (file.slot == key) {
    // Its process died during the run: made up once, never again.
    if (file.runs >= kMostRunsOfAKey) return {};
    runs = file.runs + 1;
  }
  file.at = now_ms;
  file.slot = std::string(key);
  file.pid = static_cast<std::int64_t>(::getpid());
  file.runs = runs;
  file.groups.clear();
  SlotClaim claim{true, std::nullopt};
  if (auto written = write_slot_file(data_dir, file); !written) claim.unrecorded = written.error();
  return claim;
}

Result<void> finish_autostart_slot(const std::filesystem::path& data_dir, std::string_view key) {
  SlotFile file = read_slot_file(data_dir);
  // Erased before it is appended, so finishing a key twice moves it to the newest end. With 17
  // keys the oldest one goes.
  std::erase(file.done, key);
  file.done.emplace_back(key);
  if (file.done.size() > kFinishedKept) {
    file.done.erase(file.done.begin(), file.done.begin() + static_cast<std::ptrdiff_t>(
                                                               file.done.size() - kFinishedKept));
  }
  if (file.slot == key) file.groups.clear();
  return write_slot_file(data_dir, file);
}

Result<void> record_slot_groups(const std::filesystem::path& data_dir, std::string_view key,
                                const std::vector<RunGroup>& groups) {
  SlotFile file = read_slot_file(data_dir);
  if (file.slot != key) return {};
  file.groups = groups;
  // Process ids are given out anew after a reboot, so the groups mean something only within this
  // boot.
  file.boot = boot_id();
  return write_slot_file(data_dir, file);
}

std::vector<RunGroup> take_left_groups(const std::filesystem::path& data_dir) {
  SlotFile file = read_slot_file(data_dir);
  if (file.groups.empty()) return {};
  // A recorded id equal to our own cannot be a live other process: the number was reused, and the
  // groups count as left. So they do when no process was recorded.
  if (file.pid && *file.pid != ::getpid() && process_alive(*file.pid)) return {};
  std::vector<RunGroup> left;
  if (!file.boot.empty() && file.boot == boot_id()) left = std::move(file.groups);
  // Cleared in both cases: groups of another boot are forgotten, and a moved-from vector has no
  // guaranteed content.
  file.groups.clear();
  (void)write_slot_file(data_dir, file);
  return left;
}

}  // namespace aviary::wake
