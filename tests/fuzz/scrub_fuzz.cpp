// The scrubber on arbitrary texts and inputs: it never crashes, always gives valid UTF-8, and
// never gives back a text that still holds one of the stored values it was asked to hide.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "errreport/scrub.h"
#include "util/text.h"

using namespace aviary;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The values the scrubber must hide: trimmed, valid text, four characters or more.
std::vector<std::string> hidden_values(const std::vector<std::string>& stored) {
  std::vector<std::string> out;
  for (const auto& v : stored) {
    const std::string decoded = text::decode_utf8_lossy(v);
    const std::string_view trimmed = text::trim_white_space(decoded);
    if (text::scalar_count(trimmed) >= 4) out.emplace_back(trimmed);
  }
  return out;
}

// The withheld and the empty texts are fixed; a stored value that is part of one tells nothing.
void check_hidden(const std::string& out, const std::vector<std::string>& hidden) {
  if (out == errreport::kWithheld || out == "(nothing)") return;
  for (const auto& v : hidden) check(out.find(v) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  errreport::ScrubInputs inputs;
  inputs.mask_numbers = in.ConsumeBool();
  const int values = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < values; ++i) inputs.stored_values.push_back(in.ConsumeRandomLengthString(24));
  inputs.home = in.ConsumeRandomLengthString(32);
  inputs.user_name = in.ConsumeRandomLengthString(16);
  // Random texts seldom hold a stored value, so one is often put in, whole or cut in two by
  // something that a rule or the clean-up removes.
  const bool plant = !inputs.stored_values.empty() && in.ConsumeBool();
  const std::size_t split = in.ConsumeIntegral<std::uint8_t>();
  const char* const cuts[] = {"", "\n", "\x07", "\x1b[0m", "?token=x&", "/home/someone"};
  const std::string cut = cuts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(cuts) - 1)];
  std::string text = in.ConsumeRemainingBytesAsString();
  if (plant) {
    const std::string& value = inputs.stored_values.front();
    const std::size_t at = split % (value.size() + 1);
    const std::string planted = value.substr(0, at) + cut + value.substr(at);
    text.insert(text.size() / 2, planted);
  }
  const std::vector<std::string> hidden = hidden_values(inputs.stored_values);

  const std::string report = errreport::scrub_report_text(text, inputs);
  check(text::is_valid_utf8(report));
  check_hidden(report, hidden);

  const std::string line = errreport::scrub_cli_text(text, inputs);
  check(text::is_valid_utf8(line));
  check(!line.empty() && text::scalar_count(line) <= 600);
  check(line.find_first_of("\r\n") == std::string::npos);
  check_hidden(line, hidden);

  for (const auto& frame : errreport::keep_stack_frame_lines(text)) {
    check(!frame.empty() && text::trim_white_space(frame) == frame);
  }
  return 0;
}
