// The update server's answer on arbitrary bytes (first byte: the status), read against the
// running version: it never crashes, an update it offers is newer and has its address and
// signature, and the version order it relies on is a consistent order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "providers/http.h"
#include "update/updater.h"
#include "update/version.h"

using namespace aviary;
using fuzz::check;

namespace {

constexpr long kStatuses[] = {200, 200, 200, 404, 500, 301};
constexpr std::string_view kRunning = "1.0.0";

// compare_versions against a few fixed versions: reflexive, antisymmetric.
void check_order(std::string_view v) {
  const auto self = update::compare_versions(v, v);
  if (!self) return;
  check(*self == 0);
  for (std::string_view other : {"1.0.0", "1.0.0-rc.1", "1.0.0-rc.10", "1.0.0+build", "0.9.0"}) {
    const auto ab = update::compare_versions(v, other);
    const auto ba = update::compare_versions(other, v);
    check(ab.has_value() && ba.has_value() && *ab == -*ba);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const long status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const update::CheckOutcome out = update::read_release_manifest(status, body, kRunning);
  if (out.failure != update::CheckFailure::none) {
    check(!out.update && !out.text.empty());
    return 0;
  }
  if (!out.update) return 0;
  const auto order = update::compare_versions(out.update->version, kRunning);
  check(order && *order > 0);
  check(!out.update->url.empty() && !out.update->signature.empty());
  check_order(out.update->version);
  (void)http::parse_url(out.update->url);
  return 0;
}
