#pragma once

#include "commands/app.h"
#include "providers/github_sign_in.h"
#include "util/result.h"

namespace aviary::commands {

// The sign-in's services from the handle: its runtime, clock and engine hooks.
providers::GithubSignInEnv github_sign_in_env(AppHandle& app, providers::Keystore& keystore);

// Binds github_device_state, github_device_start, github_device_cancel and github_sign_out.
Result<void> bind_github_commands(AppHandle& app, providers::GithubSignInEnv env);

}  // namespace aviary::commands
