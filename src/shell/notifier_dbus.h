#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace aviary::shell {

// org.freedesktop.Notifications on the session bus, never waited for. Created on the UI thread,
// which also gets the clicks and the answers; notify may be called from any thread. The
// server's capabilities are asked once (again after another server takes the name); a body
// is escaped when the server reads markup.
class DbusNotifier final : public QObject, public platform::Notifier {
  Q_OBJECT

 public:
  explicit DbusNotifier(QString icon, QObject* parent = nullptr);
  void notify(const std::string& title, const std::string& body, Failed failed) override;
  void on_click(std::function<void()> handler) override;

 private Q_SLOTS:
  void action_invoked(uint id, const QString& action);
  void closed(uint id, uint reason);

 private:
  struct Pending {
    std::string title;
    std::string body;
    Failed failed;
  };
  // UI thread only, as are the three members after icon_.
  void send_when_known(Pending n);
  void send(const Pending& n);

  QString icon_;
  std::optional<bool> body_markup_;  // none until the server has said
  bool asking_ = false;
  std::vector<Pending> waiting_;  // for the capabilities

  std::mutex mutex_;
  std::set<uint> ours_;
  std::function<void()> click_;
};

}  // namespace aviary::shell
