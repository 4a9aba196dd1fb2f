#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/secrets.h"

// Each paired phone's key material lives in the keyring, never in phone.json. This build only
// ever deletes it, when the phone is removed.
namespace aviary::phone {

struct PhoneSecretEntry {
  std::string service;  // "Brimwick Phone", widened
  std::string account;  // the phone's id, byte for byte
};

// None when the keyring cannot name an entry for the id: one holding a NUL would reach the
// keyring cut short, as the entry of another id.
std::optional<PhoneSecretEntry> phone_secret_entry(std::string_view id);

// Deletes the phone's credential. Never fails: a missing entry and a keyring that refuses are
// both ignored. Blocks on the keyring.
void forget_phone_secret(platform::Secrets& secrets, std::string_view id);

}  // namespace aviary::phone
