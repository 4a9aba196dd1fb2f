#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/slots.h"
#include "util/json_write.h"
#include "util/result.h"

namespace aviary::engine {

// The folder joined with "last-<id>.json".
std::filesystem::path cache_file_path(const std::filesystem::path& folder, std::string_view id);

struct CacheRecall {
  std::optional<json::Json> value;
  std::optional<std::int64_t> age_s;
};

// Writes {"at":now,"data":value} compactly, replacing the file atomically: a crash mid-write
// leaves the last good answer in place.
Result<void> store_source_cache(const std::filesystem::path& path, const json::Json& value,
                                std::int64_t now_ms);

// The cached data and its age in whole seconds; nothing for a missing, unreadable or non-object
// file, and nothing when "at" lies more than a minute after now (kept, not deleted).
CacheRecall recall_source_cache(const std::filesystem::path& path, std::int64_t now_ms);

// With a value: stores it (a failure is filed as "cache-write") and hands it back without an
// age. Without one: recalls the cache.
CacheRecall write_source_cache(const std::filesystem::path& path,
                               const std::optional<json::Json>& value, std::int64_t now_ms);

struct SlotCopy {
  std::optional<json::Json> value;
  std::optional<std::string> error;
  std::optional<std::int64_t> age_s;
};

// The slot's value and error with the value's age, max(0, (now - okAt) / 1000). Grok's value
// also gets "ageSeconds" when it is an object.
SlotCopy copy_slot_with_age(SourceSlots& slots, std::size_t s, std::int64_t now_ms);

}  // namespace aviary::engine
