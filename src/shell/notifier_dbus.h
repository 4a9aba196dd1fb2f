#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <set>

#include "platform/notifier.h"

namespace aviary::shell {

// org.freedesktop.Notifications on the session bus. Created on the UI thread, which also gets
// the clicks; notify may be called from any thread.
class DbusNotifier final : public QObject, public platform::Notifier {
  Q_OBJECT

 public:
  explicit DbusNotifier(QString icon, QObject* parent = nullptr);
  Result<void> notify(const std::string& title, const std::string& body) override;
  void on_click(std::function<void()> handler) override;

 private Q_SLOTS:
  void action_invoked(uint id, const QString& action);
  void closed(uint id, uint reason);

 private:
  QString icon_;
  std::mutex mutex_;
  std::set<uint> ours_;
  std::function<void()> click_;
};

}  // namespace aviary::shell
