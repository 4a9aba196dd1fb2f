#include "errreport/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "errreport/recorder.h"
#include "runtime/runtime.h"

namespace aviary::errreport {

namespace {

// Set while this thread files a panic report: a panic inside that filing returns at once.
thread_local bool t_in_panic_report = false;

std::atomic<std::terminate_handler> g_previous{nullptr};

std::string stack_line(const PanicPlace& p) {
  return "at " + std::string(p.file) + ":" + std::to_string(p.line) + ":" +
         std::to_string(p.column);
}

std::string where_of_this_thread() {
  std::string name = rt::current_thread_name();
  return name.empty() ? "unnamed" : name;
}

[[noreturn]] void on_terminate() {
  try {
    PanicInfo info{"panic", std::nullopt};
    if (auto failure = std::current_exception()) info = panic_info_of(failure);
    report_panic(info);
  } catch (...) {
    // The previous handler must run whatever happened here.
  }
  if (auto previous = g_previous.load()) previous();
  std::abort();
}

// A failure that escaped a task or a named thread: what an uncaught one would have printed, so
// that it is not lost from the terminal, then the report.
void on_escaped_failure(std::exception_ptr failure) noexcept {
  try {
    PanicInfo info = panic_info_of(failure);
    std::fprintf(stderr, "brimwick-aviary: thread '%s' panicked: %s\n",
                 where_of_this_thread().c_str(), info.message.c_str());
    report_panic(info);
  } catch (...) {
    // Filing fails silently.
  }
}

}  // namespace

void panic(const std::string& message, PanicPlace place) { throw Panic(message, place); }

PanicInfo panic_info_of(std::exception_ptr failure) {
  PanicInfo info{"panic", std::nullopt};
  if (!failure) return info;
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    info.message = p.what();
    info.place = p.place();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (const std::string& s) {
    info.message = s;
  } catch (const char* s) {
    if (s != nullptr) info.message = s;
  } catch (...) {
    // Not text: the message stays "panic".
  }
  return info;
}

void report_panic(const PanicInfo& info) {
  try {
    if (t_in_panic_report || filing_on_this_thread()) return;
    t_in_panic_report = true;
    // A sender's own failure must not cause another report; the flag stays set on that thread.
    if (rt::current_thread_name() == "errreport") return;
    const std::string where = where_of_this_thread();
    const ReporterState s = reporter_snapshot();
    auto folder = filing_folder(s);
    if (!folder) {
      t_in_panic_report = false;
      return;
    }
    FilingOptions o = filing_options_for(s, *folder);
    o.where = where;
    o.filter_expected = false;  // a panic message is never an expected state
    o.write_pending = true;
    (void)file_error_report(o, "panic", info.message,
                            info.place ? stack_line(*info.place) : std::string());
  } catch (...) {
    // Filing fails silently.
  }
  if (rt::current_thread_name() != "errreport") t_in_panic_report = false;
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous.store(std::set_terminate(on_terminate));
    rt::set_escaped_failure_hook(on_escaped_failure);
  });
}

}  // namespace aviary::errreport
