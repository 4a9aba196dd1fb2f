// A notification server for the app tests: speaks org.freedesktop.Notifications on the session
// bus, appends every Notify as one JSON line to the file named by its argument, and clicks a
// notification when a test calls its extra method Click(id). A test steers it through files
// beside that log: <log>.caps lists the capabilities to announce, one a line; <log>.delay-ms
// makes each Notify answer that late; every GetCapabilities adds a line to <log>.caps-asked.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <cstdio>

class FakeNotifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotifications(QString log) : log_(std::move(log)) {}

 public Q_SLOTS:
  QStringList GetCapabilities() {
    append(log_ + ".caps-asked", "asked\n");
    QFile caps(log_ + ".caps");
    if (!caps.open(QIODevice::ReadOnly)) return {QStringLiteral("actions"), QStringLiteral("body")};
    return QString::fromUtf8(caps.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
    vendor = QStringLiteral("aviary-tests");
    version = QStringLiteral("1");
    spec = QStringLiteral("1.2");
    return QStringLiteral("fake-notifyd");
  }
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    QFile delay(log_ + ".delay-ms");
    if (delay.open(QIODevice::ReadOnly)) QThread::msleep(delay.readAll().trimmed().toULong());
    uint id = replaces != 0 ? replaces : ++last_;
    QJsonObject line{{"id", int(id)},         {"app", app},   {"icon", icon},
                     {"summary", summary},     {"body", body}, {"actions", QJsonValue::fromVariant(actions)},
                     {"hints", QJsonObject::fromVariantMap(hints)}, {"timeout", timeout}};
    append(log_, QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    return id;
  }
  void CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }
  // Not part of the interface: what a user's click on the notification's body sends.
  void Click(uint id) { Q_EMIT ActionInvoked(id, QStringLiteral("default")); }

 Q_SIGNALS:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  static void append(const QString& name, const QByteArray& text) {
    QFile file(name);
    if (file.open(QIODevice::Append)) file.write(text);
  }

  QString log_;
  uint last_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: aviary_fake_notifyd <log file>\n");
    return 2;
  }
  FakeNotifications server(QString::fromLocal8Bit(argv[1]));
  auto bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "aviary_fake_notifyd: cannot register on the session bus\n");
    return 1;
  }
  return app.exec();
}

#include "fake_notifyd.moc"
