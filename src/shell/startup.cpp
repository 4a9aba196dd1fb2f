/*
 * Holds start-up and exit rules that work through passed-in hooks and interfaces and touch no
 * window themselves. Window flags fall back to true, a marker file ends the autostart step after
 * one success, and the exit wait polls in fixed steps until the children are gone or the limit
 * passes.
 */
#include "shell/startup.h"

#include <system_error>

#include "platform/data_folder.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::shell {

bool window_flag(std::string_view settings_text, std::string_view key) {
  auto doc = json::parse(text::skip_boms(settings_text));
  if (!doc || !doc->is_object()) return true;
  auto it = doc->find(key);
  // Only a JSON boolean is read, so the string "false", the number 0 and a missing key all give
  // true.
  const bool is_false = it != doc->end() && it->is_boolean() && !it->template get<bool>();
  return !is_false;
}

void ensure_autostart_once(const std::filesystem::path& data_dir, platform::Autostart& autostart,
                           const std::function<void(std::string_view, std::string_view)>& report) {
  const auto marker = data_dir / kAutostartMarker;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  platform::make_data_dir(data_dir);
  auto enabled = autostart.enable();
  if (!enabled) {
    report("autostart", enabled.error());
    return;
  }
  (void)files::write_all(marker, "1");
}

bool end_child_at_exit(const ExitChildHooks& hooks, std::chrono::milliseconds limit) {
  const int pid = hooks.child_pid ? hooks.child_pid() : 0;
  if (pid > 0) hooks.kill_group(pid);
  // Killing again while waiting is harmless: a listed read is not reaped, so its id is still ours.
  auto done = [&] {
    const bool child_gone = pid <= 0 || hooks.child_pid() != pid;
    const bool reads_gone = !hooks.kill_reads || hooks.kill_reads() == 0;
    return child_gone && reads_gone;
  };
  constexpr std::chrono::milliseconds kStep(20);
  for (std::chrono::milliseconds waited(0); waited < limit; waited += kStep) {
    if (done()) return true;
    hooks.sleep(kStep);
  }
  // One last look after the final sleep: a limit of 2000 ms allows 100 sleeps of 20 ms, and a
  // child that ends during the last still counts.
  return done();
}

}  // namespace aviary::shell
