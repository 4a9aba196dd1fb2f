// The Claude Code usage answer on arbitrary bytes: the reader never crashes, and a good answer is
// an object with only the three window keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers/claude_usage.h"

using namespace aviary;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kNow = 1773133200000;
  const json::Json lines = providers::parse_claude_usage_text(bytes, kNow, "UTC");
  check(lines.is_object());
  for (const auto& [key, value] : lines.items()) {
    check(key == "fiveHour" || key == "sevenDay" || key == "models");
    check(key == "models" ? value.is_array() : value.is_object());
  }
  (void)json::write(lines);
  (void)providers::claude_lowest_left_pct(lines);

  auto answer = providers::read_claude_usage_output(bytes, size, 0, kNow, "UTC");
  if (answer) check(answer->is_object() && !answer->empty());

  // The reset text alone, as the usage line hands it over.
  (void)providers::claude_reset_time(bytes, kNow, "UTC");
  return 0;
}
