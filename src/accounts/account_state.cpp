/*
 * Holds the process-wide account map and answers lookups by id and signed-out text checks, without
 * adding entries.
 */
#include "accounts/account_state.h"

#include "util/regex.h"

namespace aviary::accounts {

namespace {

constinit const regex::Fixed kNotSignedIn{
    "(?i)authentication required|not logged in|log ?in required|not signed in"};

}  // namespace

AccountStates& account_states() {
  static AccountStates states;
  return states;
}

AccountState* find_account_by_id(AccountStateMap& map, std::string_view id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

bool matches_not_signed_in(std::string_view text) {
  const auto& re = kNotSignedIn.get();
  // A pattern that is not available, like a failed search below, counts as no match.
  if (!re) return false;
  auto hit = regex::search(*re, text);
  return hit && *hit;
}

}  // namespace aviary::accounts
