// The Antigravity language server's two answers on arbitrary bytes, cut at the first NUL into the
// user status and the quota summary: they are read and joined as the reader joins them, and the
// joined answer always converts into a reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/gauges.h"
#include "fuzz_support.h"
#include "providers/antigravity.h"
#include "util/json_read.h"

using namespace aviary;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [status_text, quota_text] =
      fuzz::cut_at_nul(std::string_view(reinterpret_cast<const char*>(data), size));
  auto status = json::parse(status_text);
  auto quota = json::parse(quota_text);
  if (!status || !quota) return 0;  // the reader's "invalid JSON": no answer
  const json::Json joined = providers::join_antigravity_answers(std::move(*status), *quota);
  check(joined.is_object() && joined.contains("quotaSummary"));
  auto stored = json::parse(json::write(joined));
  check(stored.ok() && stored->is_object());
  (void)engine::payload_to_gauges("a", 1'773'482'400'000.0, *stored);
  return 0;
}
