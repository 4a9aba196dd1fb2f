// The starter's autostart-state.json on arbitrary bytes: the decoder and the file reader never
// crash, and a state that decodes comes back the same through the writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "wake/autostart_files.h"

using namespace aviary;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::put_data_file(wake::kStateFile, data, size);
  const auto& dir = fuzz::scratch_data();
  const wake::AutoStartState read = wake::read_autostart_state(dir);
  auto decoded = wake::decode_autostart_state(bytes);
  if (!decoded) {
    check(!decoded.error().empty());
    check(read == wake::AutoStartState{});
    return 0;
  }
  check(read == *decoded);
  const std::string written = wake::autostart_state_text(*decoded);
  auto again = wake::decode_autostart_state(written);
  check(again.ok() && *again == *decoded);
  check(wake::autostart_state_text(*again) == written);
  return 0;
}
