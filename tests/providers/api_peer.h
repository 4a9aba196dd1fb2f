#pragma once

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/secrets.h"
#include "providers/keyed.h"
#include "support/loopback_http.h"
#include "runtime/runtime.h"

namespace aviary::testing {

using namespace std::chrono_literals;

// Runs a task to its end on the runtime. The result travels in an optional because co_spawn
// wants a default-constructible result, which Result<T> is not.
template <class T>
T run_sync(rt::Runtime& rt, asio::awaitable<T> task) {
  auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(t);
  };
  return std::move(
      *asio::co_spawn(rt.executor(), wrapped(std::move(task)), asio::use_future).get());
}

struct Seen {
  std::string path;   // without the query
  std::string query;  // "a=1&b=2" as sent, without "?"
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
};

// One canned answer; `stall` holds the answer back until the peer stops, to make the client's
// own time limit run out.
struct Canned {
  int status = 200;
  std::string body;
  bool stall = false;
};

// A loopback stand-in for every provider host: the client's origins become "<base>/<region>"
// (Manus: "<base>/manus"), so one peer serves both regions of a row and routes them by path.
// While it lives the provider time limit is `timeout`.
class ApiPeer {
 public:
  explicit ApiPeer(std::chrono::milliseconds timeout = 2s) {
    http_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Canned answer;
      {
        std::unique_lock lock(mutex_);
        std::string query;
        if (const auto q = req.target.find('?'); q != std::string::npos) {
          query = req.target.substr(q + 1);
        }
        seen_.push_back({req.path, query, req.headers});
        auto it = routes_.find(req.path);
        if (it == routes_.end()) {
          answer = {404, "{}"};
        } else {
          answer = it->second;
        }
      }
      if (answer.stall) {
        http_.hold();
        return;
      }
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    });
    http_.start();
    providers::set_api_target({base(), timeout});
  }
  ~ApiPeer() {
    providers::set_api_target({});
    http_.stop();
  }
  ApiPeer(const ApiPeer&) = delete;
  ApiPeer& operator=(const ApiPeer&) = delete;

  std::string base() const { return http_.base(); }

  void route(const std::string& path, Canned answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : seen()) out.push_back(s.path);
    return out;
  }

 private:
  LoopbackHttp http_;
  mutable std::mutex mutex_;
  std::map<std::string, Canned> routes_;
  std::vector<Seen> seen_;
};

// The real keyring of the test session, with every service name tagged with this process, so
// that tests running side by side never see each other's entries.
class SessionSecrets final : public platform::Secrets {
 public:
  SessionSecrets() : tag_(" [test " + std::to_string(::getpid()) + "]") {}
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    return platform::system_secrets().read(service + tag_, account);
  }
  Result<void> write(const std::string& service, const std::string& account,
                     const std::string& label, const std::string& secret) override {
    return platform::system_secrets().write(service + tag_, account, label, secret);
  }
  Result<void> remove(const std::string& service, const std::string& account) override {
    return platform::system_secrets().remove(service + tag_, account);
  }
  const std::string& tag() const { return tag_; }

 private:
  std::string tag_;
};

}  // namespace aviary::testing
