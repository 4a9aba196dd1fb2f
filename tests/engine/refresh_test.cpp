/*
 * Runs whole refresh cycles against EngineFixture, whose readers, hooks and clock the tests
 * script, and checks what a cycle leaves behind: snapshots, poll lines, notes, cache files, slots
 * and cards. The usual order is to hide sources and script the readers first, then run the cycle,
 * then compare. Where reads or cache writes may finish after the cycle, settle_until, drive_until
 * or flush_cache_writes comes before the check, or the result could be looked at too early. The
 * later tests turn to fetch_due, which decides when a read may start, and to Claude, whose
 * failures, sign-in state and retry clock live in a state of their own.
 */
#include "engine/refresh.h"

#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "engine/caches.h"
#include "engine/engine_fixture.h"
#include "errreport/recorder.h"
#include "errreport/scrub.h"
#include "util/finally.h"

namespace aviary::engine {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::EngineFixture;

// Picks one kind of line out of the poll log so that a test can compare it exactly, whatever else
// the cycle logged. The log's order is kept, and no match gives an empty vector.
std::vector<std::string> lines_starting(EngineFixture& fx, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : fx.poll_lines()) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

TEST(RefreshCycle, FirstCycleRunsDetectionTheTokenScanAndEveryRead) {
  EngineFixture fx;
  // Atomic because the engine may call the hooks from its own threads while the test reads the
  // counts.
  std::atomic<int> detections{0};
  std::atomic<int> scans{0};
  InstalledFlags flags{};
  flags[kKiro] = true;
  fx.engine().hooks.detect_sources = [&] {
    ++detections;
    return flags;
  };
  fx.engine().hooks.scan_token_usage = [&] { ++scans; };
  fx.hide({"claude"});

  fx.run_cycle();
  EXPECT_EQ(detections, 1);
  // Detection is over once run_cycle returns, but the scan may still be under way, so its count is
  // awaited.
  EXPECT_TRUE(fx.settle_until([&] { return scans == 1; }));
  // Claude is hidden and must stay at 0 calls; the other sources are read exactly once, detected
  // or not, though only Kiro's flag is set.
  for (std::size_t s = 0; s < kSourceCount; ++s) {
    EXPECT_EQ(fx.reader(s).calls, s == kClaude ? 0 : 1) << SOURCES[s].id;
  }
  ASSERT_EQ(fx.snapshots(), 1u);
  const Json snap = fx.last_snapshot();
  EXPECT_EQ(snap.at("codex"), (Json{{"ok", true}}));
  // A value read in this very cycle has a null age. A number appears when the snapshot falls back
  // on the cache, as in LateReadsShowTheCacheThenFollowUp.
  EXPECT_TRUE(snap.at("codexAge").is_null()) << snap.dump();
  EXPECT_EQ(snap.at("demo"), false);
  EXPECT_TRUE(snap.at("accountDefault").is_null());
  // With accounts switched off the list is left out altogether, while accountDefault is present as
  // null.
  EXPECT_FALSE(snap.contains("accounts"));
  EXPECT_EQ(fx.state().cards.copy().size(), kSourceCount);
  EXPECT_TRUE(fx.state().lock_detected_sources().value == flags);

  // Cycles 1 to 9 reuse the stored flags; cycle 10 detects again. The scan waits for cycle 60.
  for (int i = 1; i <= 10; ++i) fx.run_cycle();
  EXPECT_EQ(detections, 2);
  EXPECT_EQ(scans, 1);
  // The first call was cycle 0, so ten more leave the counter at 11, and the last cycle run was
  // number 10, the one that detected again.
  EXPECT_EQ(fx.state().cycle_count, 11u);
  EXPECT_EQ(fx.snapshots(), 11u);
}

TEST(RefreshCycle, PollLineAndHiddenAntigravity) {
  EngineFixture fx;
  fx.hide({"antigravity", "claude"});
  // 4500 ms is cut to whole seconds, 4500 / 1000 = 4, which the poll line prints as
  // last_ack_age_s=4.
  fx.state().last_ack = fx.clock().unix_millis() - 4500;
  fx.reader(kCodex).fail("codex: app-server exited");
  fx.run_cycle();
  EXPECT_EQ(fx.reader(kAntigravity).calls, 0);
  // Hiding a source stops its cache as well as its read: no file may appear for it.
  EXPECT_FALSE(std::filesystem::exists(fx.data_dir() / "last-antigravity.json"));
  // antigravity=false comes from hiding and leaves no error, whereas codex=false comes from a
  // failed read and carries its text at the end of the line.
  EXPECT_EQ(lines_starting(fx, "poll "),
            (std::vector<std::string>{"poll antigravity=false codex=false last_ack_age_s=4 ae=None "
                                      "ce=codex: app-server exited"}));
  EXPECT_EQ(fx.notes(), (std::vector<std::string>{"codex-read|codex: app-server exited"}));
}

TEST(RefreshCycle, LateReadsShowTheCacheThenFollowUp) {
  EngineFixture fx;
  fx.hide({"claude"});
  const std::int64_t start = fx.clock().unix_millis();
  // The cache is stamped 7000 ms before the start, so the fallback has an age of exactly 7 s to
  // show.
  ASSERT_TRUE(
      store_source_cache(fx.data_dir() / "last-codex.json", Json{{"cached", 1}}, start - 7000));
  // Both delays outlast the cycle's wait, so the first snapshot has to be built without either
  // answer.
  fx.reader(kCodex).delay = 30s;
  fx.reader(kCodex).answer(Json{{"fresh", 1}});
  fx.reader(kKiro).delay = 25s;
  fx.reader(kKiro).answer(Json{{"credits", 2}});

  auto done = fx.start_refresh();
  ASSERT_TRUE(fx.drive_until([&] { return done->load(); }));
  ASSERT_EQ(fx.snapshots(), 1u);
  const Json first = fx.snapshot(0);
  EXPECT_EQ(first.at("codex"), (Json{{"cached", 1}}));
  EXPECT_EQ(first.at("codexAge"), 7);  // aged at the cycle's start
  EXPECT_TRUE(fx.state().runs[kKiro].follow_up);
  EXPECT_TRUE(fx.state().runs[kCodex].follow_up);
  // Kiro had no cache file to fall back on, so its slot stays empty until the read lands.
  EXPECT_FALSE(fx.state().slots[kKiro].copy().value);

  // Kiro lands at 25 s and publishes itself; Codex at 30 s does the same.
  ASSERT_TRUE(fx.drive_until([&] { return fx.snapshots() == 3 && !fx.busy(); }, 60s));
  // This snapshot was caused by Kiro landing first; Codex is still running, so its cached value is
  // shown a second time.
  EXPECT_EQ(fx.snapshot(1).at("codex"), (Json{{"cached", 1}}));
  EXPECT_EQ(fx.state().slots[kKiro].copy().value, (Json{{"credits", 2}}));
  const Json last = fx.snapshot(2);
  EXPECT_EQ(last.at("codex"), (Json{{"fresh", 1}}));
  // For a fresh value the age may be missing or null; a number here would mean that the cache's
  // age had outlived the cached value.
  EXPECT_FALSE(last.contains("codexAge") && !last.at("codexAge").is_null());
  // One call in all: the follow-up publishes the answer of the read that was already running and
  // does not start another.
  EXPECT_EQ(fx.reader(kCodex).calls, 1) << fx.snapshot(0).at("at") << fx.snapshot(1).at("at")
                                        << fx.snapshot(2).at("at") << fx.snapshot(2).at("codex");
  EXPECT_EQ(fx.reader(kKiro).calls, 1);
  // The file may be written later than the snapshot is published, so the new content is awaited.
  EXPECT_TRUE(fx.settle_until([&] {
    return recall_source_cache(fx.data_dir() / "last-codex.json", fx.clock().unix_millis()).value ==
           Json{{"fresh", 1}};
  }));
  // Nothing else is owed.
  fx.drive_until([] { return false; }, 10s, 1s);
  EXPECT_EQ(fx.snapshots(), 3u);
}

TEST(RefreshCycle, AHalfMegabyteCodexErrorIsScrubbedIntoThePollLineAtOnce) {
  // The home folder and the user name on every few lines: each used to cost a rescan of the rest.
  aviary::testing::EnvGuard home("HOME", "/home/wren");
  aviary::testing::EnvGuard user("USER", "wren");
  EngineFixture fx;
  fx.hide({"claude"});
  std::string error = "codex: ";
  // The size ends the loop, so the text is a little over 512 KiB, and i makes every line differ.
  // The accented letters are two bytes each in UTF-8, so scrubbing and cutting also meet
  // characters wider than one byte.
  for (int i = 0; error.size() < 512 * 1024; ++i) {
    error += "at /home/wren/.codex/log/" + std::to_string(i) +
             ".txt: wren@example.org GET https://api.example.com/v1?token=abc&n=" +
             std::to_string(i) + " \xC3\xA9t\xC3\xA9 \n";
  }
  fx.reader(kCodex).fail(error);
  fx.run_cycle();
  const auto poll = lines_starting(fx, "poll ");
  ASSERT_EQ(poll.size(), 1u);
  const std::string& line = poll[0];
  const auto ce = line.find(" ce=");
  ASSERT_NE(ce, std::string::npos) << line.substr(0, 200);
  EXPECT_EQ(line.find("/home/wren"), std::string::npos);
  EXPECT_EQ(line.find("wren@"), std::string::npos);
  // The path must survive in its short form: dropping the whole text would pass the two checks
  // above but fail here.
  EXPECT_NE(line.find("~/.codex/log/"), std::string::npos);
  EXPECT_LT(line.size(), 4096u);  // the text is cut after scrubbing
}

// A cycle's error texts reach the snapshot scrubbed, the card and the older field alike, and
// settings.json is read for the stored topic only when it has changed.
TEST(RefreshCycle, ErrorTextsAreScrubbedOnceAndSettingsReadOnlyAfterAChange) {
  aviary::testing::EnvGuard home("HOME", "/home/wren");
  EngineFixture fx;
  // The scrubber learns the stored topic through this folder, which is set outside the fixture.
  // The Finally below clears it again, and as it is declared after fx it runs before the fixture
  // is destroyed, so no later test is left with this folder.
  errreport::errreport_lock()->data_folder = fx.data_dir();
  const Finally forget([] { errreport::errreport_lock()->data_folder.reset(); });
  // reads is how many times settings.json may be read during that row's cycle, not a running
  // total.
  struct {
    const char* what;
    std::string topic;
    std::uint64_t reads;
  } rows[] = {{"first cycle", "alerts-9f3k", 1},
              {"unchanged", "alerts-9f3k", 0},
              // Rewritten in place with another size.
              {"new topic", "bells-7q2w0x", 1}};
  // Remembers the topic on disk, so the "unchanged" row leaves the file untouched. Writing the
  // same text again could count as a change and spoil its expected 0.
  std::string written;
  std::size_t at = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.topic != written) {
      // The document is written as a whole, so Claude's hide entry has to be repeated with each
      // topic.
      fx.write_settings(Json{{"providers", Json{{"claude", "hide"}}}, {"ntfyTopic", r.topic}});
      written = r.topic;
    }
    fx.reader(kCodex).fail("codex: cannot read /home/wren/.codex/auth.json for " + r.topic);
    // The counter carries on from row to row, so each row compares the difference.
    const std::uint64_t before = errreport::scrub_secret_reads();
    fx.run_cycle();
    const Json snap = fx.snapshot(at++);
    // Two replacements in one text: the home folder becomes ~ and the topic becomes <secret>. The
    // third row gets the same result with the new topic, which shows that the old one is not held
    // on to.
    const std::string shown = "codex: cannot read ~/.codex/auth.json for <secret>";
    EXPECT_EQ(snap.at("codexError"), shown);
    EXPECT_EQ(snap.at("providers").at(kCodex).at("error"), shown);
    EXPECT_EQ(errreport::scrub_secret_reads() - before, r.reads);
  }
}

