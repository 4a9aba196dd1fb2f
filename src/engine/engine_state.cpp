#include "engine/engine_state.h"

namespace aviary::engine {

EngineState& engine_state() {
  // Never destroyed: detached tasks may still touch it while the process exits.
  static auto* state = new EngineState();
  return *state;
}

}  // namespace aviary::engine
