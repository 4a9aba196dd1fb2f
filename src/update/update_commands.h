#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "commands/app.h"
#include "update/updater.h"
#include "util/result.h"

namespace aviary::update {

// The updater as this build configures it: its endpoint and key (build settings), the running
// version, and how this copy was installed.
UpdaterConfig build_updater_config(platform::Processes& processes);

// {current, latest, newer[, noBuild]}; a failed check rejects, recorded as "update-check" unless
// the manifest could not be read as one.
asio::awaitable<Result<std::string>> check_update(commands::AppHandle& app, UpdaterConfig config);

// Checks again, installs the newer release and restarts into it; only failures answer.
asio::awaitable<Result<std::string>> install_update(commands::AppHandle& app,
                                                    UpdaterConfig config);

Result<void> bind_update_commands(commands::AppHandle& app, UpdaterConfig config);

}  // namespace aviary::update
