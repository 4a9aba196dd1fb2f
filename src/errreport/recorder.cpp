/*
 * Turns a failure into one scrubbed JSON report and hands it to a sender. note_error copies the
 * shared state, builds the options and calls file_error_report, which panic reports use directly.
 * The filing filters, scrubs and builds the whole report before it takes the filing mutex; only
 * the duplicate check, the daily count and the pending file need that lock, and the sender starts
 * after it is released. The reporter state has a mutex of its own, which is released before a
 * filing begins. Two thread-local marks let a thread detect that it is already filing or holds the
 * state lock, so it never waits for itself.
 */
#include "errreport/recorder.h"

#include <cstdint>
#include <limits>
#include <unordered_set>

#include "errreport/scrub.h"
#include "errreport/sender.h"
#include "platform/data_folder.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/time.h"

namespace aviary::errreport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProduct = "brimwick-aviary";

// Searched anywhere in the message, in any letter case, so a single word such as "network" is
// enough to drop a report. The closing \b belongs to the os error branch alone: "os error 4"
// matches, "os error 42" does not.
constinit const regex::Fixed kExpectedState{
    "(?i)not installed|not running|not signed in|not logged in|authentication required|log ?in "
    "required|sign ?in required|unauthori[sz]ed|timed? ?out|timeout|connect failed|could not "
    "reach|error sending request|error trying to connect|failed to fetch|network|dns "
    "error|failed to lookup address|getaddrinfo|nodename nor servname|offline|connection "
    "(?:refused|reset|closed|aborted)|broken pipe|unreachable|no route to "
    "host|ntfy|cancell?ed|codex "
    "closed|usage limit|rate limit|limit reached|out of credits|fallback platforms .* were found "
    "in "
    "the response|was not found in the response .platforms. object|os error "
    "(?:4|32|50|51|54|60|61|64|65|10050|10051|10053|10054|10060|10061|10065|11001|11004)\\b"};
constinit const regex::Fixed kDigits{"\\d+"};

// Process-wide records are allocated once and never freed, so that a report filed while the
// process exits (a panic in a late thread) never meets a destroyed object.
std::mutex& state_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
ReporterState& state() {
  static auto* s = new ReporterState;
  return *s;
}

// One lock over the whole filing decision (duplicate check, daily count, pending file), so that
// concurrent filings can neither both pass the duplicate check nor read the same count.
std::mutex& filing_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_set<std::string>& seen_reports() {
  static auto* s = new std::unordered_set<std::string>;
  return *s;
}

// Both marks are per thread because the mutexes are not recursive: a thread that asked again for
// one it holds would block on itself, while other threads may simply wait their turn.
thread_local bool t_filing = false;
thread_local int t_reporter_locks = 0;

// Clears the mark on every way out, exceptions included. The destructor sets false without
// restoring an earlier value, so an instance may only be made where t_filing has just been found
// false.
struct FilingFlag {
  FilingFlag() { t_filing = true; }
  ~FilingFlag() { t_filing = false; }
  FilingFlag(const FilingFlag&) = delete;
  FilingFlag& operator=(const FilingFlag&) = delete;
};

// A pattern that is unavailable or a search that fails counts as "not expected": the failure is
// then reported rather than dropped.
bool is_expected_state(std::string_view message) {
  const auto& re = kExpectedState.get();
  if (!re) return false;
  auto hit = regex::search(*re, message);
  return hit && *hit;
}

std::string digits_to_hash(const std::string& message) {
  const auto& re = kDigits.get();
  if (!re) return message;
  auto out = regex::replace(*re, message, "#");
  return out ? std::move(*out) : message;
}

// Today's count from error-reports.json; 0 for anything that is not today's valid record.
std::uint32_t todays_count(const fs::path& file, const std::string& today) {
  auto bytes = files::read_all(file);
  if (!bytes) return 0;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->is_object()) return 0;
  auto day = doc->find("day");
  if (day == doc->end() || !day->is_string() || day->get_ref<const std::string&>() != today) {
    return 0;
  }
  auto count = doc->find("count");
  if (count == doc->end()) return 0;
  // Anything outside 0 to the 32-bit maximum counts as 0, as do fractions and text. The range test
  // comes before the cast, which would otherwise wrap a large number into a small one.
  if (count->is_number_unsigned()) {
    auto n = count->get<std::uint64_t>();
    return n <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(n) : 0;
  }
  if (count->is_number_integer()) {
    auto n = count->get<std::int64_t>();
    return n >= 0 && n <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(n)
                                                                    : 0;
  }
  return 0;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

