#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fake/fake_secrets.h"
#include "providers/github.h"

namespace aviary::testing {

using namespace std::chrono_literals;

// One scripted answer of the fake GitHub. `drop` closes the connection mid-answer (a failed
// request); `hold` keeps the answer back until release() or the peer stops.
struct GithubAnswer {
  int status = 200;
  std::string body = "{}";
  bool drop = false;
  bool hold = false;
};

struct GithubSeen {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
};

// A loopback stand-in for GitHub's web site (device code and token endpoints, under "/web") and
// API (under "/api"). POST answers are taken in order from a queue per path; the last one repeats.
class GithubPeer {
 public:
  GithubPeer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      GithubAnswer answer;
      {
        std::unique_lock lock(mutex_);
        std::string query;
        if (const auto q = req.target.find('?'); q != std::string::npos) {
          query = req.target.substr(q + 1);
        }
        seen_.push_back({req.method, req.path, query, req.body, req.headers});
        auto& queue = answers_[req.path];
        if (queue.empty()) {
          answer = {404, "{}"};
        } else {
          answer = queue.front();
          if (queue.size() > 1) queue.pop_front();
        }
        changed_.notify_all();
        if (answer.hold) {
          ++held_;
          changed_.wait(lock, [this] { return stopping_ || released_ > 0; });
          --held_;
          if (released_ > 0) --released_;
          if (stopping_) return;
        }
      }
      if (answer.drop) {
        res.set_content_provider(100, "application/json",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
      }
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~GithubPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  GithubPeer(const GithubPeer&) = delete;
  GithubPeer& operator=(const GithubPeer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  providers::GithubClient client() const { return {base() + "/web", base() + "/api"}; }

  // Replaces the queue of a path ("/web/login/device/code", "/api/user" ...).
  void answer(const std::string& path, std::vector<GithubAnswer> queue) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::deque<GithubAnswer>(queue.begin(), queue.end());
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++released_;
    }
    changed_.notify_all();
  }
  std::vector<GithubSeen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& s : seen_) n += s.path == path ? 1 : 0;
    return n;
  }
  // Waits up to a minute until `path` was asked `n` times (and, with `held`, one is held).
  bool wait_for(const std::string& path, std::size_t n, bool held = false) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      std::size_t got = 0;
      for (const auto& s : seen_) got += s.path == path ? 1 : 0;
      return got >= n && (!held || held_ > 0);
    });
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int held_ = 0;
  int released_ = 0;
  std::map<std::string, std::deque<GithubAnswer>> answers_;
  std::vector<GithubSeen> seen_;
};

// A keyring whose writes can be held at the door: the test sees the write begin, does what it
// wants meanwhile, then lets it through.
class GatedSecrets final : public platform::Secrets {
 public:
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    return inner.read(service, account);
  }
  Result<void> write(const std::string& service, const std::string& account,
                     const std::string& label, const std::string& secret) override {
    {
      std::unique_lock lock(mutex_);
      if (gate_) {
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !gate_; });
      }
    }
    auto written = inner.write(service, account, label, secret);
    std::lock_guard lock(mutex_);
    ++writes_;
    changed_.notify_all();
    return written;
  }
  Result<void> remove(const std::string& service, const std::string& account) override {
    return inner.remove(service, account);
  }

  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_ = false;
    }
    changed_.notify_all();
  }
  bool wait_for_writes(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return writes_ >= n; });
  }
  bool wait_for_held_write() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return waiting_ > 0; });
  }

  platform::FakeSecrets inner;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gate_ = false;
  int waiting_ = 0;
  int writes_ = 0;
};

}  // namespace aviary::testing
