// The JetBrains quota file on arbitrary bytes: the option reader and the reading never crash,
// and an error never carries a value of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers/jetbrains.h"

using namespace aviary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  (void)providers::read_xml_component_options(xml, "quotaInfo");
  auto reading = providers::read_jetbrains_quota_text(xml, 0);
  if (reading) {
    if (!reading->is_object() || reading->size() != 8) std::abort();
    if (!(*reading)["limit"].is_number() || !((*reading)["limit"].get<double>() > 0)) std::abort();
    (void)json::write(*reading);
  } else if (!reading.error().starts_with("jetbrains: unexpected answer, fields ")) {
    std::abort();
  }
  (void)providers::tariff_minutes(xml);
  return 0;
}
