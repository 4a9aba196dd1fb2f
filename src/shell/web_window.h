#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "shell/bridge.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace aviary::shell {

struct WebWindowOptions {
  QString label;
  QString title;
  QUrl page;
  QSize inner;
  bool on_top = true;
  bool composited = true;  // translucent; else an opaque rounded panel
  bool taskbar = false;    // no taskbar entry unless asked
};

// A frameless top-level window holding one web view whose page talks to us through one bridge.
class WebWindow final : public QWidget {
 public:
  WebWindow(const WebWindowOptions& options, QWebEngineProfile* profile, CallHandler handler,
            std::shared_ptr<platform::UiPoster> poster, BridgeHub& hub);

  const QString& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  // The Page Visibility state and rendering of the web view, apart from the window's.
  void set_page_visible(bool visible);
  void set_on_top(bool on);

  // Window events for the owner: moves and losses of focus.
  std::function<void(QEvent*)> on_window_event;

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QString label_;
  bool composited_;
  QWebEngineView* view_;
  QWebChannel* channel_;
};

// The page-side channel script, injected into every page before its own scripts run; injected
// scripts are not subject to the pages' policy.
void install_channel_script(QWebEngineProfile* profile);

}  // namespace aviary::shell
