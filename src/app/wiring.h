#pragma once

#include "commands/app.h"
#include "engine/refresh.h"
#include "util/result.h"

namespace aviary::app {

// Plugs every source reader and engine hook into the engine, and binds the reader-side command
// bodies (keys, accounts, local tools, the phone link) into the command table. Called once at start-up, before
// the first cycle. The error text names what could not be bound; the rest is bound regardless.
Result<void> wire_sources_and_commands(engine::Engine& engine, commands::AppHandle& app);

}  // namespace aviary::app
