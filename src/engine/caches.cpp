#include "engine/caches.h"

#include <algorithm>
#include <limits>

#include "errreport/recorder.h"
#include "util/files.h"
#include "util/json_read.h"

namespace aviary::engine {
namespace {

// "at" as a signed 64-bit integer; floats and larger unsigned values do not count.
std::optional<std::int64_t> integer_at(const json::Json& doc) {
  const auto it = doc.find("at");
  if (it == doc.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::filesystem::path cache_file_path(const std::filesystem::path& folder, std::string_view id) {
  return folder / ("last-" + std::string(id) + ".json");
}

Result<void> store_source_cache(const std::filesystem::path& path, const json::Json& value,
                                std::int64_t now_ms) {
  // Built by hand so that "at" comes before "data" whatever the map order.
  std::string text = "{\"at\":" + std::to_string(now_ms) + ",\"data\":" + json::write(value) + "}";
  return files::replace_atomically(path, text);
}

CacheRecall recall_source_cache(const std::filesystem::path& path, std::int64_t now_ms) {
  auto bytes = files::read_all(path);
  if (!bytes) return {};
  auto doc = json::parse(*bytes);
  if (!doc || !doc->is_object()) return {};
  const auto at = integer_at(*doc);
  // Written more than a minute "after now": the clock went back; ignore, keep the file.
  if (at && *at > now_ms && *at - now_ms > 60000) return {};
  CacheRecall out;
  if (const auto it = doc->find("data"); it != doc->end()) out.value = *it;
  std::int64_t diff = 0;
  if (at && !__builtin_sub_overflow(now_ms, *at, &diff)) out.age_s = diff / 1000;
  return out;
}

CacheRecall write_source_cache(const std::filesystem::path& path,
                               const std::optional<json::Json>& value, std::int64_t now_ms) {
  if (!value) return recall_source_cache(path, now_ms);
  if (auto stored = store_source_cache(path, *value, now_ms); !stored) {
    errreport::note_error("cache-write", stored.error());
  }
  return {value, std::nullopt};
}

SlotCopy copy_slot_with_age(SourceSlots& slots, std::size_t s, std::int64_t now_ms) {
  auto hold = slots[s].lock();
  SlotCopy out{hold.slot.value, hold.slot.error, std::nullopt};
  if (!out.value) return out;
  out.age_s = std::max<std::int64_t>(0, (now_ms - hold.slot.ok_at) / 1000);
  // Only an object can carry the age; anything else a reader stored is passed on unchanged.
  if (s == kGrok && out.value->is_object()) (*out.value)["ageSeconds"] = *out.age_s;
  return out;
}

}  // namespace aviary::engine
