// A StatusNotifier watcher and host for the app tests, as the panels of most current desktops
// run: it owns org.kde.StatusNotifierWatcher on the session bus, says a host is registered (so
// that the toolkit draws its tray icons as StatusNotifier items rather than XEmbed windows), and
// keeps the registered items' services, one a line, in the file named by its argument (an item
// whose program left is dropped, as a real host drops it). Tests click an item by calling its
// Activate(x, y) themselves.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <cstdio>

class FakeWatcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)

 public:
  explicit FakeWatcher(QString log) : log_(std::move(log)) {
    watcher_.setConnection(QDBusConnection::sessionBus());
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& gone) {
      watcher_.removeWatchedService(gone);
      items_.removeIf([&](const QString& item) { return item == gone || item.startsWith(gone + "/"); });
      write();
    });
    write();
  }

  QStringList items() const { return items_; }
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // An item may name its object path instead of a service: then the caller is the service.
    QString name = service.startsWith(QLatin1Char('/')) ? message.service() + service : service;
    if (items_.contains(name)) return;
    items_.append(name);
    watcher_.addWatchedService(message.service());
    write();
    Q_EMIT StatusNotifierItemRegistered(name);
  }
  void RegisterStatusNotifierHost(const QString&) { Q_EMIT StatusNotifierHostRegistered(); }

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  void write() {
    QFile file(log_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    for (const QString& item : items_) file.write(item.toUtf8() + "\n");
  }

  QString log_;
  QStringList items_;
  QDBusServiceWatcher watcher_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: aviary_fake_sni_host <log file>\n");
    return 2;
  }
  FakeWatcher watcher(QString::fromLocal8Bit(argv[1]));
  auto bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fprintf(stderr, "aviary_fake_sni_host: cannot register on the session bus\n");
    return 1;
  }
  return app.exec();
}

#include "fake_sni_host.moc"
