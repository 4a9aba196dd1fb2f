#pragma once

#include <string_view>

#include "platform/clock.h"
#include "platform/paths.h"

namespace aviary::platform {

// Appends "<unix seconds> <message>\n" to poll.log in the Logs folder. Never fails towards the
// caller: without a home, or when the file cannot be written, the line is lost.
void poll_log(std::string_view message);
void poll_log(const Paths& paths, const Clock& clock, std::string_view message);

}  // namespace aviary::platform
