// The GitHub CLI's output on arbitrary bytes, as standard output, standard error and an exit
// code: the head and body parser and the run rules never crash, and every error is one of the
// route's texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "providers/copilot.h"

using namespace aviary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int code = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto cut = bytes.find('\0');
  providers::CliResult run;
  run.stdout_text = std::string(bytes.substr(0, cut));
  run.stderr_text =
      cut == std::string_view::npos ? std::string() : std::string(bytes.substr(cut + 1));
  run.code = code;
  auto reply = providers::read_gh_run(run);
  if (reply) {
    (void)providers::read_gh_login(*reply);
    auto sums = providers::read_copilot_usage_items(*reply, "credit");
    if (sums) (void)providers::copilot_premium_json(*sums);
  } else if (!reply.error().starts_with("copilot: ")) {
    std::abort();
  }
  return 0;
}
