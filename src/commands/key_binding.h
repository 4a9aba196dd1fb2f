#pragma once

#include "commands/app.h"
#include "providers/keystore.h"
#include "util/result.h"

namespace aviary::commands {

// Binds the six key commands to the credential store. The store, like the handle, must live as
// long as the program. Slot clearing, detection and the refresh go through app.engine.
Result<void> bind_key_commands(AppHandle& app, providers::Keystore& keystore);

}  // namespace aviary::commands
