#include "shell/notifier_dbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

#include "runtime/identity.h"

namespace aviary::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace

DbusNotifier::DbusNotifier(QString icon, QObject* parent)
    : QObject(parent), icon_(std::move(icon)) {
  auto bus = QDBusConnection::sessionBus();
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
              SLOT(action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(closed(uint, uint)));
}

Result<void> DbusNotifier::notify(const std::string& title, const std::string& body) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return err("notifications unavailable: no session bus");
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // The "default" action is what a click on the notification's body invokes.
  call << QString::fromUtf8(identity::kProductName) << uint(0) << icon_
       << QString::fromStdString(title) << QString::fromStdString(body)
       << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap{}
       << int(-1);
  QDBusReply<uint> reply = bus.call(call, QDBus::Block, 5000);
  if (!reply.isValid()) {
    return err("notifications unavailable: " + reply.error().message().toStdString());
  }
  std::lock_guard lock(mutex_);
  ours_.insert(reply.value());
  return {};
}

void DbusNotifier::on_click(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  click_ = std::move(handler);
}

void DbusNotifier::action_invoked(uint id, const QString& action) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Other programs' notifications travel on the same signal.
    if (ours_.count(id) == 0 || action != QStringLiteral("default")) return;
    handler = click_;
  }
  if (handler) handler();
}

void DbusNotifier::closed(uint id, uint /*reason*/) {
  std::lock_guard lock(mutex_);
  ours_.erase(id);
}

}  // namespace aviary::shell
