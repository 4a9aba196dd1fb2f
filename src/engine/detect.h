#pragma once

#include <functional>

#include "engine/cards.h"
#include "engine/engine_state.h"

namespace aviary::engine {

// Runs one detection pass and publishes its flags, unless a pass that started later has already
// published its own: of overlapping passes the newest answers win, whichever finishes last.
// Returns the flags that stand after the publish. Blocking.
InstalledFlags detect_and_publish(EngineState& state, const std::function<InstalledFlags()>& detect);

}  // namespace aviary::engine
