#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

// Takes personal data and secrets out of texts before they leave the machine in a report or reach
// the poll log.
namespace aviary::errreport {

// The whole result when a scrubbing pattern could not be used: nothing half-scrubbed leaves.
inline constexpr std::string_view kWithheld = "[not scrubbed, withheld]";

// The local host names of the application shell (its pages and its command channel); addresses
// on them are kept like those on 127.0.0.1.
inline constexpr std::string_view kShellPagesHost = "aviary.localhost";
inline constexpr std::string_view kShellCommandHost = "aviary-cmd.localhost";

struct ScrubInputs {
  std::string home;
  std::string user_name;
  std::vector<std::string> stored_values;
  bool mask_numbers = false;  // report messages only
};

// Values from settings.json that must never appear in a report: the ntfy topic.
std::vector<std::string> collect_scrub_secrets(const std::filesystem::path& data_folder);
std::vector<std::string> scrub_secrets_in(const json::Json& settings);
// The same, read again only when settings.json has changed since the last call.
std::vector<std::string> cached_scrub_secrets(const std::filesystem::path& data_folder);
// How often cached_scrub_secrets has read settings.json (for tests).
std::uint64_t scrub_secret_reads();

// The first of USER, USERNAME and LOGNAME that is set and valid UTF-8; empty when none is.
std::string current_user_name();

std::string scrub_report_text(std::string_view text, const ScrubInputs& inputs);

// The lines of a stack worth sending: trimmed lines that begin with "at " or look like a page
// frame (function@address:line:column).
std::vector<std::string> keep_stack_frame_lines(std::string_view stack);

// One scrubbed line of at most 600 characters for a tool's or reader's failure text; for the
// poll log and the pages. The stored values come from the reporter's data folder.
std::string scrub_cli_error(std::string_view text);
// The same with the inputs given (maskNumbers is used as given).
std::string scrub_cli_text(std::string_view text, const ScrubInputs& inputs);

}  // namespace aviary::errreport
