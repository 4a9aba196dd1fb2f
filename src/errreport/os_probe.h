#pragma once

#include <string>
#include <string_view>

// What the reports' "os" and "arch" fields say about the machine.
namespace aviary::errreport {

// The os text until the start-up probe has run, and when it learns nothing.
inline constexpr const char* kOsName = "linux";

// "linux <version>" from the first three-part version number in the kernel release text
// ("6.1.0-18-amd64" gives "linux 6.1.0"); "linux" when there is none. The local part of a
// release is left out: custom kernels may carry a machine or user name there.
std::string os_text_from_release(std::string_view release);

// The os text of the running kernel (uname).
std::string probe_os_text();

// The machine's architecture as uname names it (x86_64, aarch64, ...), at most 16 characters.
std::string machine_arch();

}  // namespace aviary::errreport
