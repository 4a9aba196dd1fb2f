#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/desktop.h"
#include "platform/search_path.h"
#include "runtime/runtime.h"

namespace aviary::platform {

namespace {

namespace fs = std::filesystem;

// How long a helper may take to report a failure before we answer; most hand over and exit.
constexpr auto kFailureWait = std::chrono::seconds(1);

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
      if (is_executable_file(path)) return start({url}, path.filename().string());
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

  // Runs the program without a time limit on a thread of its own, and answers with what is known
  // after kFailureWait. Only the program itself is ever killed (never its group): what it starts
  // is the user's.
  Result<void> start(std::vector<std::string> argv, std::string what) {
    RunRequest request;
    request.spec.argv = std::move(argv);
    request.kill_scope = KillScope::child;
    request.out_limits = {0, 0};
    request.err_limits = {4096, 0};
    auto promise = std::make_shared<std::promise<Result<RunOutcome>>>();
    auto future = promise->get_future();
    rt::start_named_thread("opener", [processes = &processes_, request = std::move(request),
                                      promise] {
      promise->set_value(processes->run_blocking(request));
    }).detach();
    if (future.wait_for(kFailureWait) != std::future_status::ready) return {};
    auto outcome = future.get();
    if (!outcome) return err(outcome.error());
    const auto& status = outcome->status;
    if (status.code && *status.code == 0) return {};
    std::string detail(text_cut(outcome->err.head));
    return err("could not open with " + what + " (" + exit_text(status) + ")" +
               (detail.empty() ? "" : ": " + detail));
  }

  static std::string_view text_cut(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
      s.remove_suffix(1);
    }
    auto nl = s.find('\n');
    return nl == std::string_view::npos ? s : s.substr(0, nl);
  }

  Processes& processes_;
};

}  // namespace

std::unique_ptr<Opener> make_linux_opener(Processes& processes) {
  return std::make_unique<LinuxOpener>(processes);
}

}  // namespace aviary::platform
