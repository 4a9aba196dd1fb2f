#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#if __has_include(<source_location>)
#include <source_location>
#endif

// Panics: unrecoverable internal errors, which unwind through their caller and so cannot be
// reported by it. They are filed as reports of kind "panic" that are also kept in the pending
// file, so that one whose upload did not finish is sent at the next start.
namespace aviary::errreport {

// Where a panic was raised, for the report's stack line "at file:line:column".
struct PanicPlace {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;

#if defined(__cpp_lib_source_location)
  static constexpr PanicPlace here(std::source_location l = std::source_location::current()) {
    return {l.file_name(), static_cast<unsigned>(l.line()), static_cast<unsigned>(l.column())};
  }
#else
  static constexpr PanicPlace here(const char* file = __builtin_FILE(),
                                   unsigned line = __builtin_LINE(),
                                   unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#endif
};

// The exception that panic() throws: a message and the place it was raised.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, PanicPlace place)
      : std::runtime_error(message), place_(place) {}
  const PanicPlace& place() const { return place_; }

 private:
  PanicPlace place_;
};

[[noreturn]] void panic(const std::string& message, PanicPlace place = PanicPlace::here());

// What a panic report is made of.
struct PanicInfo {
  std::string message;              // the payload when it is text, else "panic"
  std::optional<PanicPlace> place;  // known for Panic only
  std::string stack;                // frame lines, used when the place is not known
};

// The calling thread's stack as frame lines, "at <function>+<offset> (<file name>)", innermost
// first, without this function's own frame; the names are those the binaries carry.
std::string native_stack_text();

PanicInfo panic_info_of(std::exception_ptr failure);

// Files one panic report from the current thread; never throws. A panic while this thread is
// already filing, and any panic on an "errreport" sender thread, files nothing.
void report_panic(const PanicInfo& info);

// Installs the process's panic hooks once, as the very first step of start-up: the terminate
// handler, keeping the one before it (an exception that escapes everything, or std::terminate,
// is filed first, then the previous handler runs as usual and ends the process), and the
// runtime's escaped-failure hook, which files a failure escaping a spawned task or a named
// thread; that ends only the task or the thread.
void install_panic_hook();

}  // namespace aviary::errreport
