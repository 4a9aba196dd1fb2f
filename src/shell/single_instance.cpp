#include "shell/single_instance.h"

#include <QLocalSocket>

namespace aviary::shell {

SingleInstance::SingleInstance(std::filesystem::path socket_path, QObject* parent)
    : QObject(parent), socket_path_(std::move(socket_path)) {}

bool SingleInstance::handed_over() {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socket_path_.string()));
  if (!socket.waitForConnected(1000)) return false;
  socket.write("show\n");
  socket.waitForBytesWritten(1000);
  // The running instance closes after reading; waiting for that keeps the message from being
  // lost when this process ends first.
  socket.waitForDisconnected(1000);
  return true;
}

bool SingleInstance::listen(std::function<void()> on_second_launch) {
  on_second_launch_ = std::move(on_second_launch);
  QString name = QString::fromStdString(socket_path_.string());
  // A socket file left by a crashed instance: nobody answered above, so it is stale.
  QLocalServer::removeServer(name);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(name)) return false;
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->canReadLine() && peer->readLine().trimmed() == "show") {
          if (on_second_launch_) on_second_launch_();
        }
        peer->disconnectFromServer();
      });
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
  });
  return true;
}

}  // namespace aviary::shell
