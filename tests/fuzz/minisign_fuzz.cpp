// A minisign signature, a public key and the signed file on arbitrary bytes, cut at NULs in that
// order (without a key part, the test key of the fixtures): the check never crashes, and what it
// accepts is the signature's own trusted comment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "update/minisign.h"
#include "util/files.h"

using namespace aviary;
using fuzz::check;

namespace {

const std::string& test_key() {
  static const std::string key = [] {
    auto k = files::read_all(std::string(AVIARY_FIXTURES) + "/update/test.pub");
    check(k.ok());
    return *k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [signature, rest] =
      fuzz::cut_at_nul(std::string_view(reinterpret_cast<const char*>(data), size));
  auto [key, file] = fuzz::cut_at_nul(rest);
  if (key.empty()) key = test_key();
  auto comment = update::verify_minisign(file, signature, key);
  if (!comment) {
    check(!comment.error().empty());
    return 0;
  }
  check(comment->find('\n') == std::string::npos);
  (void)update::comment_field(*comment, "version");
  return 0;
}
