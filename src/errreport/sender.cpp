/*
 * Uploads error reports with libcurl on detached threads and sets the reporter up at process
 * start. start_error_reporting fills the shared state under its lock and launches the init thread,
 * which replaces the os text with the probed one and hands a report left on disk to
 * start_report_sender. A sender's endpoint is read before its thread starts; the thread posts the
 * body once and touches the pending file only after a 2xx answer. An atomic counter tracks the
 * senders, as nothing joins them.
 */
#include "errreport/sender.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "errreport/os_probe.h"
#include "errreport/recorder.h"
#include "runtime/identity.h"
#include "runtime/runtime.h"
#include "util/json_read.h"
#include "util/text.h"

#ifndef AVIARY_REPORT_HOST
#error "AVIARY_REPORT_HOST must name the error-report host"
#endif

namespace aviary::errreport {

namespace fs = std::filesystem;

namespace {

constexpr long kTimeoutMs = 5000;
constexpr std::size_t kKeptAnswerBytes = 4096;  // only the first 200 characters are used
constexpr std::size_t kAnswerInError = 200;

// Allocated once and never destroyed, so a detached thread still running at exit can lock it.
std::mutex& endpoint_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& endpoint_override() {
  static auto* s = new std::string;
  return *s;
}

std::atomic<std::size_t> g_running{0};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver the answer in several pieces. The full n is returned even when bytes are
// dropped, as another count would make the transfer fail: with 4000 bytes kept and 1000 arriving,
// 96 are added and 1000 returned.
std::size_t keep_answer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (answer->size() < kKeptAnswerBytes) {
    answer->append(data, std::min(n, kKeptAnswerBytes - answer->size()));
  }
  return n;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Counts a sender thread for its whole life, also when its body fails.
struct RunningSender {
  RunningSender() { ++g_running; }
  ~RunningSender() { --g_running; }
  // A copy would lower the count a second time without having raised it; from 1 it would pass 0
  // and wrap round.
  RunningSender(const RunningSender&) = delete;
  RunningSender& operator=(const RunningSender&) = delete;
};

}  // namespace

std::string default_report_endpoint() {
  return std::string("https://") + AVIARY_REPORT_HOST + kIngestPath;
}

std::string report_endpoint() {
  std::lock_guard lock(endpoint_mutex());
  const std::string& set = endpoint_override();
  return set.empty() ? default_report_endpoint() : set;
}

// An empty url brings the default back.
void set_report_endpoint(std::string url) {
  std::lock_guard lock(endpoint_mutex());
  endpoint_override() = std::move(url);
}

Result<void> upload_error_report(std::string_view body, const std::string& endpoint) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return err("could not create the HTTP client");
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // Only Content-Type is sent: curl's default Accept and "Expect: 100-continue" are dropped.
  for (const char* line : {"Content-Type: application/json", "Accept:", "Expect:"}) {
    // Append returns the list's head, which from the second line on is the pointer already owned;
    // a reset without the release would free the list just extended. On null the old list is still
    // owned and gets freed.
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (next == nullptr) return err("could not create the HTTP client");
    (void)headers.release();
    headers.reset(next);
  }
  std::string answer;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  // The chain stops at the first option refused. libcurl keeps a pointer to the body instead of a
  // copy, so the body must live until the transfer ends; its size is given because a string_view
  // need not end in NUL.
  bool set = curl_easy_setopt(c, CURLOPT_URL, endpoint.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body.size())) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMs) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_answer) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer) == CURLE_OK;
  if (!set) return err("could not set up the HTTP client");

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return err(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc));
  }
  long status = 0;
  (void)curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status <= 299) return {};
  // Decoded before the cut, so the limit counts characters: 200 take at most 800 bytes, and a
  // character split at byte 4096 lies beyond them.
  std::string shown(text::cut_scalars(text::decode_utf8_lossy(answer), kAnswerInError));
  return err("HTTP " + std::to_string(status) + ": " + shown);
}

bool start_report_sender(std::string body, std::optional<fs::path> pending_path) {
  std::string endpoint = report_endpoint();
  // Counted before the thread exists, so a caller told true finds its sender in the count until it
  // ends. If the start throws, releasing this pointer takes the count back.
  auto running = std::make_shared<RunningSender>();
  try {
    std::thread t = rt::start_named_thread(
        "errreport", [running, body = std::move(body), pending_path = std::move(pending_path),
                      endpoint = std::move(endpoint)]() mutable {
          try {
            auto sent = upload_error_report(body, endpoint);
            if (sent && pending_path) remove_pending_if_holds(*pending_path, body);
          } catch (...) {
            // Silent: a sender's failure never becomes a report.
          }
          running.reset();
        });
    t.detach();
    return true;
  } catch (...) {
    return false;
  }
}

std::size_t running_senders() { return g_running.load(); }

void errreport_init_thread(const fs::path& data_folder) {
  std::string os = probe_os_text();
  {
    auto state = errreport_lock();
    state->os = std::move(os);
  }
  if (data_folder.empty()) return;
  auto text = take_pending(data_folder / kPendingFileName);
  if (!text) return;
  if (!error_reports_enabled(data_folder)) return;
  if (!json::parse(*text)) return;
  (void)start_report_sender(std::move(*text), std::nullopt);
}

void start_error_reporting(const fs::path& data_folder) {
  // Once per process: a second start would reset the probed os text and probe it again.
  static std::atomic<bool> started{false};
  // exchange hands back the old value, so of two simultaneous callers just one sees false and goes
  // on.
  if (started.exchange(true)) return;
  {
    // Filled before the thread starts; the other way round, kOsName could overwrite the probed
    // text.
    auto state = errreport_lock();
    state->version = identity::kVersion;
    state->os = kOsName;
    state->arch = machine_arch();
    state->data_folder = data_folder;
  }
  try {
    rt::start_named_thread("errreport-init", [data_folder] {
      errreport_init_thread(data_folder);
    }).detach();
  } catch (...) {
    // Without the probe, reports keep the plain os text; a pending report waits for the next run.
  }
}

}  // namespace aviary::errreport
