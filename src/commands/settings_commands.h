#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/app.h"
#include "commands/args.h"
#include "util/result.h"

// The settings document, the history file, snapshot acknowledgement, notifications and the two
// engine switches. All synchronous.
namespace aviary::commands {

Result<std::string> cmd_ack(AppHandle& app, const Args& args);
Result<std::string> cmd_settings_read(AppHandle& app, const Args& args);
Result<std::string> cmd_settings_write(AppHandle& app, const Args& args);
Result<std::string> cmd_history_read(AppHandle& app, const Args& args);
Result<std::string> cmd_history_replace(AppHandle& app, const Args& args);
Result<std::string> cmd_history_append(AppHandle& app, const Args& args);
Result<std::string> cmd_notify(AppHandle& app, const Args& args);
Result<std::string> cmd_provider_visibility_set(AppHandle& app, const Args& args);
Result<std::string> cmd_grok_set(AppHandle& app, const Args& args);
Result<std::string> cmd_accounts_enable(AppHandle& app, const Args& args);

// history.jsonl's lines that can be read, each ending in a line feed. A line that is not UTF-8 is
// skipped alone (a torn append becomes a middle line once the next one steps past it), and so is a
// last line without its line feed unless it holds a whole JSON value.
std::string readable_history(std::string_view text);

// Appends `text` and a line feed in one write. When the file does not end with a line feed (an
// append cut short), one is written first so the new lines stand on their own.
Result<void> append_line(const std::filesystem::path& file, std::string_view text);

}  // namespace aviary::commands
