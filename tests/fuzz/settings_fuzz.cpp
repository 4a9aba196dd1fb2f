// settings.json on arbitrary bytes, read as the app reads it (the file, the lossy decoding, the
// kept-aside copy of a broken file), then by every part that takes settings from it: the reader
// never crashes, what it gives always parses, and the auto-start block always keeps its rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/settings.h"
#include "engine/sources.h"
#include "errreport/recorder.h"
#include "errreport/scrub.h"
#include "fuzz_support.h"
#include "platform/data_folder.h"
#include "util/json_read.h"
#include "util/text.h"
#include "wake/autostart_settings.h"

using namespace aviary;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::put_data_file("settings.json", data, size);
  const auto& dir = fuzz::scratch_data();
  const std::string text = platform::read_settings_text(dir);
  check(json::parse(text::skip_boms(text)).ok());
  const json::Json settings = platform::read_settings(dir);
  for (const auto& row : engine::SOURCES) (void)engine::provider_visibility(settings, row.id);
  (void)errreport::scrub_secrets_in(settings);
  (void)errreport::error_reports_enabled_in(settings);
  const auto autostart = wake::read_autostart_settings(settings);
  check(autostart.time.size() == 5 && autostart.time[2] == ':');
  check(autostart.interval_minutes == 301 ||
        (autostart.interval_minutes >= 60 && autostart.interval_minutes <= 1440));
  (void)wake::agy_consent(settings);
  return 0;
}
