#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_write.h"

// The one error recorder: every failure path calls note_error, which drops expected states,
// honours the user's opt-out, scrubs, files each distinct failure once per run and at most
// kDailyReportLimit per UTC day, and hands the report to a short-lived sender thread.
namespace aviary::errreport {

inline constexpr std::size_t kDailyReportLimit = 20;
inline constexpr const char* kQuotaFileName = "error-reports.json";
inline constexpr const char* kPendingFileName = "error-report-pending.json";

// What start-up and the page language fill in; copied for every filing.
struct ReporterState {
  std::string version;
  std::string os;
  std::string arch;
  std::string lang;
  std::optional<std::filesystem::path> data_folder;  // none: nothing is filed
};

// Exclusive access to the process's ReporterState for the holder's scope. Hold it only to copy or
// change fields, never across file access or filing.
class ReporterLock {
 public:
  ReporterLock();
  ~ReporterLock();
  ReporterLock(const ReporterLock&) = delete;
  ReporterLock& operator=(const ReporterLock&) = delete;
  ReporterState* operator->() { return state_; }
  ReporterState& operator*() { return *state_; }

 private:
  std::unique_lock<std::mutex> hold_;
  ReporterState* state_;
};

inline ReporterLock errreport_lock() { return ReporterLock(); }

// A copy of the state taken under the lock.
ReporterState reporter_snapshot();

// The data folder to file into: none before start-up has set one, and none for an empty path
// (no home folder), so that report files never land in the current folder.
std::optional<std::filesystem::path> filing_folder(const ReporterState& state);

struct FilingOptions {
  std::string version;
  std::string os;
  std::string arch;
  std::string lang;
  std::string today;  // day key, "%Y-%m-%d" in UTC
  std::filesystem::path data_folder;
  std::optional<std::string> where;
  bool filter_expected = true;
  bool write_pending = false;
};

// The options of a filing now, from the reporter's state; where and the flags are the caller's.
FilingOptions filing_options_for(const ReporterState& state, std::filesystem::path data_folder);

enum class FilingOutcome {
  filtered,
  disabled,
  duplicate,
  over_daily_limit,
  handed_to_sender,
  sender_not_started,
};

// Files one report: never throws, never waits for the network. Filings are serialised, so that
// concurrent callers cannot both pass the duplicate check or read the same daily count.
FilingOutcome file_error_report(const FilingOptions& options, std::string_view kind,
                                std::string_view message, std::string_view stack);

// The entry point for every failure path; any thread. Nothing is filed before start-up has set
// the data folder.
void note_error(std::string_view kind, std::string_view message, std::string_view stack = {},
                std::optional<std::string> where = std::nullopt);

// False only when settings.json is an object whose "errorReports" is the JSON value false.
bool error_reports_enabled(const std::filesystem::path& data_folder);
bool error_reports_enabled_in(const json::Json& settings);

// The current UTC date, "%Y-%m-%d".
std::string today_date_text();

// More than `limit` characters: the first limit - 1 and "…"; otherwise unchanged.
std::string cut_report_text(std::string_view text, std::size_t limit);
// Only ASCII letters, digits, '-', '.', ':' and '_', at most `limit` of them.
std::string clean_report_label(std::string_view text, std::size_t limit);

// Whether this thread is inside file_error_report or holds errreport_lock; a failure raised
// there is not filed (it would be filed again, or wait on a lock its own thread holds).
bool filing_on_this_thread();

// The pending file is shared by every panic report: these take the filing lock, so that a sender
// deletes it only while it still holds its own report, and start-up reads and removes it at once.
void remove_pending_if_holds(const std::filesystem::path& pending, std::string_view body);
std::optional<std::string> take_pending(const std::filesystem::path& pending);

}  // namespace aviary::errreport
