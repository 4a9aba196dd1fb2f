/*
 * Keeps the system tray icons in step with a list of items, each drawn as a small gauge. A changed
 * list leads to a rebuild: planned icons are reused or made and filled from the item at the same
 * index, and surplus ones are deleted. The main icon is looked up under its owner when needed; if
 * there is none, the first icon built takes its place. Visibility is a separate switch, which
 * newly made icons follow.
 */
#include "shell/tray.h"

#include <QImage>
#include <QPixmap>

#include "runtime/identity.h"

namespace aviary::shell {

QIcon tray_gauge_icon(const tray::GaugeLook& look) {
  const tray::IconImage pixels = tray::paint_tray_gauge(look);
  // Straight alpha, bytes R G B A: Qt's RGBA8888 is exactly that layout.
  QImage image(pixels.data(), tray::kIconSide, tray::kIconSide, tray::kIconSide * 4,
               QImage::Format_RGBA8888);
  // The QImage only borrows the pixel buffer, which ends with this function; the copy has bytes of
  // its own.
  return QIcon(QPixmap::fromImage(image.copy()));
}

TrayIcons::TrayIcons(QObject* main_owner, QObject* parent)
    : main_owner_(main_owner), parent_(parent) {}

QSystemTrayIcon* TrayIcons::find_main() {
  // Tried again on each call until the icon is found, so the owner may make it later than this
  // object.
  if (main_.isNull() && !main_owner_.isNull()) {
    main_ = main_owner_->findChild<QSystemTrayIcon*>(QStringLiteral("main"),
                                                     Qt::FindDirectChildrenOnly);
    if (!main_.isNull()) icons_["main"] = main_;
  }
  return main_.data();
}

QSystemTrayIcon* TrayIcons::icon(const std::string& id) const {
  auto it = icons_.find(id);
  // An icon deleted elsewhere leaves a null pointer in the map, which rebuild treats like an
  // unknown id and makes anew.
  return it == icons_.end() ? nullptr : it->second.data();
}

std::vector<tray::TrayItem> TrayIcons::items() const {
  std::lock_guard lock(items_mutex_);
  return items_;
}

QSystemTrayIcon* TrayIcons::build(const std::string& id) {
  auto* icon = new QSystemTrayIcon(tray_gauge_icon({}), parent_);
  icon->setObjectName(QString::fromStdString(id));
  icon->setToolTip(QString::fromUtf8(identity::kProductName));
  if (main_.isNull()) {
    main_ = icon;  // setup made none: this one is the first
  } else {
    // Later icons pass themselves along with the click, so the receiver knows which one was hit.
    // Without on_click, the main icon's own signal stands in.
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [this, icon](QSystemTrayIcon::ActivationReason reason) {
                       if (on_click) {
                         on_click(icon, reason);
                       } else if (!main_.isNull()) {
                         Q_EMIT main_->activated(reason);
                       }
                     });
  }
  icons_[id] = icon;
  return icon;
}

void TrayIcons::rebuild(const std::vector<tray::TrayItem>& items) {
  find_main();
  const tray::TrayPlan plan = tray::plan_tray_icons(items.size());
  for (std::size_t i = 0; i < plan.draw.size(); ++i) {
    const std::string& id = plan.draw[i];
    QSystemTrayIcon* icon = this->icon(id);
    const bool fresh = icon == nullptr;
    if (fresh) icon = build(id);
    // Icons and items pair by position, so the plan must not name more icons than the list has
    // items.
    const tray::TrayItem& item = items[i];
    icon->setIcon(tray_gauge_icon(tray::look_of(item)));
    icon->setToolTip(QString::fromStdString(item.tip ? *item.tip : item.title));
    if (hidden_) {
      icon->hide();
    } else if (fresh) {
      icon->show();  // never made visible again here: tray_visible does that
    }
  }
  for (const std::string& id : plan.remove) {
    auto it = icons_.find(id);
    if (it == icons_.end()) continue;
    // Deleting a null pointer does nothing, so an entry whose icon is already gone is simply
    // erased.
    delete it->second.data();
    icons_.erase(it);
  }
}

void TrayIcons::set_items(std::vector<tray::TrayItem> items) {
  {
    std::lock_guard lock(items_mutex_);
    if (tray::items_unchanged(items_, items)) return;
  }
  rebuild(items);
  std::lock_guard lock(items_mutex_);
  items_ = std::move(items);
}

void TrayIcons::set_visible(bool on) {
  // Set first, because the rebuild below reads it to decide whether a new icon is shown.
  hidden_ = !on;
  for (int k = 1; k < static_cast<int>(tray::kMaxTrayIcons); ++k) {
    if (QSystemTrayIcon* icon = this->icon(tray::tray_icon_id(k))) icon->setVisible(on);
  }
  QSystemTrayIcon* main = find_main();
  if (main == nullptr) return;
  main->setVisible(on);
  if (on) {
    std::lock_guard lock(items_mutex_);
    rebuild(items_);
  }
}

}  // namespace aviary::shell
