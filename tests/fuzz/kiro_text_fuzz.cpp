// The Kiro usage text on arbitrary bytes, split into standard output and error output at the
// first NUL: the reader never crashes, and an answer always holds exactly the nine keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers/kiro.h"

using namespace aviary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto cut = bytes.find('\0');
  const std::string_view out = bytes.substr(0, cut);
  const std::string_view err =
      cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
  auto answer = providers::read_kiro_output(out, err, 1773482400000);
  if (answer) {
    if (!answer->is_object() || answer->size() != 9) std::abort();
    (void)json::write(*answer);
  } else if (!answer.error().starts_with("kiro: ")) {
    std::abort();
  }
  return 0;
}
