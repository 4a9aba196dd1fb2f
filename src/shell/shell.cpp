#include "shell/shell.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWindow>

#include <cmath>
#include <thread>

#include "errreport/recorder.h"
#include "errreport/sender.h"
#include "platform/data_folder.h"
#include "platform/linux/desktop.h"
#include "platform/paths.h"
#include "platform/poll_log.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "runtime/identity.h"
#include "shell/notifier_dbus.h"
#include "shell/panel_position.h"
#include "shell/scheme_handler.h"
#include "shell/single_instance.h"
#include "shell/startup.h"
#include "shell/ui_poster_qt.h"
#include "shell/x11_desktop.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace aviary::shell {

Shell::Shell(std::filesystem::path data_dir, QObject* parent)
    : QObject(parent),
      data_dir_(std::move(data_dir)),
      clock_(platform::system_clock()),
      poster_(std::make_shared<QtUiPoster>(this)),
      hub_(std::make_unique<BridgeHub>(poster_)),
      x11_(std::make_unique<X11Desktop>()) {}

Shell::~Shell() {
  // Pages must go before the profile they were made with.
  delete popover_.data();
  delete dock_.data();
  delete strip_.data();
}

platform::Notifier& Shell::notifier() { return *notifier_; }
platform::Opener& Shell::opener() { return *opener_; }
platform::Autostart& Shell::autostart() { return *autostart_; }
platform::Idle& Shell::idle() { return *idle_; }
platform::UiPoster& Shell::poster() { return *poster_; }

std::int64_t Shell::now() const { return clock_.unix_millis(); }

bool Shell::start() {
  // Single instance first: a second launch hands over and ends before anything else is made.
  // Only in a folder of our own: a socket someone else planted must not take our launches.
  if (auto dir = platform::ensure_private_dir(platform::system_paths().runtime_dir())) {
    single_ = new SingleInstance(*dir / (std::string(identity::kExecutableName) + ".sock"), this);
    if (single_->handed_over()) return false;
    if (!single_->listen([this] { second_launch(); })) {
      platform::poll_log("single-instance socket could not be made");
    }
  } else {
    platform::poll_log("single-instance folder refused: " + dir.error());
  }
  autostart_ = platform::make_linux_autostart(
      platform::system_paths(),
      platform::autostart_target(platform::own_executable(), platform::system_paths()));
  notifier_ = new DbusNotifier(QStringLiteral("brimwick-aviary"), this);
  opener_ = platform::make_linux_opener(platform::system_processes());
  idle_ = platform::make_linux_idle();
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    if (!hooks_.leftover_child || !hooks_.end_child) return;
    if (!end_child_at_exit({hooks_.leftover_child, hooks_.end_child,
                            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                            hooks_.end_reads})) {
      platform::poll_log("a command-line child did not end in time at exit");
    }
  });

  composited_ = x11_->compositor_running();
  profile_ = new QWebEngineProfile(QStringLiteral("aviary"), this);
  profile_->setPersistentStoragePath(QString::fromStdString((data_dir_ / "webview").string()));
  profile_->setCachePath(QString::fromStdString((data_dir_ / "webview-cache").string()));
  profile_->installUrlSchemeHandler(kScheme, new AssetSchemeHandler(profile_));
  profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  profile_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  install_channel_script(profile_);
  return true;
}

Result<void> Shell::setup() {
  const std::string settings = platform::read_settings_text(data_dir_);
  state_.on_top = window_flag(settings, "onTop");
  state_.dock = window_flag(settings, "dock");

  notifier_->on_click([this] { poster_->post([this] { show_popover(std::nullopt); }); });

  (void)create_popover_window();

  state_.pinned = starts_pinned(read_panel_position(data_dir_));

  dock_window(state_.dock);

  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Without a tray host the popover is still reachable by a second launch and the dock.
    platform::poll_log("no system tray host yet; the tray icon appears when one starts");
  }
  tray_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/aviary/brimwick-aviary.svg")), this);
  tray_->setObjectName(QStringLiteral("main"));
  tray_->setToolTip(QString::fromUtf8(identity::kProductName));
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { tray_clicked(tray_, reason); });
  tray_->show();

  std::error_code ec;
  if (!std::filesystem::exists(data_dir_ / "settings.json", ec)) show_popover(first_run_anchor());

  ensure_autostart_once(data_dir_, *autostart_, [](std::string_view kind, std::string_view msg) {
    errreport::note_error(kind, msg);
  });
  if (auto kept = autostart_->keep_in_step(); !kept) {
    platform::poll_log("autostart entry not brought up to date: " + kept.error());
  }

  if (hooks_.start_background_tasks) hooks_.start_background_tasks();
  return {};
}

bool Shell::handle(commands::Call call, commands::Reply reply) {
  // Two operations of the shell itself rather than program commands: the page's drag bar, and
  // events from one page to the others.
  if (call.name == "window_start_dragging") {
    start_dragging(call.window);
    reply({true, "null"});
    return true;
  }
  if (call.name == "page_event") {
    reply(relay_page_event(call.args_json));
    return true;
  }
  if (!hooks_.commands) return false;
  return hooks_.commands(std::move(call), std::move(reply));
}

commands::Answer Shell::relay_page_event(const std::string& args_json) {
  auto args = json::parse(args_json);
  if (!args || !args->is_object()) return {false, "invalid args: not an object"};
  auto name = args->find("name");
  if (name == args->end() || !name->is_string() || name->get<std::string>().empty()) {
    return {false, "invalid args: `name` must be a text"};
  }
  auto payload = args->find("payload");
  std::string body = payload == args->end() ? "null" : json::write(*payload);
  auto target = args->find("target");
  if (target != args->end() && target->is_string()) {
    hub_->emit_to(target->get<std::string>(), name->get<std::string>(), std::move(body));
  } else {
    hub_->emit(name->get<std::string>(), std::move(body));
  }
  return {true, "null"};
}

void Shell::start_dragging(const std::string& window_label) {
  QWidget* w = window_label == "strip" ? static_cast<QWidget*>(strip_) : popover_.data();
  if (w == nullptr || w->windowHandle() == nullptr) return;
  // Without a window manager there is nobody to move it; that is not an error.
  (void)w->windowHandle()->startSystemMove();
}

void Shell::exit_app() { QCoreApplication::quit(); }

void Shell::restart_app(const std::filesystem::path& program) {
  // The new process would find our socket and hand over to us: close it first.
  delete single_;
  single_ = nullptr;
  // Through the process layer: the new instance must hold none of our descriptors (our debugging
  // listener among them), or it could not open its own.
  if (auto started = platform::start_successor(platform::system_processes(), program); !started) {
    platform::poll_log("restart: " + started.error());
  }
  QCoreApplication::quit();
}

void Shell::trace_foreground(const std::string& message) {
  if (std::getenv("BW_FG_TRACE") == nullptr) return;
  platform::poll_log("FG " + message + " (our pid " +
                     std::to_string(QCoreApplication::applicationPid()) + ")");
}

}  // namespace aviary::shell
