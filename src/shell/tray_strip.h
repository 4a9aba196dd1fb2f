#pragma once

#include <QObject>

#include <memory>

#include "commands/app.h"
#include "shell/click_through.h"
#include "shell/strip_window.h"
#include "shell/tray.h"

namespace aviary::shell {

class Shell;

// The tray's gauge icons, the strip window and the two bird-band click-throughs. Made on the UI
// thread after the shell's start and kept until the event loop has ended; it must go before the
// shell, whose poster and event hub it uses.
class TrayStrip final : public QObject {
 public:
  explicit TrayStrip(Shell& shell);
  ~TrayStrip() override;

  TrayIcons& tray() { return tray_; }
  StripWindow& strip() { return strip_; }
  ClickThrough& strip_band() { return strip_band_; }
  ClickThrough& panel_band() { return panel_band_; }
  Shell& shell() { return shell_; }

 private:
  Shell& shell_;
  TrayIcons tray_;
  StripWindow strip_;
  ClickThrough strip_band_;
  ClickThrough panel_band_;
};

// Makes the tray and strip part and binds its commands (set_tray_items, tray_visible, the strip
// commands and the world-hit commands) into the table. Call after the shell's start and before
// the first dispatch; keep the result alive until the event loop has ended.
Result<std::unique_ptr<TrayStrip>> install_tray_and_strip(commands::AppHandle& app, Shell& shell);

}  // namespace aviary::shell
