#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_state.h"
#include "engine/slots.h"
#include "util/json_write.h"

// The in-memory state of each extra account, shared by the refresh cycle, the account reads and
// sign-in checks, and the account commands.
namespace aviary::accounts {

enum class SignIn : std::uint8_t { unchecked, signed_out, signed_in };

struct AccountState {
  std::optional<std::string> error;  // of the last failed read, or "not signed in"
  std::optional<engine::SteadyTime> failed_at;
  std::uint64_t ok_at = 0;  // Unix ms of the last good reading
  std::optional<json::Json> data;
  std::uint32_t fails = 0;
  bool read_in_flight = false;
  bool force_read = false;
  bool check_pending = false;
  bool cache_loaded = false;
  SignIn sign_in = SignIn::unchecked;
};

using AccountStateMap = std::map<std::string, AccountState, std::less<>>;

// The one lock over every account's state. Held only for short steps that never block, apart
// from the small cache write of a finished read; never together with the accounts file lock.
class AccountStates {
 public:
  engine::Locked<AccountStateMap> lock() { return {std::unique_lock(mutex_), map_}; }

 private:
  std::mutex mutex_;
  AccountStateMap map_;
};

// The application's map, created on first use.
AccountStates& account_states();

// The entry for `id`, or none; ids compared byte by byte.
AccountState* find_account_by_id(AccountStateMap& map, std::string_view id);

// Codex's signed-out texts, any letter case: "authentication required", "not logged in",
// "log in required", "login required" or "not signed in" anywhere in the text.
bool matches_not_signed_in(std::string_view text);

}  // namespace aviary::accounts