TEST(RefreshCycle, FailedCacheWriteIsFiledAndKeepsTheOldFile) {
  EngineFixture fx;
  fx.hide({"claude"});
  const auto path = fx.data_dir() / "last-antigravity.json";
  ASSERT_TRUE(store_source_cache(path, Json{{"old", 1}}, 5));
  // A folder now occupies the temporary name that this process writes to, so the new file can't be
  // created there and the write fails before the real file is touched.
  std::filesystem::create_directories(
      fx.data_dir() / ("last-antigravity.json." + std::to_string(::getpid()) + ".tmp"));
  fx.run_cycle();
  // A failed write costs the cache alone; the snapshot still shows the new answer.
  EXPECT_EQ(fx.last_snapshot().at("antigravity"), (Json{{"ok", true}}));
  ASSERT_TRUE(fx.settle_until([&] { return !fx.notes().empty(); }));
  EXPECT_TRUE(fx.notes().at(0).starts_with("cache-write|")) << fx.notes().at(0);
  // Stamp 5 and the old data are compared byte for byte, so this also pins the layout of the cache
  // file.
  EXPECT_EQ(aviary::testing::read_file(path), "{\"at\":5,\"data\":{\"old\":1}}");
}

TEST(RefreshCycle, CacheWritesKeepTheirQueueOrderWhenTheClockIsSetBack) {
  EngineFixture fx;
  fx.hide({"claude"});
  const auto path = fx.data_dir() / "last-codex.json";
  // Reads the file anew on each call, so it can serve as a condition to wait on.
  auto cached = [&] { return recall_source_cache(path, fx.clock().unix_millis()).value; };
  fx.reader(kCodex).answer(Json{{"n", 1}});
  fx.run_cycle();
  // The first answer has to be on disk before the clock goes back, so that the file holds a later
  // stamp than the next write will have.
  ASSERT_TRUE(fx.settle_until([&] { return cached() == Json{{"n", 1}}; }));

  // One hour back puts the second write 3,600,000 ms before the first. Choosing the winner by time
  // would drop it as the older one; queue order keeps n = 2.
  fx.clock().set_unix_millis(fx.clock().unix_millis() - 3600 * 1000);
  fx.reader(kCodex).answer(Json{{"n", 2}});
  fx.run_cycle();
  ASSERT_TRUE(flush_cache_writes(fx.engine(), 10s));
  EXPECT_EQ(cached(), (Json{{"n", 2}}));
  // The stamp must be the set-back time as it is, not raised to stay above the earlier one. The
  // clock has not moved since the cycle, so the two can be compared exactly.
  EXPECT_TRUE(aviary::testing::read_file(path).starts_with(
      "{\"at\":" + std::to_string(fx.clock().unix_millis()) + ","));

  // A failed read then recalls the newer answer.
  fx.reader(kCodex).fail("codex closed");
  fx.run_cycle();
  EXPECT_EQ(fx.last_snapshot().at("codex"), (Json{{"n", 2}}));
}

