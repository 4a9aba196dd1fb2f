#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "commands/dispatcher.h"
#include "desktop/geometry.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/idle.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "shell/bridge.h"
#include "shell/shell_state.h"
#include "shell/web_window.h"
#include "util/result.h"

class QWebEngineProfile;
class QWidget;
class QScreen;

namespace aviary::shell {

// A screen in physical pixels: its whole area, its work area and its scale.
geometry::Monitor monitor_of(const QScreen* screen);

class DbusNotifier;
class X11Desktop;
class QtUiPoster;
class SingleInstance;

// What the shell asks of the rest of the program, wired by main. Empty hooks do nothing.
struct ShellHooks {
  // Every page call the shell does not take itself; false for an unknown name.
  CallHandler commands;
  // Each show of the popover, also from the strip: fresh readings of stale sources, started as
  // one refresh cycle at most.
  std::function<void()> popover_shown;
  // The two long-running tasks, started last by setup: the auto-start scheduler, then the
  // refresh loop.
  std::function<void()> start_background_tasks;
  // At exit: the id of a command-line child still running (0 for none), and how to end it.
  std::function<int()> leftover_child;
  std::function<void(int)> end_child;
  // At exit: kills the child group of every read still running; how many were not reaped yet.
  std::function<std::size_t()> end_reads;
};

// The desktop shell: windows, tray, and the start-up and setup steps. UI thread only, except
// where a method says otherwise.
class Shell final : public QObject {
  Q_OBJECT

 public:
  explicit Shell(std::filesystem::path data_dir, QObject* parent = nullptr);
  ~Shell() override;

  // Registers the facilities in start-up order; false when another instance took over.
  bool start();
  // Before setup runs.
  void set_hooks(ShellHooks hooks) { hooks_ = std::move(hooks); }
  // The setup step, once the event loop runs. An error ends start-up.
  Result<void> setup();

  ShellState& state() { return state_; }
  platform::EventSink& events() { return *hub_; }
  platform::Notifier& notifier();
  platform::Opener& opener();
  platform::Autostart& autostart();
  platform::Idle& idle();
  platform::UiPoster& poster();
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // A call from a page: the shell's own window operations, else the command dispatcher.
  bool handle(commands::Call call, commands::Reply reply);

  // Panel and dock commands.
  void resize_popover(double height, std::optional<double> bar_top_pt);
  double panel_width_set(double width);
  void set_pinned(bool on);
  bool is_pinned() const { return state_.pinned.load(); }
  void close_panel();
  void set_on_top(bool on);
  void strip_open_panel() { strip_driven_open(true); }
  void strip_show_panel();
  bool strip_panel_shown() const;
  void set_dock(bool on);
  // An event from a page to every window or to the one named by "target".
  commands::Answer relay_page_event(const std::string& args_json);
  // The page's drag bar: the window manager moves the window with the pointer.
  void start_dragging(const std::string& window_label);
  // Leaves the event loop; restart starts a new process first.
  void exit_app();
  void restart_app(const std::filesystem::path& program = {});

  // Popover.
  WebWindow* popover() const { return popover_; }
  WebWindow* strip() const { return strip_; }
  std::optional<WebWindow*> create_popover_window();
  void start_popover_builder(std::optional<geometry::Anchor> anchor);
  void show_popover(std::optional<geometry::Anchor> anchor);
  void hide_popover();
  void second_launch();
  void raise_strip_window();
  // A click on one of our tray icons ("main" or a "model-" one): the popover toggles against the
  // icon that was clicked.
  void tray_clicked(QSystemTrayIcon* icon, QSystemTrayIcon::ActivationReason reason);

  // For the tray and strip part (tray_strip.h): a page window like the popover's, and the strip
  // once made, so that the panel commands find it.
  WebWindow* make_web_window(const WebWindowOptions& options);
  void set_strip(WebWindow* strip) { strip_ = strip; }
  bool composited() const { return composited_; }

 private:
  Result<WebWindow*> build_popover();
  void popover_event(QEvent* e);
  void auto_hide(std::int64_t lost_at);
  void start_drag_settle(std::uint64_t generation);
  void drag_settle_tick(std::uint64_t generation, std::int64_t started);
  void strip_driven_open(bool toggle);
  std::optional<geometry::Monitor> primary_monitor() const;
  // The first run shows the popover with no click at all: the icon once embedded, else the
  // primary work area's corner.
  std::optional<geometry::Anchor> first_run_anchor() const;
  void dock_window(bool on);
  void dock_event(QEvent* e);
  void dock_check();
  void trace_foreground(const std::string& message);

  struct PanelGeometry {
    geometry::Point inner;
    bool inner_known = false;
    geometry::Point frame_offset;
    geometry::Monitor monitor;
  };
  std::optional<PanelGeometry> panel_geometry() const;
  std::optional<geometry::Point> read_position() const;
  std::optional<geometry::Point> saved_position();
  std::vector<geometry::Monitor> monitors() const;
  double popover_scale() const;
  void move_outer(QWidget* w, geometry::Point physical);
  std::int64_t now() const;

  std::filesystem::path data_dir_;
  ShellHooks hooks_;
  ShellState state_;
  const platform::Clock& clock_;
  std::shared_ptr<QtUiPoster> poster_;
  std::unique_ptr<BridgeHub> hub_;
  std::unique_ptr<X11Desktop> x11_;
  std::unique_ptr<platform::Autostart> autostart_;
  std::unique_ptr<platform::Opener> opener_;
  std::unique_ptr<platform::Idle> idle_;
  DbusNotifier* notifier_ = nullptr;
  SingleInstance* single_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  QPointer<WebWindow> popover_;
  QPointer<WebWindow> strip_;  // made by the strip's own code; looked up here
  QPointer<QWidget> dock_;
  QSystemTrayIcon* tray_ = nullptr;
  // The outer corner our last move of the popover asked for (physical).
  std::optional<geometry::Point> popover_asked_at_;
  bool composited_ = true;
};

}  // namespace aviary::shell
