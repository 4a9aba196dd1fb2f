// The starter's autostart-slot.json on arbitrary bytes: the claim never crashes, and once it has
// claimed a slot, a second claim of the same slot at once is refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "wake/slot_file.h"

using namespace aviary;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::put_data_file(wake::kSlotFile, data, size);
  const auto& dir = fuzz::scratch_data();
  constexpr std::int64_t kNow = 1'798'700'000'000;
  constexpr std::string_view kKey = "daily:2026-12-31";
  const auto first = wake::claim_autostart_slot(dir, kKey, kNow);
  if (first.granted && !first.unrecorded) {
    check(!wake::claim_autostart_slot(dir, kKey, kNow + 1).granted);
  }
  return 0;
}
