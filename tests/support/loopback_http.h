#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace aviary::testing {

// A loopback HTTP server on an ephemeral port of 127.0.0.1, served by a thread of its own. Set
// the routes on server(), then start(). A handler that must never answer waits in hold() until
// stop(). Owners whose handlers reach their own members call stop() in their destructor.
class LoopbackHttp {
 public:
  LoopbackHttp() = default;
  ~LoopbackHttp() { stop(); }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  httplib::Server& server() { return server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Releases every held handler, then stops the server and joins its thread. Runs once.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void hold() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return stopping_; });
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
};

}  // namespace aviary::testing
