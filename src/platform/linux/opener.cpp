#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/desktop.h"
#include "platform/poll_log.h"
#include "platform/search_path.h"

namespace aviary::platform {

namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool allowed_link(std::string_view url) {
  return starts_with(url, "https://") || starts_with(url, "http://") ||
         starts_with(url, "mailto:") || starts_with(url, "tel:");
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string exit_text(const ExitStatus& status) {
  if (status.code) return "exit code " + std::to_string(*status.code);
  if (status.signal) return "signal " + std::to_string(*status.signal);
  return "an unknown end";
}

class LinuxOpener final : public Opener {
 public:
  explicit LinuxOpener(Processes& processes) : processes_(processes) {}

  Result<void> open_url(const std::string& url) override {
    if (url == "settings:notifications") return open_notification_settings();
    if (!url.empty() && url[0] == '/') {
      fs::path path(url);
      if (is_executable_file(path)) return start({url}, path.filename().string(), false);
      return xdg_open(url);
    }
    // The list also keeps option-like texts ("-x") away from the helper.
    if (!allowed_link(url)) return err("links of this kind are not opened: " + url);
    return xdg_open(url);
  }

  Result<void> reveal(const fs::path& path) override {
    if (!path.is_absolute()) return err("not an absolute path: " + path.string());
    return xdg_open(path.parent_path().string());
  }

 private:
  Result<void> xdg_open(const std::string& target) {
    auto helper = platform::find_on_path({}, {"xdg-open"});
    if (!helper) return err("xdg-open was not found; install xdg-utils to open links");
    return start({*helper, target}, "xdg-open");
  }

  // The settings apps of the common desktops, each with its notification page.
  Result<void> open_notification_settings() {
    struct Tool {
      const char* program;
      std::vector<std::string> args;
    };
    const Tool tools[] = {
        {"gnome-control-center", {"notifications"}},
        {"systemsettings", {"kcm_notifications"}},
        {"xfce4-notifyd-config", {}},
    };
    for (const auto& tool : tools) {
      auto found = platform::find_on_path({}, {tool.program});
      if (!found) continue;
      std::vector<std::string> argv{*found};
      argv.insert(argv.end(), tool.args.begin(), tool.args.end());
      return start(std::move(argv), tool.program);
    }
    return err("no notification settings app was found on this desktop");
  }

  // Hands the program over and answers at once: it runs detached, in a session of its own and
  // with none of our streams, for as long as the user keeps it; only it is ever started, and
  // nothing of it is killed. A helper's failure is known only when it exits, on the reaping
  // thread, and goes to the poll log; a program's own exit status is not ours to judge.
  Result<void> start(std::vector<std::string> argv, std::string what, bool helper = true) {
    SpawnSpec spec;
    spec.argv = std::move(argv);
    std::function<void(ExitStatus)> on_exit;
    if (helper) {
      on_exit = [what = std::move(what)](ExitStatus status) {
        if (status.code && *status.code == 0) return;
        poll_log("could not open with " + what + " (" + exit_text(status) + ")");
      };
    }
    auto started = processes_.start_detached(spec, std::move(on_exit));
    if (!started) return err(started.error());
    return {};
  }

  Processes& processes_;
};

}  // namespace

std::unique_ptr<Opener> make_linux_opener(Processes& processes) {
  return std::make_unique<LinuxOpener>(processes);
}

}  // namespace aviary::platform