FilingOutcome file_report(const FilingOptions& o, std::string_view kind, std::string_view message,
                          std::string_view stack) {
  // Tested on the raw message, before numbers are masked, since the pattern looks for specific os
  // error numbers.
  if (o.filter_expected && is_expected_state(message)) return FilingOutcome::filtered;

  const json::Json settings = platform::read_settings(o.data_folder);
  // Leaving here means that with reports switched off neither the count nor the pending file is
  // touched.
  if (!error_reports_enabled_in(settings)) return FilingOutcome::disabled;

  ScrubInputs inputs;
  inputs.stored_values = scrub_secrets_in(settings);
  inputs.home = platform::home_dir().value_or("");
  inputs.user_name = current_user_name();

  const std::string decoded = text::decode_utf8_lossy(message);
  inputs.mask_numbers = true;
  // Scrubbing comes before the cut. The other way round, a secret split at the limit could leave a
  // piece that no longer matches its rule.
  std::string report_message =
      cut_report_text(scrub_report_text(text::trim_white_space(decoded), inputs), 500);
  if (report_message.empty()) report_message = "(no message)";

  std::string report_stack;
  const std::string frames = join_lines(keep_stack_frame_lines(stack));
  if (!frames.empty()) {
    // Frames keep their numbers: with masking on, "at app.js:12:5" would turn into "at app.js:<n>"
    // and lose its place.
    inputs.mask_numbers = false;
    report_stack = cut_report_text(scrub_report_text(frames, inputs), 4000);
  }

  json::Json context = json::Json::object();
  context["edition"] = "direct";
  if (o.where) {
    std::string where = clean_report_label(*o.where, 40);
    if (!where.empty()) context["where"] = where;
  }
  std::string report_kind = clean_report_label(kind, 40);
  if (report_kind.empty()) report_kind = "unknown";

  json::Json report = json::Json::object();
  report["arch"] = cut_report_text(o.arch, 16);
  report["context"] = std::move(context);
  report["kind"] = report_kind;
  report["lang"] = cut_report_text(o.lang, 16);
  report["message"] = report_message;
  report["os"] = cut_report_text(o.os, 60);
  report["product"] = kProduct;
  report["stack"] = report_stack;
  report["version"] = cut_report_text(o.version, 30);

  // Kind, message and first frame decide what counts as the same failure. Digits become "#", so
  // "status 500" and "status 503" with the same kind and first frame share a key and only the
  // first is filed in this run.
  const std::string key = report_kind + "|" + digits_to_hash(report_message) + "|" +
                          report_stack.substr(0, report_stack.find('\n'));
  const std::string body = json::write(report);
  std::optional<fs::path> pending;
  {
    // The braces end the lock before the sender is started; remove_pending_if_holds takes the same
    // mutex.
    std::lock_guard lock(filing_mutex());
    // Checked before the count, so a repeated failure uses up none of the day's reports.
    if (seen_reports().contains(key)) return FilingOutcome::duplicate;
    const fs::path quota = o.data_folder / kQuotaFileName;
    const std::uint32_t count = todays_count(quota, o.today);
    // With 19 on record this filing passes and writes 20; the next one reads 20 and stops. A
    // record of another day reads as 0, which restarts the count.
    if (count >= kDailyReportLimit) return FilingOutcome::over_daily_limit;
    json::Json next = json::Json::object();
    next["count"] = count + 1;
    next["day"] = o.today;
    (void)files::replace_atomically(quota, json::write(next));
    // Entered only after the limit check: a report turned away by the limit is not marked as seen
    // and can still be filed on a later day.
    seen_reports().insert(key);
    if (o.write_pending) {
      pending = o.data_folder / kPendingFileName;
      (void)files::replace_atomically(*pending, body);
    }
  }
  return start_report_sender(body, pending) ? FilingOutcome::handed_to_sender
                                            : FilingOutcome::sender_not_started;
}

}  // namespace

