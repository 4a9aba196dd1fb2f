#include "app/app_main.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include "accounts/accounts_file.h"
#include "app/wiring.h"
#include "commands/app.h"
#include "commands/dispatcher.h"
#include "commands/engine_binding.h"
#include "engine/engine_state.h"
#include "engine/refresh.h"
#include "engine/triggers.h"
#include "errreport/panic.h"
#include "errreport/sender.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/paths.h"
#include "platform/poll_log.h"
#include "platform/process.h"
#include "providers/claude_usage.h"
#include "runtime/identity.h"
#include "runtime/runtime.h"
#include "shell/scene_graph.h"
#include "shell/scheme_handler.h"
#include "shell/shell.h"
#include "shell/shell_binding.h"
#include "shell/tray_strip.h"
#include "wake/run_groups.h"
#include "wake/starter.h"

// Resources of a static library are only linked in when something names them.
static void init_icon_resources() { Q_INIT_RESOURCE(aviary_icons); }

namespace aviary::app {

using shell::bind_shell_commands;
using shell::choose_scene_graph;
using shell::CommandShell;
using shell::install_tray_and_strip;
using shell::register_app_scheme;
using shell::Shell;
using shell::ShellHooks;

namespace {

int quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  char byte = 1;
  (void)!::write(quit_pipe[1], &byte, 1);
}

// SIGTERM (the session ending) and SIGINT leave through the event loop, so the exit handler runs.
void quit_on_signals(QObject* context) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quit_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
    char byte = 0;
    (void)!::read(quit_pipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int run(int argc, char** argv) {
  errreport::install_panic_hook();
  init_icon_resources();

  // The scheme must be known before the application object exists.
  register_app_scheme();
  // Chromium's sandbox refuses to start as root (CI); users never run without it.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The windows, tray and click-through speak X11: on a Wayland session that is XWayland. A
  // platform the user chose explicitly is left alone.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  // The web processes allocate through glibc, which maps a block of its own only above a threshold
  // that rises to the largest block freed: a video decoder's frames then stay in its heaps once
  // freed, and the page's renderer kept the birds' memory after their room stopped. A fixed
  // threshold gives such blocks back when they are freed.
  // The tools we start get the environment they would have without us.
  if (qEnvironmentVariableIsEmpty("MALLOC_MMAP_THRESHOLD_")) {
    qputenv("MALLOC_MMAP_THRESHOLD_", "65536");
    platform::withhold_from_children({"MALLOC_MMAP_THRESHOLD_"});
  }

  QApplication qapp(argc, argv);
  // Without a GPU, Qt's raster painting draws the web views for a fraction of the CPU.
  choose_scene_graph();
  QApplication::setApplicationName(QString::fromUtf8(identity::kExecutableName));
  QApplication::setApplicationVersion(QString::fromUtf8(identity::kVersion));
  QApplication::setDesktopFileName(QString::fromUtf8(identity::kExecutableName));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/aviary/brimwick-aviary.svg")));
  // The tray program lives on with every window hidden.
  QApplication::setQuitOnLastWindowClosed(false);

  quit_on_signals(&qapp);

  const auto data_dir = platform::app_data_dir();
  // Ours before the web engine makes it, and owner-only: it holds the accounts' sign-ins.
  platform::make_data_dir(data_dir);
  accounts::narrow_account_dirs(data_dir);
  Shell shell(data_dir);
  if (!shell.start()) return 0;  // handed over to the running instance
  errreport::start_error_reporting(data_dir);

  auto runtime = std::make_unique<rt::Runtime>();
  engine::EngineState engine_state;
  engine::Engine engine{*runtime, platform::system_clock(), platform::system_paths(),
                        shell.events(), engine_state};
  auto engine_control = commands::bind_engine(engine);
  CommandShell command_shell(shell);

  commands::AppHandle app;
  app.data_dir = data_dir;
  app.paths = &platform::system_paths();
  app.clock = &platform::system_clock();
  app.runtime = runtime.get();
  app.events = &shell.events();
  app.processes = &platform::system_processes();
  app.opener = &shell.opener();
  app.idle = &shell.idle();
  app.autostart = &shell.autostart();
  app.notifier = &shell.notifier();
  app.shell = &command_shell;
  app.engine = engine_control.get();
  if (auto bound = bind_shell_commands(app, shell); !bound) {
    platform::poll_log("shell commands not bound: " + bound.error());
  }
  if (auto wired = wire_sources_and_commands(engine, app); !wired) {
    platform::poll_log("reader commands not bound: " + wired.error());
  }
  // Tray gauge icons and the strip; kept until the loop has ended, and gone before the shell.
  auto tray_strip = install_tray_and_strip(app, shell);
  if (!tray_strip) platform::poll_log("tray and strip commands not bound: " + tray_strip.error());

  ShellHooks hooks;
  hooks.commands = [&app](commands::Call call, commands::Reply reply) {
    return commands::dispatch(app, std::move(call), std::move(reply));
  };
  hooks.popover_shown = [&engine] { engine::on_popover_shown(engine); };
  // The auto-start scheduler first, then the refresh loop.
  hooks.start_background_tasks = [&engine, &app, &runtime] {
    rt::spawn_detached(runtime->executor(), wake::autostart_task(app, starter_env()));
    engine::start_refresh_loop(engine);
  };
  hooks.leftover_child = [] { return static_cast<int>(providers::claude_child_pid.load()); };
  hooks.end_child = [](int) { providers::kill_claude_child_at_exit(); };
  // The wake runs too, whose groups stay ours after their tool has exited.
  hooks.end_reads = [&app] {
    return app.processes->kill_read_children() + wake::running_groups().end_all(*app.processes);
  };
  shell.set_hooks(std::move(hooks));

  QTimer::singleShot(0, &shell, [&shell] {
    if (auto ready = shell.setup(); !ready) {
      platform::poll_log("start-up ended: " + ready.error());
      QCoreApplication::exit(1);
    }
  });
  const int code = QApplication::exec();
  // Stopping drops queued blocking work: the cache writes of the last cycle go to disk first.
  if (!engine::flush_cache_writes(engine, std::chrono::seconds(2))) {
    platform::poll_log("cache writes still pending at exit");
  }
  // Tasks hold references to the engine and the shell: stop them before either goes.
  runtime->stop();
  runtime.reset();
  return code;
}

}  // namespace aviary::app
