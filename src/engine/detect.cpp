/*
 * Takes a ticket before detecting and the lock only afterwards, so a slow pass holds up no reader
 * and its age still counts at the publish.
 */
#include "engine/detect.h"

namespace aviary::engine {

InstalledFlags detect_and_publish(EngineState& state, const std::function<InstalledFlags()>& detect) {
  const std::uint64_t ticket = state.detection_tickets.fetch_add(1) + 1;
  const InstalledFlags flags = detect ? detect() : InstalledFlags{};
  auto held = state.lock_detected_sources();
  if (!held.value || ticket > state.published_detection) {
    held.value = flags;
    state.published_detection = ticket;
  }
  return *held.value;
}

}  // namespace aviary::engine
