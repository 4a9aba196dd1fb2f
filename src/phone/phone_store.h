#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"
#include "util/result.h"

// The phones paired with this computer: phone.json in the data folder, always read and written
// whole. This build never adds a phone; it lists the ones the file holds and removes them.
namespace aviary::phone {

// A real store holds at most a few phones, some hundred bytes each. A larger phone.json is not
// read: it counts as unreadable and is left as it is.
inline constexpr std::uint64_t kMaxPhoneStoreBytes = 1024 * 1024;

struct StoredPhone {
  std::string id;
  std::string device;
  std::int64_t paired_at = 0;  // Unix ms
  std::vector<std::string> words;
  // Carried through every rewrite unchanged; nothing here sets them.
  std::uint64_t seq = 0;
  std::int64_t epoch_at = 0;
  std::optional<std::int64_t> last_ok;
  std::optional<std::string> last_key;

  bool operator==(const StoredPhone&) const = default;
};

struct Stored {
  std::uint32_t v = 1;  // written back as read
  std::vector<StoredPhone> phones;

  bool operator==(const Stored&) const = default;
};

// The strict decoding: from the first byte (a byte-order mark fails), a repeated key at any
// depth fails, unknown keys are skipped, records may be objects or arrays in field order, and one
// bad record fails the whole text.
Result<Stored> parse_phone_store(std::string_view text);

// The file's exact bytes: two-space indented, one member or element per line, line feeds only,
// no line feed after the last brace.
std::string phone_store_text(const Stored& store);

enum class StoreFile : std::uint8_t { missing, ok, unreadable };

struct PhoneLoad {
  StoreFile state = StoreFile::missing;
  Stored store;       // empty unless ok
  std::string bytes;  // for an unreadable file whose bytes could be read
  std::string problem;
};

// Reads phone.json in the folder; an empty folder path reads as no file.
PhoneLoad load_phone_store(const std::filesystem::path& data_dir);

// The store, or the empty store (v 1, no phones) whatever went wrong. Changes nothing.
Stored read_phone_store(const std::filesystem::path& data_dir);

// Creates the folder, then replaces phone.json atomically through phone.json.tmp. The error is
// the file system's description.
Result<void> write_phone_store(const std::filesystem::path& data_dir, const Stored& store);

// Held by every change from before its read until after its write; readers do not take it.
std::mutex& phone_file_lock();

// The event "phone" with the payload null; the pages then ask phone_state again.
void emit_phone_event(platform::EventSink* events);

}  // namespace aviary::phone
