#include "errreport/panic.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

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

// "/usr/lib/x86_64-linux-gnu/libstdc++.so.6(_ZSt9terminatev+0xc) [0x7f...]" as
// "at std::terminate()+0xc (libstdc++.so.6)"; the load address says nothing across runs.
std::string frame_line(std::string_view symbol) {
  const auto open = symbol.find('(');
  const auto close = symbol.find(')', open == std::string_view::npos ? 0 : open);
  std::string_view file = symbol.substr(0, open);
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string where;
  if (open != std::string_view::npos && close != std::string_view::npos) {
    std::string_view inside = symbol.substr(open + 1, close - open - 1);
    const auto plus = inside.rfind('+');
    std::string name(inside.substr(0, plus));
    if (!name.empty()) {
      int status = -1;
      char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled != nullptr) name = demangled;
      std::free(demangled);
    }
    where = name + std::string(plus == std::string_view::npos ? "" : inside.substr(plus));
  }
  return "at " + where + " (" + std::string(file) + ")";
}

[[noreturn]] void on_terminate() {
  try {
    PanicInfo info{"panic", std::nullopt, {}};
    if (auto failure = std::current_exception()) info = panic_info_of(failure);
    // An uncaught exception reaches here before any unwinding: the stack is the thrower's.
    info.stack = native_stack_text();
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

std::string native_stack_text() {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, n);
  if (symbols == nullptr) return {};
  std::string text;
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    if (!text.empty()) text += '\n';
    text += frame_line(symbols[i]);
  }
  std::free(symbols);
  return text;
}

void panic(const std::string& message, PanicPlace place) { throw Panic(message, place); }

PanicInfo panic_info_of(std::exception_ptr failure) {
  PanicInfo info{"panic", std::nullopt, {}};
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
                            info.place ? stack_line(*info.place) : info.stack);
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
