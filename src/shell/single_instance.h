#pragma once

#include <QLocalServer>
#include <QObject>

#include <filesystem>
#include <functional>

namespace aviary::shell {

// One running instance per user session: a local socket in $XDG_RUNTIME_DIR. A later launch
// connects, says "show" and leaves; the running one then calls `on_second_launch`.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(std::filesystem::path socket_path, QObject* parent = nullptr);
  // True when another instance took the hand-over (this process should end).
  bool handed_over();
  // Starts listening; false when the socket cannot be made.
  bool listen(std::function<void()> on_second_launch);

 private:
  std::filesystem::path socket_path_;
  QLocalServer server_;
  std::function<void()> on_second_launch_;
};

}  // namespace aviary::shell
