// phone.json on arbitrary bytes, loaded as the app loads it: it never crashes, and a store it
// reads comes back the same through the writer, whose text is a fixed point.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "phone/phone_store.h"

using namespace aviary;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::put_data_file("phone.json", data, size);
  const auto& dir = fuzz::scratch_data();
  const auto load = phone::load_phone_store(dir);
  check(load.state != phone::StoreFile::missing);
  if (load.state != phone::StoreFile::ok) {
    check(load.store == phone::Stored{});
    return 0;
  }
  const std::string written = phone::phone_store_text(load.store);
  auto again = phone::parse_phone_store(written);
  check(again.ok() && *again == load.store);
  check(phone::phone_store_text(*again) == written);
  return 0;
}
