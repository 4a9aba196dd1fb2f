#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "commands/app.h"
#include "phone/phone_store.h"
#include "platform/secrets.h"
#include "util/result.h"

// The phone link's commands. This build offers no pairing: phone_state says the link is not
// available, the pairing commands refuse or find nothing to act on, and stored phones can be
// removed on this computer (no relay is told).
namespace aviary::phone {

struct PhoneEnv {
  platform::Secrets* secrets = nullptr;
  std::string ntfy_root;  // see ntfy_root()
};

// The reply of phone_state for a store: keys in byte order, absent values null.
std::string phone_state_text(const Stored& store);

// The body of phone_unpair; blocks on the file and the keyring. Always answers false (no relay
// was told). A phone is removed from phone.json only by a successful write, and only then is its
// credential deleted; an unreadable phone.json is kept aside and never replaced.
Result<std::string> unpair_phone(const commands::AppHandle& app, platform::Secrets& secrets,
                                 const std::string& id);

// Binds phone_state, the pairing commands, phone_unpair and ntfy_send.
Result<void> bind_phone_commands(commands::AppHandle& app, PhoneEnv env);

}  // namespace aviary::phone
