#pragma once

#include <string>

#include "commands/app.h"
#include "commands/args.h"
#include "util/result.h"

// Automation hooks and the native bird engine, which this platform does not have: they read their
// arguments and answer fixed values.
namespace aviary::commands {

Result<std::string> answer_null(AppHandle& app, const Args& args);
Result<std::string> cmd_cats_native_start(AppHandle& app, const Args& args);
Result<std::string> cmd_cats_native_state(AppHandle& app, const Args& args);
Result<std::string> cmd_cats_intent(AppHandle& app, const Args& args);

}  // namespace aviary::commands
