// The Grok billing result and error answers on arbitrary JSON: the readers never crash, a used
// percentage stays within 0 to 100, and the texts keep their fixed openings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers/grok.h"
#include "util/json_read.h"

using namespace aviary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  auto answer = providers::read_grok_billing(*doc);
  if (answer) {
    const json::Json& used = (*answer)["usedPercent"];
    if (!used.is_null() && !(used.get<double>() >= 0 && used.get<double>() <= 100)) std::abort();
    (void)json::write(*answer);
  } else if (!answer.error().starts_with("grok: format changed, fields ")) {
    std::abort();
  }
  if (!providers::grok_error_text(*doc).starts_with("grok: ")) std::abort();
  return 0;
}
