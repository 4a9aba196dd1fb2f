#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

// Reports leave one at a time, each on a short-lived thread of its own, so that no caller waits
// for the network and a hanging upload holds nothing up.
namespace aviary::errreport {

inline constexpr const char* kIngestPath = "/functions/v1/apperr-ingest";

// https://<build-time report host>/functions/v1/apperr-ingest.
std::string default_report_endpoint();
// Where reports go: the default unless set otherwise (tests point it at a loopback server).
std::string report_endpoint();
void set_report_endpoint(std::string url);

// One POST of the report text; success on any 2xx. At most 5 s to connect and 5 s in all.
Result<void> upload_error_report(std::string_view body, const std::string& endpoint);

// Starts one "errreport" thread that uploads `body` to report_endpoint() and, on success, deletes
// the pending file when it still holds this report. False when the thread could not be started.
bool start_report_sender(std::string body, std::optional<std::filesystem::path> pending_path);

// Sender threads still running; for orderly waits in tests and at exit.
std::size_t running_senders();

// The body of the "errreport-init" thread: refines the reports' os text, then sends the report
// that the previous run left pending (once, unscrubbed again, outside the daily limit).
void errreport_init_thread(const std::filesystem::path& data_folder);

// Start-up's part, once per process (later calls do nothing): fills ReporterState (version, os,
// arch, data folder), then starts the "errreport-init" thread, which nothing joins.
void start_error_reporting(const std::filesystem::path& data_folder);

}  // namespace aviary::errreport
