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

// history.jsonl's text without a last line that has no line feed: that is a write cut short by a
// crash, and keeping it would make the whole text fail the UTF-8 check or glue it to the next
// append.
std::string_view drop_torn_last_line(std::string_view text);

// Appends `text` and a line feed in one write. When the file does not end with a line feed (an
// append cut short), one is written first so the new lines stand on their own.
Result<void> append_line(const std::filesystem::path& file, std::string_view text);

}  // namespace aviary::commands
