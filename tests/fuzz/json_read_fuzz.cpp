// Whatever the strict reader accepts must survive write() and a second strict read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/json_read.h"
#include "util/json_write.h"

using namespace aviary;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto lenient = json::parse(text);
  const auto strict = json::parse_strict(text);
  check(!strict.ok() || lenient.ok());  // strict only adds rules
  if (!strict.ok()) {
    check(!strict.error().empty());
    return 0;
  }
  check(*lenient == *strict);

  const std::string written = json::write(*strict);
  const auto again = json::parse_strict(written);
  check(again.ok());
  check(*again == *strict);
  check(json::write(*again) == written);  // the written form is a fixed point

  const json::OrderedJson ordered = json::OrderedJson::parse(written);
  check(json::write(ordered) == written);  // sorted keys stay sorted through insertion order
  return 0;
}
