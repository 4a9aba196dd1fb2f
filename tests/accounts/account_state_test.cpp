/*
 * Checks two helpers of the account state: the one that picks out texts meaning signed out,
 * whatever their case, and the lookup by id in the locked table, where a new entry must start
 * blank.
 */
#include "accounts/account_state.h"

#include <gtest/gtest.h>

namespace aviary::accounts {
namespace {

TEST(MatchesNotSignedIn, FindsCodexSignedOutTextsInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"codex: codex account authentication required to read rate limits", true},
      {"codex: Not Logged In", true},
      {"login required", true},
      {"log in required", true},
      {"NOT SIGNED IN", true},
      {"codex timed out", false},
      {"codex: signed in", false},
      {"", false},
  };
  for (const auto& [text, hit] : cases) EXPECT_EQ(matches_not_signed_in(text), hit) << text;
}

TEST(AccountStates, NewEntriesTakeTheDefaultsAndLookupIsExact) {
  AccountStates states;
  auto held = states.lock();
  EXPECT_EQ(find_account_by_id(held.value, "claude-2"), nullptr);
  AccountState& s = held.value["claude-2"];
  EXPECT_FALSE(s.error || s.failed_at || s.data);
  EXPECT_EQ(s.ok_at, 0u);
  EXPECT_EQ(s.fails, 0u);
  EXPECT_FALSE(s.read_in_flight || s.force_read || s.check_pending || s.cache_loaded);
  EXPECT_EQ(s.sign_in, SignIn::unchecked);
  // Comparing addresses shows that the lookup gives the stored entry itself, not a copy, so a
  // change made through the pointer lands in the table.
  EXPECT_EQ(find_account_by_id(held.value, "claude-2"), &s);
  EXPECT_EQ(find_account_by_id(held.value, "Claude-2"), nullptr);
}

}  // namespace
}  // namespace aviary::accounts
