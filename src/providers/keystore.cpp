#include "providers/keystore.h"

#include "runtime/identity.h"
#include "util/text.h"

namespace aviary::providers {

const std::array<KeystoreEntry, kKeystoreSlots> KEYSTORE_ENTRIES = {{
    {"Brimwick Manus", "api-key", "Manus", 0},
    {"Brimwick OpenRouter", "api-key", "OpenRouter", 1},
    {"Brimwick DeepSeek", "api-key", "DeepSeek", 2},
    {"Brimwick Kimi", "api-key", "Kimi", 3},
    {"Brimwick MiniMax", "api-key", "MiniMax", 4},
    {"Brimwick OpenAI Admin", "admin-key", "OpenAI", 5},
    {"Brimwick Anthropic Admin", "admin-key", "Anthropic", 6},
    {"Brimwick GitHub", "copilot-token", "GitHub", 7},
}};

std::string widen_service_name(std::string_view service) {
  constexpr std::string_view family = "Brimwick";
  std::string out(service);
  if (const auto at = out.find(family); at != std::string::npos) {
    out.replace(at, family.size(), identity::kProductName);
  }
  return out;
}

Keystore& app_keystore() {
  static Keystore store(platform::system_secrets());
  return store;
}

std::string key_store_unavailable_text(const KeystoreEntry& entry) {
  return std::string(entry.label) + " key store unavailable";
}

std::optional<std::string> keystore_get(Keystore& store, const KeystoreEntry& entry) {
  KeySlot& slot = store.slots[entry.slot];
  std::lock_guard lock(slot.mutex);
  if (slot.state == SlotState::not_read) {
    slot.state = SlotState::absent;
    auto read = store.secrets->read(widen_service_name(entry.service), std::string(entry.account));
    if (read && read->has_value() && !text::is_blank(**read)) {
      slot.text = std::move(**read);
      slot.state = SlotState::present;
    }
  }
  if (slot.state == SlotState::present) return slot.text;
  return std::nullopt;
}

Result<void> keystore_set(Keystore& store, const KeystoreEntry& entry, const std::string& text) {
  auto written = store.secrets->write(widen_service_name(entry.service), std::string(entry.account),
                                      std::string(entry.label), text);
  if (!written) return err(key_store_unavailable_text(entry));
  KeySlot& slot = store.slots[entry.slot];
  std::lock_guard lock(slot.mutex);
  slot.text = text;
  slot.state = SlotState::present;
  return {};
}

Result<void> keystore_delete(Keystore& store, const KeystoreEntry& entry) {
  auto removed =
      store.secrets->remove(widen_service_name(entry.service), std::string(entry.account));
  if (!removed) return err(key_store_unavailable_text(entry));
  KeySlot& slot = store.slots[entry.slot];
  std::lock_guard lock(slot.mutex);
  slot.text.clear();
  slot.state = SlotState::absent;
  return {};
}

int keystore_status(Keystore& store, std::size_t slot_index) {
  if (slot_index >= kKeystoreSlots) return 0;
  KeySlot& slot = store.slots[slot_index];
  std::lock_guard lock(slot.mutex);
  switch (slot.state) {
    case SlotState::not_read:
      return 2;
    case SlotState::present:
      return 1;
    case SlotState::absent:
      return 0;
  }
  return 0;
}

}  // namespace aviary::providers
