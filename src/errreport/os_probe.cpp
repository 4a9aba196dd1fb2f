/*
 * Turns uname's release and machine strings into the short os and architecture texts of a report,
 * with a fixed fallback on each failing path so that neither text is ever empty.
 */
#include "errreport/os_probe.h"

#include <sys/utsname.h>

#include "errreport/recorder.h"
#include "util/regex.h"
#include "util/text.h"

namespace aviary::errreport {

namespace {

// Used only when uname cannot say.
constexpr const char* kBuildArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

constinit const regex::Fixed kVersionNumber{R"re(\d+\.\d+\.\d+)re"};

}  // namespace

std::string os_text_from_release(std::string_view release) {
  const auto& re = kVersionNumber.get();
  if (!re) return kOsName;
  const std::string decoded = text::decode_utf8_lossy(release);
  auto found = regex::find(*re, decoded);
  // The first test covers a search that could not finish, the second a release without a
  // three-part number: "6.1-custom" gives plain "linux".
  if (!found || !found->has_value()) return kOsName;
  std::string version = clean_report_label((*found)->group(0), 24);
  if (version.empty()) return kOsName;
  return std::string(kOsName) + " " + version;
}

std::string probe_os_text() {
  utsname u{};
  if (::uname(&u) != 0) return kOsName;
  return os_text_from_release(u.release);
}

std::string machine_arch() {
  utsname u{};
  if (::uname(&u) == 0) {
    // A machine text with no character that the label keeps comes back empty and falls through to
    // the build-time name.
    std::string arch = clean_report_label(u.machine, 16);
    if (!arch.empty()) return arch;
  }
  return kBuildArch;
}

}  // namespace aviary::errreport
