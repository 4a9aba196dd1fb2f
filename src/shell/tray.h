#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/tray_icon.h"
#include "desktop/tray_items.h"

namespace aviary::shell {

// The tray's gauge icons: "main" and up to four "model-" icons, each drawn from one item. UI
// thread only; the held list has a lock of its own, held only to compare, copy or store.
class TrayIcons final {
 public:
  // The icon "main" is the one setup made as a child of `main_owner` (clicks on it toggle the
  // popover), looked up when first needed; the others pass their clicks on to it. `parent` owns
  // the icons made here.
  TrayIcons(QObject* main_owner, QObject* parent);

  // Clicks on the icons made here, with the icon clicked, so that the popover opens against it.
  // Unset, they are passed on to "main" as its own.
  std::function<void(QSystemTrayIcon*, QSystemTrayIcon::ActivationReason)> on_click;

  // An unchanged list touches nothing.
  void set_items(std::vector<tray::TrayItem> items);
  void set_visible(bool on);

  // Tests: the icon by id, null when there is none.
  QSystemTrayIcon* icon(const std::string& id) const;
  std::vector<tray::TrayItem> items() const;

 private:
  void rebuild(const std::vector<tray::TrayItem>& items);
  QSystemTrayIcon* build(const std::string& id);

  QSystemTrayIcon* find_main();

  QPointer<QObject> main_owner_;
  QObject* parent_;
  QPointer<QSystemTrayIcon> main_;
  std::map<std::string, QPointer<QSystemTrayIcon>> icons_;
  bool hidden_ = false;
  mutable std::mutex items_mutex_;
  std::vector<tray::TrayItem> items_;
};

// The icon image as Qt takes it.
QIcon tray_gauge_icon(const tray::GaugeLook& look);

}  // namespace aviary::shell
