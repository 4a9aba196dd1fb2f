#include "shell/notifier_dbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include "runtime/identity.h"
#include "util/text.h"

namespace aviary::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

DbusNotifier::DbusNotifier(QString icon, QObject* parent)
    : QObject(parent), icon_(std::move(icon)) {
  auto bus = QDBusConnection::sessionBus();
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
              SLOT(action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(closed(uint, uint)));
  // Another server may take over the name, with other capabilities.
  auto* watcher = new QDBusServiceWatcher(QString::fromUtf8(kService), bus,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this] { body_markup_.reset(); });
}

void DbusNotifier::notify(const std::string& title, const std::string& body, Failed failed) {
  if (!QDBusConnection::sessionBus().isConnected()) {
    if (failed) failed("notifications unavailable: no session bus");
    return;
  }
  // Pending calls are watched on the UI thread, whichever thread asks.
  QMetaObject::invokeMethod(
      this,
      [this, n = Pending{title, body, std::move(failed)}]() mutable {
        send_when_known(std::move(n));
      },
      Qt::AutoConnection);
}

void DbusNotifier::send_when_known(Pending n) {
  if (body_markup_) {
    send(n);
    return;
  }
  waiting_.push_back(std::move(n));
  if (asking_) return;
  asking_ = true;
  auto bus = QDBusConnection::sessionBus();
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    asking_ = false;
    QDBusPendingReply<QStringList> reply = *w;
    // Unknown when the server does not answer: those go out plain, and the next one asks again.
    if (reply.isValid()) body_markup_ = reply.value().contains(QStringLiteral("body-markup"));
    auto queued = std::exchange(waiting_, {});
    for (const Pending& n : queued) send(n);
  });
}

void DbusNotifier::send(const Pending& n) {
  // A server that reads markup would take "<" or "&" in our text for its own.
  const std::string body = body_markup_.value_or(false) ? text::escape_markup(n.body) : n.body;
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // The desktop entry lets the server name us and apply the user's settings for our app.
  const QVariantMap hints{
      {QStringLiteral("desktop-entry"), QString::fromUtf8(identity::kDesktopEntry)}};
  // The "default" action is what a click on the notification's body invokes.
  call << QString::fromUtf8(identity::kProductName) << uint(0) << icon_
       << QString::fromStdString(n.title) << QString::fromStdString(body)
       << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, failed = n.failed](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (!reply.isValid()) {
              if (failed)
                failed("notifications unavailable: " + reply.error().message().toStdString());
              return;
            }
            std::lock_guard lock(mutex_);
            ours_.insert(reply.value());
          });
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
