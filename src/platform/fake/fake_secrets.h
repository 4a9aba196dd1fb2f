/*
 * Keeps secrets in a map keyed by service and account, so a test can run code against Secrets and
 * then look at what it stored. One mutex guards the map, the switch and the read counter, and each
 * public method holds it for its whole body. The inspection calls, entry() and reads(), ignore the
 * switch and answer even while the keyring is unavailable.
 */
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/secrets.h"

namespace aviary::platform {

// An in-memory keyring; `set_unavailable` makes every call fail as a locked keyring would.
class FakeSecrets final : public Secrets {
 public:
  struct Entry {
    std::string label;
    std::string secret;
  };

  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    std::lock_guard lock(mutex_);
    // Counted before the switch is checked, so a read that fails counts too.
    ++reads_;
    if (unavailable_) return err("keyring unavailable");
    auto it = entries_.find({service, account});
    // A missing entry is a success with an empty optional; only unavailability is an error.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second.secret};
  }
  Result<void> write(const std::string& service, const std::string& account,
                     const std::string& label, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return err("keyring unavailable");
    entries_[{service, account}] = Entry{label, secret};
    return {};
  }
  Result<void> remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (unavailable_) return err("keyring unavailable");
    // Erasing an absent key does nothing, so a repeated remove succeeds.
    entries_.erase({service, account});
    return {};
  }

  void set_unavailable(bool v) {
    std::lock_guard lock(mutex_);
    unavailable_ = v;
  }
  std::optional<Entry> entry(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
  bool unavailable_ = false;
  int reads_ = 0;
};

}  // namespace aviary::platform
