#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace aviary::platform {

// The desktop keyring. Entries are found by service and account; the label is what the user sees
// in the keyring manager. Every call blocks: run it on the blocking pool.
class Secrets {
 public:
  virtual ~Secrets() = default;
  // None when there is no such entry; an error when the keyring cannot be asked.
  virtual Result<std::optional<std::string>> read(const std::string& service,
                                                  const std::string& account) = 0;
  virtual Result<void> write(const std::string& service, const std::string& account,
                             const std::string& label, const std::string& secret) = 0;
  // Removing an entry that does not exist succeeds.
  virtual Result<void> remove(const std::string& service, const std::string& account) = 0;
};

// The desktop keyring over the Secret Service.
Secrets& system_secrets();

}  // namespace aviary::platform