TEST(RefreshCycle, ExitWaitsForCacheWritesStillQueuedBehindOtherWork) {
  EngineFixture fx;
  fx.hide({"claude"});
  // Both blocking threads are busy, so the cycle's writes wait in the queue.
  std::atomic<bool> release{false};
  for (int i = 0; i < 2; ++i) {
    asio::post(fx.engine().runtime.blocking_pool(), [&release] {
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  fx.reader(kCodex).answer(Json{{"n", 7}});
  fx.reader(kAntigravity).answer(Json{{"n", 8}});
  fx.run_cycle();
  // The release has to come from another thread, because this one is about to block in
  // flush_cache_writes.
  std::thread releaser([&release] {
    std::this_thread::sleep_for(100ms);
    release = true;
  });
  // The limit of 30 s is far above the 100 ms until the release, so true means that the queue was
  // drained and not that time ran out.
  EXPECT_TRUE(flush_cache_writes(fx.engine(), 30s));
  // The pool is stopped before the files are read, as at an exit, so what is recalled below was
  // written by then.
  fx.engine().runtime.stop();
  releaser.join();
  EXPECT_EQ(recall_source_cache(fx.data_dir() / "last-codex.json", fx.clock().unix_millis()).value,
            (Json{{"n", 7}}));
  EXPECT_EQ(
      recall_source_cache(fx.data_dir() / "last-antigravity.json", fx.clock().unix_millis()).value,
      (Json{{"n", 8}}));

  // With nothing queued the wait ends at once.
  EngineFixture idle;
  // Even a limit of 0 ms has to succeed here: an empty queue is not a timeout.
  EXPECT_TRUE(flush_cache_writes(idle.engine(), 0ms));
}

TEST(RefreshCycle, WaitsAtMostTheLargestBudgetOfItsTasks) {
  EngineFixture fx;
  fx.hide({"antigravity", "codex", "claude"});
  // 25 s is longer than any of the three waits, so all of them run to their limit.
  for (const std::size_t s : {kGrok, kKiro, kJetBrains}) fx.reader(s).delay = 25s;
  const std::int64_t start = fx.clock().unix_millis();
  fx.run_cycle_driven();
  // Kiro's 10 s, not 8 + 10 + 2: the waiters run side by side.
  EXPECT_GE(fx.clock().unix_millis() - start, 10000);
  // The extra second leaves room for the steps in which the clock is driven; waits in sequence
  // would come to 20 s and fail.
  EXPECT_LT(fx.clock().unix_millis() - start, 11000);
  for (const std::size_t s : {kGrok, kKiro, kJetBrains}) {
    EXPECT_TRUE(fx.state().runs[s].follow_up) << SOURCES[s].id;
  }
  // OpenRouter answered within the cycle, so nothing is owed for it.
  EXPECT_FALSE(fx.state().runs[kOpenRouter].follow_up);
}

TEST(RefreshCycle, RememberedErrorIsShownButNotFiledAgain) {
  EngineFixture fx;
  fx.hide({"claude"});
  fx.reader(kAntigravity).fail("Antigravity is not running");
  fx.run_cycle();
  // At 40 s the second read brings no result in time, so the cycle can only show the error
  // remembered from the first one.
  fx.reader(kAntigravity).delay = 40s;
  fx.run_cycle_driven();  // the second read outlives the wait
  // Still the single note of the first cycle: filing belongs to a read that has failed, not to
  // showing its error.
  EXPECT_EQ(fx.notes(), (std::vector<std::string>{"antigravity-read|Antigravity is not running"}));
  EXPECT_EQ(fx.snapshot(1).at("antigravityError"), "Antigravity is not running");
}

TEST(RefreshCycle, ForceIsConsumedWhileTheReadStillRuns) {
  EngineFixture fx;
  fx.hide({"claude"});
  // Long enough for the first read to be still running when the second cycle starts.
  fx.reader(kCopilot).delay = 60s;
  fx.run_cycle_driven();
  const auto first_attempt = fx.state().slots[kCopilot].copy().last_attempt;
  ASSERT_TRUE(first_attempt);
  ASSERT_TRUE(fx.state().runs[kCopilot].running);

  // The lock is a temporary that ends with this statement, so the cycle below can take the slot
  // itself.
  fx.state().slots[kCopilot].lock().slot.force = true;
  // Without this second both attempts could carry the same time, and the strict comparison below
  // would fail.
  fx.step(1s);
  fx.run_cycle();
  const SlotData slot = fx.state().slots[kCopilot].copy();
  EXPECT_FALSE(slot.force);
  EXPECT_GT(*slot.last_attempt, *first_attempt);  // the attempt is recorded
  EXPECT_EQ(fx.reader(kCopilot).calls, 1);        // but no second task
}

TEST(RefreshCycle, MissingProgramsAndKeys) {
  EngineFixture fx;
  fx.hide({"claude"});
  {
    // Held in a block of its own, so the lock is released before the cycle needs the slot.
    auto held = fx.state().slots[kKiro].lock();
    held.slot.value = Json{{"credits", 1}};
    held.slot.ok_at = 77;
    held.slot.fails = 2;
  }
  // Stands in for looking up programs and keys: three sources are absent, and OpenRouter brings a
  // key that must reach its reader unchanged.
  fx.engine().hooks.presence = [](std::size_t s) {
    SourcePresence p;
    p.present = s != kKiro && s != kOpenAi && s != kCopilot;
    if (s == kOpenRouter) p.key = "sk-or-1";
    return p;
  };
  fx.run_cycle();
  EXPECT_EQ(fx.reader(kKiro).calls, 0);
  EXPECT_EQ(fx.reader(kOpenAi).calls, 0);
  EXPECT_EQ(fx.reader(kOpenRouter).keys.at(0), "sk-or-1");
  // A missing program clears the value and the failure count but keeps ok_at, so the expected slot
  // is a default one with just the 77 carried over.
  SlotData cleared;
  cleared.ok_at = 77;
  EXPECT_EQ(fx.state().slots[kKiro].copy(), cleared);
  const auto cards = fx.state().cards.copy();
  // Kiro and Copilot depend on a program, so the card names the one that is missing. OpenAI gets
  // no error and simply counts as not detected.
  EXPECT_EQ(cards[kKiro].error, "Kiro CLI is not installed");
  EXPECT_EQ(cards[kCopilot].error, "GitHub CLI is not installed");
  EXPECT_FALSE(cards[kOpenAi].error);
  EXPECT_EQ(cards[kOpenAi].state, SourceState::not_detected);
}

TEST(RefreshCycle, JetBrainsAgeFollowsItsQuotaFile) {
  EngineFixture fx;
  fx.hide({"claude"});
  const std::int64_t now = fx.clock().unix_millis();
  // 90,500 ms back gives 90: the age counts from the file's time, not from the read a moment ago,
  // and is cut to whole seconds.
  fx.reader(kJetBrains).answer(Json{{"file_at", now - 90'500}});
  fx.run_cycle();
  EXPECT_EQ(fx.state().cards.copy()[kJetBrains].age_s, 90);

  // A quota file time that no clock can hold still gives an age, without undefined behaviour.
  struct Case {
    // A double, because a JSON number can lie far outside std::int64_t, where a plain conversion
    // would be undefined.
    double file_at;
    std::int64_t age_s;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e300, 0},  // far in the future
      {inf, 0},
      {1.0, (now - 1) / 1000},
      // No file time: the slot's age, a read just now.
      {-1e300, 0},
      {-inf, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    fx.reader(kJetBrains).answer(Json{{"file_at", c.file_at}});
    // The clock stands still between rounds, so force is what makes each cycle read the new file
    // time.
    fx.state().slots[kJetBrains].lock().slot.force = true;
    fx.run_cycle();
    EXPECT_EQ(fx.state().cards.copy()[kJetBrains].age_s, c.age_s) << c.file_at;
  }
}

TEST(RefreshCycle, AccountsBranchOnlyWhenSwitchedOn) {
  EngineFixture fx;
  fx.hide({"claude"});
  std::atomic<int> calls{0};
  // The hook is installed from the start, so the 0 calls after the first cycle are due to the
  // switch and not to a missing hook.
  fx.engine().hooks.accounts = [&](Engine&, std::int64_t, const Json&) {
    ++calls;
    AccountsPart part;
    part.accounts.push_back(AccountReading{"a1", "codex", {}, {}, Json{{"x", 1}}, {}, 3});
    part.account_default = Json{{"claude", nullptr}, {"codex", nullptr}};
    return part;
  };
  fx.run_cycle();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fx.last_snapshot().at("accountDefault").is_null());
  fx.state().accounts_enabled = true;
  fx.run_cycle();
  EXPECT_EQ(calls, 1);
  const Json snap = fx.last_snapshot();
  EXPECT_EQ(snap.at("accounts").size(), 1u);
  // The hook's object is passed on as it is; its null members do not turn it into the plain null
  // of the first cycle.
  EXPECT_EQ(snap.at("accountDefault"), (Json{{"claude", nullptr}, {"codex", nullptr}}));
}

TEST(FetchDue, Table) {
  struct Case {
    // age is that of the last good value and elapsed the time since the last attempt, with nullopt
    // when there was none.
    std::int64_t age;
    std::optional<std::int64_t> elapsed;
    std::uint32_t fails;
    std::int64_t interval;
    bool due;
  };
  // The rows stand in pairs around each limit. An age must exceed the interval, so 900000 is not
  // due and 900001 is; a stamp more than 60000 ms in the future is due as well. After failures the
  // elapsed time must also reach 60000, 120000, 300000 or 900000 ms for 1, 2, 3 or 4 of them, and
  // 9 need no longer than 4. With no failures an elapsed time of 0 holds nothing back, and a long
  // one does not make a young value due.
  const std::vector<Case> cases = {
      {900001, std::nullopt, 0, 900000, true},
      {900000, std::nullopt, 0, 900000, false},
      {-60001, std::nullopt, 0, 900000, true},
      {-60000, std::nullopt, 0, 900000, false},
      {900001, 59999, 1, 900000, false},
      {900001, 60000, 1, 900000, true},
      {900001, 119999, 2, 900000, false},
      {900001, 120000, 2, 900000, true},
      {900001, 299999, 3, 900000, false},
      {900001, 300000, 3, 900000, true},
      {900001, 899999, 4, 900000, false},
      {900001, 900000, 9, 900000, true},
      {180001, 0, 0, 180000, true},
      {10, 10'000'000, 0, 180000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::int64_t>{c.age, c.fails, c.interval}));
    std::optional<std::chrono::milliseconds> elapsed;
    if (c.elapsed) elapsed = std::chrono::milliseconds(*c.elapsed);
    EXPECT_EQ(fetch_due(c.age, elapsed, c.fails, c.interval), c.due);
  }
  // Each limit belongs to the slower step: 4.9 reads every 180000 ms, 5 already every 300000 and
  // 20 every 900000. An unknown percentage takes the slowest pace.
  EXPECT_EQ(claude_read_interval_ms(4.9), 180000);
  EXPECT_EQ(claude_read_interval_ms(5), 300000);
  EXPECT_EQ(claude_read_interval_ms(19.99), 300000);
  EXPECT_EQ(claude_read_interval_ms(20), 900000);
  EXPECT_EQ(claude_read_interval_ms(std::nullopt), 900000);
}

TEST(ClaudeCycle, PacingFollowsTheLowestPercentage) {
  struct Case {
    double left;
    std::int64_t age_ms;
    bool read;
  };
  // Each percentage is tried 1 ms past its interval and exactly on it, where no read is due yet.
  const std::vector<Case> cases = {{4.9, 180001, true}, {4.9, 180000, false}, {5, 300001, true},
                                   {5, 300000, false},  {20, 900001, true},   {20, 900000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.age_ms));
    // A fresh fixture for each row, since a read changes the stored reading and the call count.
    EngineFixture fx;
    // Takes the percentage straight from the stored value, so a row needs no full Claude answer.
    fx.engine().hooks.claude_lowest_left_pct = [](const Json& v) -> std::optional<double> {
      return v.at("left").get<double>();
    };
    fx.state().last_claude.lock().reading = {fx.clock().unix_millis() - c.age_ms,
                                             Json{{"left", c.left}}};
    fx.run_cycle();
    // The read may outlive run_cycle; counting before the engine is idle could miss a call.
    ASSERT_TRUE(fx.settle_until([&] { return !fx.busy(); }));
    EXPECT_EQ(fx.reader(kClaude).calls, c.read ? 1 : 0);
  }
}

TEST(ClaudeCycle, GoodReadIsKeptAndPublished) {
  EngineFixture fx;
  fx.reader(kClaude).answer(Json{{"fiveHour", {{"used_percentage", 10}}}});
  fx.run_cycle();
  // The read's own cycle publishes the answer.
  ASSERT_TRUE(fx.drive_until([&] { return fx.snapshots() == 2 && !fx.busy(); }));
  const Json snap = fx.last_snapshot();
  EXPECT_EQ(snap.at("claude").at("fiveHour"), (Json{{"used_percentage", 10}}));
  const std::int64_t read_at = fx.state().last_claude.lock().reading.at;
  // The age is the snapshot's own time less the read's, in whole seconds. Comparing with the
  // current clock would go wrong, as driving the cycle moves it on.
  EXPECT_EQ(snap.at("claude").at("ageSeconds"),
            (snap.at("at").get<std::int64_t>() - read_at) / 1000);
  EXPECT_TRUE(snap.at("claudeError").is_null());
  const std::string cache = aviary::testing::read_file(fx.data_dir() / "last-claude.json");
  EXPECT_TRUE(cache.starts_with("{\"at\":")) << cache;
  EXPECT_EQ(fx.state().claude.fails, 0u);
  EXPECT_FALSE(fx.state().claude.read_running);
}

TEST(ClaudeCycle, FailedReadIsCountedLoggedAndPaced) {
  EngineFixture fx;
  // Two earlier failures make this one the third, which brings the retry wait of 300000 ms into
  // play below.
  fx.state().claude.fails = 2;
  fx.state().claude.read_requested = true;
  fx.reader(kClaude).fail("claude: timed out");
  fx.run_cycle();
  ASSERT_TRUE(fx.settle_until([&] { return !fx.busy(); }));
  EXPECT_EQ(fx.state().claude.fails, 3u);
  EXPECT_EQ(lines_starting(fx, "claude="),
            (std::vector<std::string>{"claude=err fails=3 claude: timed out"}));
  EXPECT_EQ(fx.notes(), (std::vector<std::string>{"claude-read|claude: timed out"}));
  EXPECT_EQ(fx.state().claude.error(), "claude: timed out");

  // Three failures: the next read waits 300000 ms after the last one.
  fx.timers().advance(299'000ms);
  // One second short of the wait, so the count stays at 1. The next 1,000 ms reach the limit
  // exactly, and reaching it is enough.
  fx.run_cycle();
  EXPECT_EQ(fx.reader(kClaude).calls, 1);
  fx.timers().advance(1'000ms);
  fx.run_cycle();
  ASSERT_TRUE(fx.settle_until([&] { return !fx.busy(); }));
  EXPECT_EQ(fx.reader(kClaude).calls, 2);
}

TEST(ClaudeCycle, SignedOutAtStartOrWake) {
  EngineFixture fx;
  std::atomic<int> checks{0};
  std::atomic<int> watches{0};
  fx.engine().hooks.claude_signed_in =
      [&](Engine&,
          std::chrono::milliseconds limit) -> asio::awaitable<std::optional<ClaudeSignIn>> {
    // The limit tells the two callers apart: 3 s belongs to the check at start or wake, any other
    // value to the watch.
    ++(limit == 3s ? checks : watches);
    co_return ClaudeSignIn::signed_out;
  };
  fx.run_cycle();
  ASSERT_TRUE(fx.settle_until([&] { return !fx.busy(); }));
  auto& c = fx.state().claude;
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(watches, 1);
  // Signed out sets the count straight to 4, the step with the longest retry wait, although no
  // read was made.
  EXPECT_EQ(c.fails, 4u);
  EXPECT_EQ(c.sign_in_state, kSignInNotWeb);
  EXPECT_EQ(fx.reader(kClaude).calls, 0);
  EXPECT_EQ(fx.last_snapshot().at("claudeError"), "not signed in");
  EXPECT_EQ(fx.state().cards.copy()[kClaude].state, SourceState::auth_needed);
  EXPECT_EQ(lines_starting(fx, "claude auth"),
            (std::vector<std::string>{"claude auth: signed out (start or wake)"}));

  // A cycle a minute later checks nothing; a gap of 300001 ms does.
  fx.timers().advance(60s);
  fx.run_cycle();
  EXPECT_EQ(checks, 1);
  fx.timers().advance(300'001ms);
  fx.run_cycle();
  EXPECT_EQ(checks, 2);
  // The hook refers to checks and watches, which are destroyed before fx, so the engine has to be
  // idle before the test ends.
  ASSERT_TRUE(fx.settle_until([&] { return !fx.busy(); }));
}

TEST(ClaudeCycle, WatchSeeingAWebSignInAsksForARead) {
  EngineFixture fx;
  std::atomic<int> calls{0};
  fx.engine().hooks.claude_signed_in =
      [&](Engine&, std::chrono::milliseconds) -> asio::awaitable<std::optional<ClaudeSignIn>> {
    // The first call is the start check; each later one sees a web account, as if the user had
    // signed in meanwhile.
    co_return ++calls == 1 ? ClaudeSignIn::signed_out : ClaudeSignIn::web_account;
  };
  fx.run_cycle();
  // The watch's own cycle reads at once, despite fails = 4.
  ASSERT_TRUE(fx.drive_until([&] { return fx.reader(kClaude).calls == 1 && !fx.busy(); }));
  // The longer prefix leaves out the "signed out" line that the start check logged earlier.
  EXPECT_EQ(lines_starting(fx, "claude auth: signed in"),
            (std::vector<std::string>{"claude auth: signed in, reading now"}));
  EXPECT_EQ(fx.state().claude.fails, 0u);
  EXPECT_EQ(fx.state().claude.sign_in_state, kSignInUnknown);  // reset by the good read
}

TEST(ClaudeCycle, ALoginMakesTheWatchsWebSignInARead) {
  EngineFixture fx;
  std::atomic<int> watches{0};
  fx.engine().hooks.claude_signed_in =
      [&](Engine&,
          std::chrono::milliseconds limit) -> asio::awaitable<std::optional<ClaudeSignIn>> {
    if (limit != 3s) ++watches;
    co_return ClaudeSignIn::web_account;
  };
  // A read said signed out while the state still holds the web sign-in (an expired one).
  auto& c = fx.state().claude;
  c.set_error("not signed in");
  c.sign_in_state = kSignInWeb;
  // With four failures counted and the retry clock set to now, ordinary pacing would hold the next
  // read back for 900000 ms. A read within the 20 s allowed below can therefore come only from the
  // watch.
  c.set_retry_clock(fx.clock().steady_now());
  c.raise_fails_to(4);
  // A check recorded just now keeps the check at start or wake from running, so the watch is the
  // one to find the sign-in.
  c.last_sign_in_check = fx.clock().unix_millis();

  claude_login_started(fx.engine());
  // Leaving the web state is what lets the watch see the same web sign-in as a change; had it
  // stayed, there would be nothing new to act on.
  EXPECT_EQ(c.sign_in_state, kSignInNotWeb);
  EXPECT_EQ(watches, 0);  // nothing looks before the user has signed in

  // The cycle's watch now sees the web sign-in as new, and asks for a read at once.
  fx.run_cycle();
  ASSERT_TRUE(fx.drive_until([&] { return fx.reader(kClaude).calls == 1 && !fx.busy(); }, 20s));
  EXPECT_EQ(watches, 1);
  EXPECT_EQ(lines_starting(fx, "claude auth: signed in"),
            (std::vector<std::string>{"claude auth: signed in, reading now"}));
}

}  // namespace
}  // namespace aviary::engine