// Members initialise in declaration order, so the mutex is held before the count rises. On
// destruction the body lowers the count first, and hold_ releases the mutex afterwards.
ReporterLock::ReporterLock() : hold_(state_mutex()), state_(&state()) { ++t_reporter_locks; }
ReporterLock::~ReporterLock() { --t_reporter_locks; }

ReporterState reporter_snapshot() {
  auto lock = errreport_lock();
  return *lock;
}

std::optional<fs::path> filing_folder(const ReporterState& s) {
  if (!s.data_folder || s.data_folder->empty()) return std::nullopt;
  return s.data_folder;
}

FilingOutcome file_error_report(const FilingOptions& options, std::string_view kind,
                                std::string_view message, std::string_view stack) {
  // A failure raised inside filing is never filed again (and would wait on its own lock).
  if (t_filing) return FilingOutcome::filtered;
  // Made only after the test above, as the flag's destructor would end an outer filing's mark.
  FilingFlag flag;
  try {
    return file_report(options, kind, message, stack);
  } catch (...) {
    return FilingOutcome::sender_not_started;  // the report is lost, silently
  }
}

FilingOptions filing_options_for(const ReporterState& state, std::filesystem::path data_folder) {
  FilingOptions o;
  o.version = state.version;
  o.os = state.os;
  o.arch = state.arch;
  o.lang = state.lang;
  // The day is fixed here, so a filing that runs past midnight UTC still counts towards the day it
  // began.
  o.today = today_date_text();
  o.data_folder = std::move(data_folder);
  return o;
}

void note_error(std::string_view kind, std::string_view message, std::string_view stack,
                std::optional<std::string> where) {
  try {
    // Called while this thread holds errreport_lock, the copy below would wait forever.
    if (t_reporter_locks > 0) return;
    // Works on a copy, so the state lock is free again before any file is read or written.
    const ReporterState s = reporter_snapshot();
    auto folder = filing_folder(s);
    if (!folder) return;
    FilingOptions o = filing_options_for(s, *folder);
    o.where = std::move(where);
    o.filter_expected = true;
    o.write_pending = false;
    (void)file_error_report(o, kind, message, stack);
  } catch (...) {
    // Reporting never fails towards its caller.
  }
}

// Reports stay on for anything but a real false: settings that are no object, a missing key, or
// the text "false" all leave them enabled.
bool error_reports_enabled_in(const json::Json& settings) {
  if (!settings.is_object()) return true;
  auto it = settings.find("errorReports");
  return !(it != settings.end() && it->is_boolean() && !it->get<bool>());
}

bool error_reports_enabled(const fs::path& data_folder) {
  return error_reports_enabled_in(platform::read_settings(data_folder));
}

std::string today_date_text() { return timeutil::utc_day_key(timeutil::unix_millis()); }

std::string cut_report_text(std::string_view text_in, std::size_t limit) {
  return text::cut_with_ellipsis(text_in, limit);
}

// Works byte by byte and drops what it does not keep, including every byte of a non-ASCII
// character: "my thread #2" gives "mythread2". The limit counts kept characters only, and the
// result may be empty, which callers must handle.
std::string clean_report_label(std::string_view text_in, std::size_t limit) {
  std::string out;
  for (char c : text_in) {
    if (out.size() >= limit) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == ':' || c == '_';
    if (keep) out += c;
  }
  return out;
}

bool filing_on_this_thread() { return t_filing || t_reporter_locks > 0; }

void remove_pending_if_holds(const fs::path& pending, std::string_view body) {
  std::lock_guard lock(filing_mutex());
  auto bytes = files::read_all(pending);
  // Compares the whole content, because a later panic may have replaced the file with its own
  // report, which must stay.
  if (!bytes || *bytes != body) return;
  std::error_code ec;
  fs::remove(pending, ec);
}

std::optional<std::string> take_pending(const fs::path& pending) {
  std::lock_guard lock(filing_mutex());
  auto bytes = files::read_all(pending);
  if (!bytes) return std::nullopt;
  // Read and removal share one hold of the lock, so no filing can write a new report between them
  // and have it deleted unread. A failed removal is ignored and the text is still returned.
  std::error_code ec;
  fs::remove(pending, ec);
  return std::move(*bytes);
}

}  // namespace aviary::errreport
