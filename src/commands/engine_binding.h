#pragma once

#include <memory>

#include "commands/app.h"
#include "engine/refresh.h"

namespace aviary::commands {

// The command layer's view of the refresh engine. The engine must outlive it.
std::unique_ptr<EngineControl> bind_engine(engine::Engine& engine);

}  // namespace aviary::commands
