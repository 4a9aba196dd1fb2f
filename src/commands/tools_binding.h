#pragma once

#include "commands/app.h"
#include "engine/refresh.h"

namespace aviary::platform {
class Processes;
}

namespace aviary::commands {

// Fills every hook of app.tools: the Claude Code program and its sign-in watch, the login
// console (run through `processes`, null for the system's) and the Antigravity app's places.
void bind_local_tools(AppHandle& app, engine::Engine& engine,
                      platform::Processes* processes = nullptr);

}  // namespace aviary::commands
