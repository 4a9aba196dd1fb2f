// tar's listing of an update package on arbitrary bytes: the reader and the check never crash,
// and a package the check accepts holds only names inside its top folder and at most the cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "update/package_archive.h"

using namespace aviary;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kTop = "brimwick-aviary-1.0.1";
  constexpr std::uint64_t kCap = 1 << 20;
  auto entries =
      update::read_tar_listing(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) {
    check(!entries.error().empty());
    return 0;
  }
  if (!update::check_package_entries(*entries, kTop, kCap)) return 0;
  std::uint64_t total = 0;
  for (const auto& e : *entries) {
    check(e.path == kTop || e.path.rfind(std::string(kTop) + "/", 0) == 0);
    check(e.path.find("/../") == std::string::npos && e.path.find("/./") == std::string::npos);
    if (e.type == update::EntryType::symlink)
      check(!e.link_target.empty() && e.link_target[0] != '/');
    if (e.type == update::EntryType::file) total += e.size;
  }
  check(total <= kCap);
  return 0;
}
