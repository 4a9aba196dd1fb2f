#pragma once

#include "commands/app.h"

namespace aviary::commands {

// Fills app.tools with the local tool readers' services that exist so far. Hooks whose service
// has not landed stay empty, and their commands reject as not available yet.
void bind_local_tools(AppHandle& app);

}  // namespace aviary::commands
