#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app.h"
#include "commands/args.h"
#include "util/result.h"

// The small commands that belong to no feature: links and apps, build facts, page errors and
// language, quitting, idle time, the Claude Code sign-in and launch at login. All synchronous.
namespace aviary::commands {

Result<std::string> cmd_open_link(AppHandle& app, const Args& args);
Result<std::string> cmd_app_version(AppHandle& app, const Args& args);
Result<std::string> cmd_is_store(AppHandle& app, const Args& args);
Result<std::string> cmd_error_reports_available(AppHandle& app, const Args& args);
Result<std::string> cmd_error_report_lang(AppHandle& app, const Args& args);
Result<std::string> cmd_report_js_error(AppHandle& app, const Args& args);
Result<std::string> cmd_quit(AppHandle& app, const Args& args);
Result<std::string> cmd_user_idle_seconds(AppHandle& app, const Args& args);
Result<std::string> cmd_claude_login(AppHandle& app, const Args& args);
Result<std::string> cmd_provider_open_app(AppHandle& app, const Args& args);
Result<std::string> cmd_autostart_get(AppHandle& app, const Args& args);
Result<std::string> cmd_autostart_set(AppHandle& app, const Args& args);

// The address behind a link id: the built-in links first, then the sources' links in
// source-number order.
std::optional<std::string_view> link_address(std::string_view id);

// The opener's address for the desktop's notification settings (the Linux opener knows it).
inline constexpr std::string_view kNotificationSettingsUrl = "settings:notifications";

// At most 16 of the characters A-Z, a-z, 0-9 and "-", in order.
std::string clean_report_lang(std::string_view lang);

inline constexpr std::size_t kJsMessageMax = 2000;
inline constexpr std::size_t kJsStackMax = 8000;

}  // namespace aviary::commands
