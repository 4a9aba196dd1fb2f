#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "runtime/identity.h"
#include "shell/shell.h"

namespace aviary::shell {

namespace {

constexpr int kParked = -32000;

// The dock's only job is a taskbar entry: a 1 x 1 window parked far off screen and minimised.
class DockWindow final : public QWidget {
 public:
  std::function<void(QEvent*)> on_window_event;

 protected:
  bool event(QEvent* e) override {
    bool handled = QWidget::event(e);
    if (on_window_event &&
        (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowStateChange)) {
      on_window_event(e);
    }
    return handled;
  }
};

}  // namespace

void Shell::set_dock(bool on) {
  state_.dock = on;
  dock_window(on);
}

void Shell::dock_window(bool on) {
  if (!on) {
    if (dock_.isNull()) return;
    state_.docked = false;
    dock_->deleteLater();
    dock_ = nullptr;
    return;
  }
  if (!dock_.isNull()) return;
  auto* dock = new DockWindow();
  dock->setObjectName(QStringLiteral("dock"));
  dock->setWindowTitle(QString::fromUtf8(identity::kProductName));
  dock->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  dock->setAttribute(Qt::WA_TranslucentBackground);
  dock->setAttribute(Qt::WA_ShowWithoutActivating);
  dock->setFixedSize(1, 1);
  const bool popover_shown = !popover_.isNull() && popover_->isVisible();
  state_.focus_grace_end = now() + 1500;
  dock->move(kParked, kParked);
  dock->showMinimized();
  state_.docked = true;
  dock_ = dock;
  if (popover_shown) {
    popover_->set_page_visible(true);
    popover_->show();
    popover_->activateWindow();
    QTimer::singleShot(1600, this, [this] { dock_check(); });
  }
  dock->on_window_event = [this](QEvent* e) { dock_event(e); };
}

void Shell::dock_event(QEvent* e) {
  if (!state_.docked || dock_.isNull()) return;
  // A click on the taskbar entry restores the window out of its minimised state. Activation
  // alone does not count: without a window manager nothing is ever minimised, and the dock is
  // activated whenever the popover hides.
  if (e->type() != QEvent::WindowStateChange) return;
  const auto* change = static_cast<QWindowStateChangeEvent*>(e);
  if (!change->oldState().testFlag(Qt::WindowMinimized) || dock_->isMinimized()) return;
  dock_->move(kParked, kParked);
  dock_->showMinimized();
  raise_strip_window();
  if (!popover_.isNull()) {
    show_popover(std::nullopt);
  } else {
    start_popover_builder(std::nullopt);
  }
}

void Shell::dock_check() {
  if (popover_.isNull() || state_.pinned) return;
  if (popover_->isVisible() && !popover_->isActiveWindow()) {
    hide_popover();
    state_.hide_stamp = now();
  }
}

}  // namespace aviary::shell
