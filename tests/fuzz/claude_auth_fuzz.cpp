// `claude auth status` output on arbitrary bytes: the reader never crashes, and the fields it
// keeps always meet their rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "providers/claude_auth.h"

using namespace aviary;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto auth = providers::parse_claude_auth_status(bytes);
  if (!auth) return 0;
  if (auth->sign_in == providers::ClaudeSignIn::signed_out) {
    check(!auth->email && !auth->plan);
  }
  if (auth->email) {
    check(auth->email->size() < 255);
    check(auth->email->find('@') != std::string::npos);
    check(auth->email->find(' ') == std::string::npos);
  }
  if (auth->plan) check(!auth->plan->empty() && auth->plan->size() <= 40);
  return 0;
}
