// accounts.json on arbitrary bytes, loaded as the app loads it (the strict reading, else the
// record-by-record recovery and the copy aside): it never crashes, the accounts it keeps are
// valid, and whatever the strict reading accepts comes back the same through the writer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

#include "accounts/accounts_file.h"
#include "fuzz_support.h"

using namespace aviary;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::put_data_file("accounts.json", data, size);
  const auto& dir = fuzz::scratch_data();
  const auto load = accounts::load_accounts(dir);
  check(load.state != accounts::FileState::missing);
  std::set<std::string> ids;
  for (const auto& a : accounts::filter_accounts(load.list)) {
    check(accounts::account_id_is_valid(a.id));
    check(a.id.rfind(std::string(accounts::tool_name(a.tool)) + "-", 0) == 0);
    check(ids.insert(a.id).second);
  }
  if (auto strict = accounts::parse_accounts(bytes)) {
    check(load.state == accounts::FileState::ok);
    const std::string written = accounts::accounts_text(*strict);
    auto again = accounts::parse_accounts(written);
    check(again.ok() && *again == *strict);
    check(accounts::accounts_text(*again) == written);
  }
  return 0;
}
