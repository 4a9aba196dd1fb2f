#include "shell/startup.h"

#include <system_error>

#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::shell {

bool window_flag(std::string_view settings_text, std::string_view key) {
  auto doc = json::parse(text::skip_boms(settings_text));
  if (!doc || !doc->is_object()) return true;
  auto it = doc->find(key);
  const bool is_false = it != doc->end() && it->is_boolean() && !it->template get<bool>();
  return !is_false;
}

void ensure_autostart_once(const std::filesystem::path& data_dir, platform::Autostart& autostart,
                           const std::function<void(std::string_view, std::string_view)>& report) {
  const auto marker = data_dir / kAutostartMarker;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  std::filesystem::create_directories(data_dir, ec);
  auto enabled = autostart.enable();
  if (!enabled) {
    report("autostart", enabled.error());
    return;
  }
  (void)files::write_all(marker, "1");
}

bool end_child_at_exit(const ExitChildHooks& hooks, std::chrono::milliseconds limit) {
  int pid = hooks.child_pid();
  if (pid <= 0) return true;
  hooks.kill_group(pid);
  constexpr std::chrono::milliseconds kStep(20);
  for (std::chrono::milliseconds waited(0); waited < limit; waited += kStep) {
    if (hooks.child_pid() != pid) return true;
    hooks.sleep(kStep);
  }
  return hooks.child_pid() != pid;
}

}  // namespace aviary::shell
