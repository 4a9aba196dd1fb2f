#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/idle.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/process.h"

// The Linux desktop facilities the command layer uses. The shell makes one of each at start-up.
namespace aviary::platform {

// xdg-open, found on PATH and run from an argv list. Opens http, https, mailto and tel links and
// absolute paths; an executable file is started itself. "settings:notifications" opens the
// desktop's notification settings. Waits at most a second for the helper to fail, so a helper
// that keeps running (it became the browser) does not hold the caller.
std::unique_ptr<Opener> make_linux_opener(Processes& processes);

// The XScreenSaver extension's idle time; an error when there is no X display or no extension.
std::unique_ptr<Idle> make_linux_idle();

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop, that starts
// `executable` without arguments.
std::unique_ptr<Autostart> make_linux_autostart(const Paths& paths,
                                                std::filesystem::path executable);

// The entry's text for an executable path, with the Exec quoting of the desktop entry format.
std::string autostart_entry_text(const std::filesystem::path& executable);

// What the entry starts: the installed launcher when there is one (the per-user install's
// ~/.local/bin/brimwick-aviary, else the package's /usr/bin/brimwick-aviary), else the running
// binary. `is_program` tells whether a path is an executable file.
std::filesystem::path autostart_target(const std::filesystem::path& running,
                                       const std::optional<std::filesystem::path>& home,
                                       const std::function<bool(const std::filesystem::path&)>& is_program);
// The same against the real file system.
std::filesystem::path autostart_target(const std::filesystem::path& running, const Paths& paths);

}  // namespace aviary::platform
