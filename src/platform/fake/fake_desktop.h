/*
 * In-memory versions of notifications, opening, autostart and idle time, each guarding its state
 * with its own mutex. Accessors return copies, so a result does not change under the test. After
 * set_failing(true) the operations answer with a fixed error and add nothing to what the accessors
 * return.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/idle.h"
#include "platform/notifier.h"
#include "platform/opener.h"

// Small recording stand-ins for the desktop facilities. Each can be told to fail.
namespace aviary::platform {

class FakeNotifier final : public Notifier {
 public:
  void notify(const std::string& title, const std::string& body, Failed failed) override {
    {
      std::lock_guard lock(mutex_);
      // Kept whether or not the call fails, and copied instead of moved because the failing path
      // still calls failed below.
      last_failed_ = failed;
      if (!failing_) {
        shown_.emplace_back(title, body);
        return;
      }
    }
    // Called after the lock is released: the mutex is not recursive, so a callback that used this
    // notifier again would deadlock.
    if (failed) failed("notifications unavailable");
  }
  void on_click(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    click_ = std::move(handler);
  }
  // The server's answer to the last notification, arriving after it was handed over: a failure.
  void fail_later(const std::string& text) {
    // The stored callback is not cleared, so each call reports to it again. Before the first
    // notify it is empty and nothing happens.
    Failed failed;
    {
      std::lock_guard lock(mutex_);
      failed = last_failed_;
    }
    if (failed) failed(text);
  }
  void click() {
    // Works on a copy, so the handler may call on_click to replace itself while it runs.
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = click_;
    }
    if (handler) handler();
  }
  void set_failing(bool v) {
    std::lock_guard lock(mutex_);
    failing_ = v;
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
  std::function<void()> click_;
  Failed last_failed_;
  bool failing_ = false;
};

class FakeOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    // Tested before recording, so opened holds only the calls that succeeded.
    if (failing_) return err("could not open");
    opened_.push_back(url);
    return {};
  }
  Result<void> reveal(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (failing_) return err("could not open");
    revealed_.push_back(path);
    return {};
  }
  void set_failing(bool v) {
    std::lock_guard lock(mutex_);
    failing_ = v;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::filesystem::path> revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  bool failing_ = false;
};

class FakeAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override {
    std::lock_guard lock(mutex_);
    // Failing hides the flag but does not change it; the earlier value shows again after
    // set_failing(false).
    if (failing_) return err("autostart unavailable");
    return enabled_;
  }
  Result<void> enable() override { return set(true); }
  Result<void> disable() override { return set(false); }
  void set_failing(bool v) {
    std::lock_guard lock(mutex_);
    failing_ = v;
  }

 private:
  // Shared by enable and disable. A failed call leaves enabled_ as it was.
  Result<void> set(bool v) {
    std::lock_guard lock(mutex_);
    if (failing_) return err("autostart unavailable");
    enabled_ = v;
    return {};
  }
  std::mutex mutex_;
  bool enabled_ = false;
  bool failing_ = false;
};

class FakeIdle final : public Idle {
 public:
  // Gives the value last passed to set_idle; it does not grow as time passes.
  Result<std::uint64_t> idle_millis() override {
    std::lock_guard lock(mutex_);
    if (failing_) return err("idle time unavailable");
    return idle_;
  }
  void set_idle(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    idle_ = ms;
  }
  void set_failing(bool v) {
    std::lock_guard lock(mutex_);
    failing_ = v;
  }

 private:
  std::mutex mutex_;
  std::uint64_t idle_ = 0;
  bool failing_ = false;
};

}  // namespace aviary::platform
