// GitHub's device-code and token answers on arbitrary bytes (first byte: the status), and the
// token record of the keyring: the readers never crash, what they accept keeps its rules, and
// tokens read from an answer come back the same through the record's writer and reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "providers/github.h"
#include "providers/github_sign_in.h"
#include "util/json_read.h"

using namespace aviary;
using fuzz::check;

namespace {

constexpr long kStatuses[] = {200, 200, 200, 400, 401, 404, 422, 500};
constexpr std::int64_t kNow = 1'798'700'000'000;

bool same(const providers::GithubTokens& a, const providers::GithubTokens& b) {
  return a.access_token == b.access_token && a.access_expires_ms == b.access_expires_ms &&
         a.refresh_token == b.refresh_token && a.refresh_expires_ms == b.refresh_expires_ms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const long status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto record = providers::read_github_tokens(bytes)) {
    auto again = providers::read_github_tokens(providers::write_github_tokens(*record));
    check(again && same(*again, *record));
  }
  auto parsed = json::parse(bytes);
  const json::Json body = parsed ? std::move(*parsed) : json::Json(nullptr);

  if (auto device = providers::read_device_code_answer(status, body)) {
    check(status == 200);
    check(device->user_code.size() >= 4 && device->user_code.size() <= 16);
    check(!device->device_code.empty() && device->device_code.size() <= 100);
    check(device->expires_in >= 60 && device->expires_in <= 1800);
    check(device->interval >= 5 && device->interval <= 60);
  } else {
    check(device.error().rfind("github: ", 0) == 0);
  }
  if (auto code = providers::read_oauth_error(body)) check(!code->empty() && code->size() <= 40);
  const std::int64_t slowed = providers::slowed_interval(5, body);
  check(slowed >= 10 && slowed <= 60);
  if (auto tokens = providers::read_github_token_answer(body, kNow)) {
    check(!tokens->access_token.empty());
    auto again = providers::read_github_tokens(providers::write_github_tokens(*tokens));
    check(again && same(*again, *tokens));
  }
  return 0;
}
