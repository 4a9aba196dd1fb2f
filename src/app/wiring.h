#pragma once

#include "commands/app.h"
#include "engine/refresh.h"
#include "util/result.h"
#include "wake/starter.h"

namespace aviary::app {

// The usage-window starter's shared state, bound by wire_sources_and_commands.
wake::StarterEnv& starter_env();

// Plugs every source reader and engine hook into the engine, and binds the reader-side command
// bodies (keys, accounts, local tools, the phone link, the usage-window starter) into the command
// table. Called once at start-up, before the first cycle. The error text names what could not be
// bound; the rest is bound regardless.
Result<void> wire_sources_and_commands(engine::Engine& engine, commands::AppHandle& app);

}  // namespace aviary::app
