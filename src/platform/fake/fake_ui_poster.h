#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/ui_poster.h"

namespace aviary::platform {

// Queues posted work until the test runs it, standing in for the UI thread's event loop.
class FakeUiPoster final : public UiPoster {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (!closed_) queue_.push_back(std::move(fn));
  }

  // Runs everything posted so far, including work posted while running; returns how many ran.
  int run_pending() {
    int ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++ran;
    }
  }

  // The UI context is gone: queued and later work is dropped.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

}  // namespace aviary::platform
