#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wake/cli_child.h"
#include "wake/targets.h"

// Turning how a wake run ended into its result, and a failed run's text into a reason.
namespace aviary::wake {

// The error text, a line feed and the output text: what both searches below read.
std::string combined_text(const CliFinished& run);

// The first of the refused-model, limit, signed-out and network patterns that matches anywhere,
// blind to ASCII case only; word boundaries know letters of every script.
std::optional<WakeReason> classify_wake_output(std::string_view text);

// The quoted name in "the 'x' model" or "model 'x'", whichever starts first, in its own case.
std::optional<std::string> refused_model_name(std::string_view text);

// Timeout, noStart, ok on exit code 0 (whatever was printed), else exit with the code (-1 when
// none) and the classified reason. Model and account are left to the caller.
TargetResult result_from_run(StartTarget target, const CliRun& run);

}  // namespace aviary::wake
