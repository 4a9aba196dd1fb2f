#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secrets.h"
#include "util/result.h"

// The one gateway to the secrets the program keeps for its sources. Each entry has a cache slot;
// once a slot has been filled it is the only copy the program sees, and only this gateway's own
// writes and deletes change it. Every call may block on the keyring: run it on the blocking pool.
namespace aviary::providers {

struct KeystoreEntry {
  std::string_view service;  // before widening
  std::string_view account;
  std::string_view label;  // opens the error texts; the keyring item's label
  std::size_t slot;
};

inline constexpr std::size_t kKeystoreSlots = 8;

// In slot order: manus, openrouter, deepseek, kimi, minimax, openai, anthropic, github.
extern const std::array<KeystoreEntry, kKeystoreSlots> KEYSTORE_ENTRIES;

inline const KeystoreEntry& manus_entry() { return KEYSTORE_ENTRIES[0]; }
inline const KeystoreEntry& github_entry() { return KEYSTORE_ENTRIES[7]; }

// The first "Brimwick" of the service becomes the product name: "Brimwick Aviary Manus".
std::string widen_service_name(std::string_view service);

enum class SlotState : std::uint8_t { not_read = 0, absent = 1, present = 2 };

struct KeySlot {
  std::mutex mutex;
  SlotState state = SlotState::not_read;
  std::string text;
};

// The keyring and the cache in front of it. The application has one (app_keystore()); tests make
// their own.
struct Keystore {
  explicit Keystore(platform::Secrets& s) : secrets(&s) {}
  platform::Secrets* secrets;
  std::array<KeySlot, kKeystoreSlots> slots;
};

// The system keyring's store, made on first use.
Keystore& app_keystore();

// The stored secret, or none. Never fails: any keyring failure, and a blank secret, read as none
// and stay cached as absent. The slot's lock is held while the keyring is asked, so two first
// reads of one entry ask it once.
std::optional<std::string> keystore_get(Keystore& store, const KeystoreEntry& entry);

// "<label> key store unavailable" on any keyring failure; the slot then keeps its state.
Result<void> keystore_set(Keystore& store, const KeystoreEntry& entry, const std::string& text);
// Deleting an entry that does not exist succeeds.
Result<void> keystore_delete(Keystore& store, const KeystoreEntry& entry);

// 2 not read yet, 1 present, 0 absent; looks only at the cache.
int keystore_status(Keystore& store, std::size_t slot);

// "<label> key store unavailable".
std::string key_store_unavailable_text(const KeystoreEntry& entry);

}  // namespace aviary::providers
