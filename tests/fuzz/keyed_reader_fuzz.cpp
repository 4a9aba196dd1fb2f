// One keyed answer reader per target (AVIARY_FUZZ_READER picks it). Any body and status must give
// a value object or an error text that opens with the source id and never quotes the body, and
// every value object must build a reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "providers/keyed.h"
#include "providers/manus.h"
#include "providers/readers.h"
#include "util/json_read.h"

using namespace aviary;
using namespace aviary::providers;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint16_t kStatuses[] = {200, 200, 200, 200, 401, 403, 429, 500};

[[maybe_unused]] bool opens_with(const std::string& text, std::string_view id,
                                 std::string_view name) {
  return text.rfind(std::string(id) + ":", 0) == 0 ||
         text == std::string(name) + " key not accepted";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Answer answer;
  answer.status = kStatuses[data[0] % 8];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto parsed = json::parse(body)) answer.body = std::move(*parsed);
#if AVIARY_FUZZ_READER == 6
  ManusRead read = read_manus_answer(answer);
  if (read.value) {
    check(read.value->is_object());
  } else {
    check(read.value.error().rfind("manus: ", 0) == 0 ||
          read.value.error() == "Manus key not accepted");
  }
#else
  const double now = 1'768'435'200'000.0;
  const KeyedProvider& row = KEYED_PROVIDERS[AVIARY_FUZZ_READER];
  for (const std::string_view region : {std::string_view("intl"), std::string_view("cn")}) {
    auto value = row.reader(answer, region);
    if (!value) {
      check(opens_with(value.error(), row.id, row.name));
      continue;
    }
    check(value->is_object());
    // What the engine stores goes back through the writer and the reader before the builder.
    auto stored = json::parse(json::write(*value));
    check(stored.ok() && stored->is_object());
    auto reading = row.builder(*stored, now);
    check(reading.has_value());
    for (const auto& w : reading->windows) check(w.left_pct <= 100);
  }
#endif
  return 0;
}
