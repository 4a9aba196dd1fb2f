/*
 * Checks the tallying of tokens per day from the JSONL transcripts of two tools, Claude and Codex.
 * A line goes through TokenTally, which picks the usage numbers, turns the timestamp into a local
 * day and drops repeated Claude message ids; a scan walks the tool's folder under home and feeds
 * it the recent files. Kept scanners remember what they read and take in what was appended, so
 * several tests compare them with a scan from scratch, above all over randomly changed trees. The
 * last tests follow the totals out as JSON events.
 */
#include "engine/tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include <asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_event_sink.h"
#include "platform/fake/fake_paths.h"
#include "support/scratch.h"
#include "util/time.h"

namespace aviary::engine {

// Declared outside the unnamed namespace so that argument-dependent lookup finds it from inside
// the vector and matcher templates.
bool operator==(const DailyTokens& a, const DailyTokens& b) {
  return a.date == b.date && a.tokens == b.tokens;
}
void PrintTo(const DailyTokens& d, std::ostream* os) { *os << d.date << "=" << d.tokens; }

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::EnvGuard;
using ::testing::IsEmpty;
using testing::ScratchDir;
using testing::write_file;

constexpr std::int64_t kNow = 1'741'000'000'000;  // 2025-03-03T11:06:40Z
constexpr std::int64_t kDayMs = 86'400'000;

// Builds one assistant line of a Claude transcript. An empty id or timestamp leaves the whole key
// out, and usage is spliced in as raw JSON, so a test can pass a malformed value.
std::string claude_line(const std::string& timestamp, const std::string& id,
                        const std::string& usage) {
  std::string line = R"({"parentUuid":null,"isSidechain":false,"type":"assistant","message":{)";
  if (!id.empty()) line += R"("id":")" + id + R"(",)";
  line += R"("role":"assistant","content":[{"type":"text","text":"hi"}],"usage":)" + usage + "}";
  if (!timestamp.empty()) line += R"(,"timestamp":")" + timestamp + '"';
  return line + "}";
}

std::string usage(int input, int output, int creation, int cache_read = 0) {
  return R"({"input_tokens":)" + std::to_string(input) + R"(,"cache_creation_input_tokens":)" +
         std::to_string(creation) + R"(,"cache_read_input_tokens":)" + std::to_string(cache_read) +
         R"(,"output_tokens":)" + std::to_string(output) + "}";
}

// The total goes in as raw JSON, which lets a test pass -5 or a quoted number. The 999999 in
// total_token_usage and the counts 1 and 2 are decoys: only total_tokens under last_token_usage
// may reach the tally.
std::string codex_line(const std::string& timestamp, const std::string& total) {
  return R"({"timestamp":")" + timestamp +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)"
         R"({"total_tokens":999999},"last_token_usage":{"input_tokens":1,"output_tokens":2,)"
         R"("total_tokens":)" +
         total + R"(}},"rate_limits":null}})";
}

// A home folder in a scratch folder, with transcripts written at chosen times.
class TokenScan : public ::testing::Test {
 protected:
  fs::path home() const { return dir_ / "home"; }

  // The default write time is an hour before kNow. Without setting it the file would carry the
  // real time of the test run, and the window check against the fixed kNow would mean nothing.
  fs::path transcript(const std::string& rel, const std::string& bytes,
                      std::int64_t written_ms = kNow - 3'600'000) {
    const fs::path p = home() / rel;
    write_file(p, bytes);
    set_written(p, written_ms);
    return p;
  }

  // Splits milliseconds into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. A
  // link's own time is set rather than its target's.
  static void set_written(const fs::path& p, std::int64_t ms) {
    const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  }

  std::vector<DailyTokens> claude(std::string_view zone = "UTC") const {
    return tally_token_usage(TokenTool::claude, home(), kNow, zone);
  }
  std::vector<DailyTokens> codex(std::string_view zone = "UTC") const {
    return tally_token_usage(TokenTool::codex, home(), kNow, zone);
  }

  ScratchDir dir_;
};

// 10 + 5 + 100 = 115; the 1000 cache-read tokens stay out.
TEST_F(TokenScan, CountsInputOutputAndCacheCreationButNotCacheReads) {
  transcript(".claude/projects/p/a.jsonl",
             claude_line("2025-03-01T10:00:00Z", "msg_1", usage(10, 5, 100, 1000)) + "\n");
  EXPECT_THAT(claude(), ElementsAre(DailyTokens{"2025-03-01", 115}));
}

// A value that does not fit counts as zero but its line still lists the day, so a day with 0
// tokens is expected rather than an empty list. 10.0 and 1e2 are refused for being written as
// floats, and 18446744073709551616 for being one past the largest 64-bit number.
TEST_F(TokenScan, UsageValuesThatAreNotNonNegativeIntegersCountAsZero) {
  struct Case {
    const char* usage;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {R"({"input_tokens":"10","output_tokens":5})", 5},
      {R"({"input_tokens":-10,"output_tokens":5})", 5},
      {R"({"input_tokens":10.0,"output_tokens":5})", 5},
      {R"({"input_tokens":1e2,"output_tokens":5})", 5},
      {R"({"input_tokens":null,"output_tokens":true})", 0},
      {R"({"input_tokens":18446744073709551616,"output_tokens":5})", 5},
      {R"({"input_tokens":{"n":1},"output_tokens":[1]})", 0},
      {"null", 0},
      {"[10,5]", 0},
      {"7", 0},
      // The sum saturates rather than wrapping round to a small number.
      {R"({"input_tokens":18446744073709551615,"output_tokens":5})", UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    TokenTally tally(TokenTool::claude, "UTC");
    tally.add_line(claude_line("2025-03-01T10:00:00Z", "", c.usage));
    EXPECT_THAT(tally.days(), ElementsAre(DailyTokens{"2025-03-01", c.tokens}));
  }
}

// Each line is one flaw away from counting: no usage, no timestamp, a list where an object
// belongs, a timestamp that is a number or is only nine bytes long, or broken JSON around a good
// object. Unlike a bad count, these leave no day behind.
TEST_F(TokenScan, ClaudeLinesWithoutUsageTimestampOrObjectShapeAreSkipped) {
  const std::string lines[] = {
      R"({"type":"user","message":{"role":"user","content":"the word \"usage\" in text"},)"
      R"("timestamp":"2025-03-01T10:00:00Z"})",
      claude_line("", "msg_1", usage(1, 1, 1)),
      R"({"message":[{"usage":{"input_tokens":1}}],"timestamp":"2025-03-01T10:00:00Z"})",
      R"({"message":{"usage":{"input_tokens":1}},"timestamp":20250301})",
      R"({"message":{"usage":{"input_tokens":1}},"timestamp":"2025-03-0"})",
      R"([{"message":{"usage":{"input_tokens":1}},"timestamp":"2025-03-01T10:00:00Z"}])",
      // Truncated, as the last line of a transcript still being written.
      R"({"message":{"usage":{"input_tokens":1}},"timestamp":"2025-03-01T10:00:00Z")",
      R"({"message":{"usage":{"input_tokens":1}},"timestamp":"2025-03-01T10:00:00Z"}})",
      R"({"message":{"usage":{"input_tokens":1}},"timestamp":"2025-03-01T10:00:00Z"} {"a":1})",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    TokenTally tally(TokenTool::claude, "UTC");
    tally.add_line(line);
    EXPECT_THAT(tally.days(), IsEmpty());
  }
}

// The escapes spell message, input_tokens and timestamp, so matching raw bytes would miss them: 3
// + 4 = 7. The second line adds 0 to the same day, since input_tokens_x is no known count.
TEST_F(TokenScan, EscapedKeysReadAsTheirText) {
  TokenTally tally(TokenTool::claude, "UTC");
  tally.add_line(R"({"a\"b":1,"mess\u0061ge":{"usage":{"input\u005ftokens":3,"output_tokens":4}},)"
                 R"("t\u0069mestamp":"2025-03-01T10:00:00Z"})");
  // A key that only starts like a wanted one is another key.
  tally.add_line(
      R"({"message":{"usage":{"input_tokens_x":50}},"timestamp":"2025-03-01T10:00:00Z"})");
  EXPECT_THAT(tally.days(), ElementsAre(DailyTokens{"2025-03-01", 7}));
}

// The sum holds whichever file is read first, because both files give msg_dup the same 15 tokens
// on the same day.
TEST_F(TokenScan, TheSameMessageIdCountsOnceAcrossFiles) {
  const std::string first = claude_line("2025-03-01T10:00:00Z", "msg_dup", usage(10, 5, 0));
  // Streamed blocks of one answer repeat its id; the first one seen counts.
  transcript(".claude/projects/p/a.jsonl", first + "\n" + first + "\n");
  transcript(".claude/projects/q/b.jsonl",
             claude_line("2025-03-01T11:00:00Z", "msg_dup", usage(10, 5, 0)) + "\n" +
                 claude_line("2025-03-01T12:00:00Z", "msg_other", usage(1, 0, 0)) + "\n");
  // Lines without an id, or with an empty one, are always counted.
  transcript(".claude/projects/q/c.jsonl",
             claude_line("2025-03-01T13:00:00Z", "", usage(100, 0, 0)) + "\n" +
                 claude_line("2025-03-01T13:00:00Z", "", usage(100, 0, 0)) + "\n");
  EXPECT_THAT(claude(), ElementsAre(DailyTokens{"2025-03-01", 15 + 1 + 200}));
}

// Were the id noted from the dropped line, the good line after it would pass for a repeat and the
// 9 tokens would be lost.
TEST_F(TokenScan, AnIdIsRememberedOnlyOnceItsLineCounts) {
  // Without a day key the line is dropped before its id is noted.
  TokenTally tally(TokenTool::claude, "UTC");
  tally.add_line(claude_line("", "msg_1", usage(7, 0, 0)));
  tally.add_line(claude_line("2025-03-01T10:00:00Z", "msg_1", usage(9, 0, 0)));
  EXPECT_THAT(tally.days(), ElementsAre(DailyTokens{"2025-03-01", 9}));
}

// A timestamp that parses is turned into the local date of the zone: 02:30Z in New York is 21:30
// the evening before, hence 2025-02-28. One that does not parse, such as month 13, falls back to
// its first ten bytes as they stand. The line is skipped when there are fewer than ten or when the
// cut would split a character.
TEST(TokenDayKeys, LocalDatesAndTheTenByteFallback) {
  struct Case {
    const char* timestamp;
    const char* zone;
    const char* day;  // nullptr: the line is skipped
  };
  // The sign in the zone name is reversed by convention, so Etc/GMT-2 lies ahead of UTC. Berlin's
  // midnight is at 23:00Z before the spring change. In Brussels in 1870, 23:42:29Z plus 17:30 is
  // 23:59:59, and one second later is the next day. The accented letter takes two bytes: after
  // nine plain bytes it is cut in half, after eight it just fits.
  const Case cases[] = {
      {"2025-03-01T23:30:00Z", "Etc/GMT-2", "2025-03-02"},  // UTC+2
      {"2025-03-01T23:30:00Z", "UTC", "2025-03-01"},
      {"2025-03-02T01:30:00+02:00", "UTC", "2025-03-01"},
      {"2025-03-01 23:30:00.123456z", "America/New_York", "2025-03-01"},
      {"2025-03-01t02:30:00Z", "America/New_York", "2025-02-28"},
      // Around the spring change and a midnight in Berlin.
      {"2025-03-30T00:59:59Z", "Europe/Berlin", "2025-03-30"},
      {"2025-03-29T22:59:59Z", "Europe/Berlin", "2025-03-29"},
      {"2025-03-29T23:00:00Z", "Europe/Berlin", "2025-03-30"},
      // A local-mean-time offset puts midnight inside a quarter hour (+00:17:30).
      {"1870-06-01T23:42:29Z", "Europe/Brussels", "1870-06-01"},
      {"1870-06-01T23:42:30Z", "Europe/Brussels", "1870-06-02"},
      {"yesterday morning", "UTC", "yesterday "},
      {"2025-03-01", "UTC", "2025-03-01"},
      {"2025-13-01T00:00:00Z", "UTC", "2025-13-01"},
      {"short", "UTC", nullptr},
      {"2025-03-0\xc3\xa9 rest", "UTC", nullptr},  // the 10th byte is inside a character
      {"2025-03-\xc3\xa9 rest", "UTC", "2025-03-\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.timestamp) + " in " + c.zone);
    TokenTally tally(TokenTool::codex, c.zone);
    tally.add_line(codex_line(c.timestamp, "3"));
    if (c.day == nullptr) {
      EXPECT_THAT(tally.days(), IsEmpty());
    } else {
      EXPECT_THAT(tally.days(), ElementsAre(DailyTokens{c.day, 3}));
    }
  }
}

// s runs from -1800 to 1799, so 1800 lines fall before midnight and 1800 from midnight on. An
// offset of 05:45 puts midnight off the hour in UTC, where a day cached per UTC hour would give
// some lines to the wrong side.
TEST(TokenDayKeys, AMidnightCrossingRunKeepsEachLineOnItsOwnDay) {
  // Lines a second apart across local midnight, in one run, so cached keys must not leak.
  TokenTally tally(TokenTool::codex, "Asia/Kathmandu");  // +05:45
  const std::int64_t midnight_utc = 1'740'852'900'000;   // 2025-03-01T18:15:00Z
  for (int s = -1800; s < 1800; s += 1) {
    tally.add_line(codex_line(timeutil::format_rfc3339_utc(midnight_utc + s * 1000), "1"));
  }
  EXPECT_THAT(tally.days(),
              ElementsAre(DailyTokens{"2025-03-01", 1800}, DailyTokens{"2025-03-02", 1800}));
}

// -5 and the quoted 40 add nothing, and neither does a null info, yet all three days are listed.
// 2025-03-02 gets 0 + 40.
TEST_F(TokenScan, CodexTotalsThatAreNotNonNegativeIntegersCountZeroButListTheDay) {
  transcript(
      ".codex/sessions/2025/03/01/rollout-a.jsonl",
      codex_line("2025-03-01T10:00:00Z", "-5") + "\n" +
          codex_line("2025-03-02T10:00:00Z", "\"40\"") + "\n" +
          codex_line("2025-03-02T11:00:00Z", "40") + "\n" +
          R"({"timestamp":"2025-03-03T10:00:00Z","payload":{"type":"token_count","info":null}})"
          "\n");
  EXPECT_THAT(codex(), ElementsAre(DailyTokens{"2025-03-01", 0}, DailyTokens{"2025-03-02", 40},
                                   DailyTokens{"2025-03-03", 0}));
}

// Twice 25 is 50: equal Codex lines both count, unlike Claude's repeated ids. The 1000 is ignored
// because its payload is not a token_count.
TEST_F(TokenScan, CodexIdsAreNotDeduplicatedAndOtherLinesAreIgnored) {
  const std::string line = codex_line("2025-03-01T10:00:00Z", "25");
  transcript(".codex/sessions/a.jsonl",
             line + "\n" + line + "\n" +
                 R"({"timestamp":"2025-03-01T10:00:00Z","type":"response_item","payload":{)"
                 R"("info":{"last_token_usage":{"total_tokens":1000}}}})"
                 "\n");
  EXPECT_THAT(codex(), ElementsAre(DailyTokens{"2025-03-01", 50}));
}

// Three files count for 2025-03-03: new, at-the-edge and the one nested in deep/er. The window
// takes in its own edge and leaves out one millisecond more. The ending must be .jsonl in lower
// case with a name before it. File age decides, not line age, so the line from 2024 counts.
TEST_F(TokenScan, OnlyRecentJsonlFilesAreRead) {
  const std::string line = claude_line("2025-03-03T10:00:00Z", "", usage(1, 0, 0)) + "\n";
  transcript(".claude/projects/p/new.jsonl", line);
  transcript(".claude/projects/p/nine-days.jsonl", line, kNow - 9 * kDayMs);
  transcript(".claude/projects/p/at-the-edge.jsonl", line, kNow - kTokenWindowMs);
  transcript(".claude/projects/p/just-before.jsonl", line, kNow - kTokenWindowMs - 1);
  transcript(".claude/projects/p/deep/er/still.jsonl", line);
  transcript(".claude/projects/p/a.JSONL", line);
  transcript(".claude/projects/p/a.jsonl.bak", line);
  transcript(".claude/projects/p/a.json", line);
  transcript(".claude/projects/p/.jsonl", line);
  // Old lines in a recent file all count.
  transcript(".claude/projects/p/old-lines.jsonl",
             claude_line("2024-01-01T10:00:00Z", "", usage(1, 0, 0)) + "\n");
  EXPECT_THAT(claude(), ElementsAre(DailyTokens{"2024-01-01", 1}, DailyTokens{"2025-03-03", 3}));
}

TEST_F(TokenScan, MissingFoldersGiveEmptyLists) {
  EXPECT_THAT(codex(), IsEmpty());
  EXPECT_THAT(claude(), IsEmpty());
  fs::create_directories(home() / ".codex");
  EXPECT_THAT(codex(), IsEmpty());
  // A file where the folder should be is not a folder.
  write_file(home() / ".claude/projects", "x");
  EXPECT_THAT(claude(), IsEmpty());
}

TEST_F(TokenScan, LineEndsAndTheLengthLimit) {
  const std::string counted = claude_line("2025-03-01T10:00:00Z", "", usage(1, 0, 0));
  // A line of exactly the limit, padded with blanks inside the object.
  std::string at_limit = claude_line("2025-03-01T10:00:00Z", "", usage(10, 0, 0));
  // Blanks after the opening brace are valid JSON, so the line grows to exactly the limit without
  // changing what it says.
  at_limit.insert(1, kTokenMaxLine - at_limit.size(), ' ');
  ASSERT_EQ(at_limit.size(), kTokenMaxLine);
  std::string over = claude_line("2025-03-01T10:00:00Z", "", usage(1000, 0, 0));
  over.insert(1, kTokenMaxLine + 1 - over.size(), ' ');
  std::string far_over = claude_line("2025-03-01T10:00:00Z", "", usage(100000, 0, 0));
  far_over.insert(1, 3 * kTokenMaxLine, ' ');

  transcript(".claude/projects/p/crlf.jsonl",
             counted + "\r\n" + at_limit + "\r\n" + over + "\r\n" + counted + "\r\n");
  transcript(".claude/projects/p/lf.jsonl", over + "\n" + counted + "\n" + at_limit + "\n" +
                                                far_over + "\n" + counted + "\n\n" + over);
  // The last line needs no line feed.
  transcript(".claude/projects/p/tail.jsonl", "\n" + counted);
  // The token numbers 1, 10, 1000 and 100000 tell the lines apart, so a wrong total shows which
  // kind slipped in. Right is 12 from each of the first two files and 1 from tail.jsonl.
  EXPECT_THAT(claude(), ElementsAre(DailyTokens{"2025-03-01", 1 + 10 + 1 + 1 + 10 + 1 + 1}));
}

TEST_F(TokenScan, AnInvalidUtf8LineEndsThatFileOnly) {
  const std::string counted = claude_line("2025-03-01T10:00:00Z", "", usage(1, 0, 0));
  transcript(".claude/projects/p/broken.jsonl",
             counted + "\n" + counted + "\n{\"x\":\"\xff\"}\n" + counted + "\n");
  // Invalid bytes inside a skipped over-long line are never looked at.
  std::string over(kTokenMaxLine + 10, 'a');
  over[100] = '\xff';
  transcript(".claude/projects/p/long.jsonl", over + "\n" + counted + "\n");
  // Nor does a broken line that ends the first file stop the next file.
  transcript(".claude/projects/q/fine.jsonl", counted + "\n");
  EXPECT_THAT(claude(), ElementsAre(DailyTokens{"2025-03-01", 4}));
}

TEST_F(TokenScan, LinesAcrossManyReadsAllCount) {
  // Several reads' worth of lines whose ends fall anywhere in the buffer.
  std::string bytes;
  std::uint64_t expected = 0;
  for (int i = 0; bytes.size() < 3 * kTokenReadSize; ++i) {
    const std::string pad(static_cast<std::size_t>(i * 37 % 5000), 'x');
    bytes += R"({"pad":")" + pad + R"(",)" + codex_line("2025-03-01T10:00:00Z", "2").substr(1) +
             (i % 2 ? "\r\n" : "\n");
    expected += 2;
  }
  transcript(".codex/sessions/a.jsonl", bytes);
  EXPECT_THAT(codex(), ElementsAre(DailyTokens{"2025-03-01", expected}));
}

// Fails the whole run rather than hanging it when the walk does not end.
template <class F>
void within_seconds(int seconds, F&& f) {
  auto done = std::async(std::launch::async, std::forward<F>(f));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::cerr << "the token scan did not end within " << seconds << " s\n";
    // Leaves without running destructors: the future from std::async would wait in its own for the
    // thread that is stuck.
    std::_Exit(1);
  }
  done.get();
}

// The 2 tokens are a.jsonl and the linked c.jsonl. b.jsonl is reachable only through a linked
// folder and must stay out, and the dangling link is passed over without an error.
TEST_F(TokenScan, FolderLinksAreNotFollowedSoALinkLoopEnds) {
  const std::string line = claude_line("2025-03-01T10:00:00Z", "", usage(1, 0, 0)) + "\n";
  transcript(".claude/projects/p/a.jsonl", line);
  // Two links back up per level: following them would branch without end.
  fs::create_directory_symlink("..", home() / ".claude/projects/p/up1");
  fs::create_directory_symlink("..", home() / ".claude/projects/p/up2");
  fs::create_directory_symlink(home() / ".claude/projects", home() / ".claude/projects/p/root");
  // A linked folder elsewhere is not walked either.
  transcript("elsewhere/b.jsonl", line);
  fs::create_directory_symlink(home() / "elsewhere", home() / ".claude/projects/linked");
  // A link to a single transcript is read.
  transcript("elsewhere/c.jsonl", line);
  fs::create_symlink(home() / "elsewhere/c.jsonl", home() / ".claude/projects/c.jsonl");
  fs::create_symlink("missing.jsonl", home() / ".claude/projects/dangling.jsonl");

  std::vector<DailyTokens> days;
  within_seconds(20, [&] { days = claude(); });
  EXPECT_THAT(days, ElementsAre(DailyTokens{"2025-03-01", 2}));
}

// The rule against folder links holds below the root, not for the root itself; otherwise a home
// that links its projects folder elsewhere would count nothing.
TEST_F(TokenScan, ALinkedRootIsFollowed) {
  const std::string line = claude_line("2025-03-01T10:00:00Z", "", usage(4, 0, 0)) + "\n";
  transcript("dotfiles/claude-projects/p/a.jsonl", line);
  fs::create_directories(home() / ".claude");
  fs::create_directory_symlink(home() / "dotfiles/claude-projects", home() / ".claude/projects");
  EXPECT_THAT(claude(), ElementsAre(DailyTokens{"2025-03-01", 4}));
}

TEST_F(TokenScan, SpecialFilesNamedLikeTranscriptsAreNotRead) {
  fs::create_directories(home() / ".codex/sessions");
  // Reading either would never end: a fifo blocks, /dev/zero has no line ends.
  ASSERT_EQ(::mkfifo((home() / ".codex/sessions/pipe.jsonl").c_str(), 0600), 0);
  // Links to files are followed, so the check has to look at what the target is, not at the link.
  fs::create_symlink("/dev/zero", home() / ".codex/sessions/zero.jsonl");
  transcript(".codex/sessions/real.jsonl", codex_line("2025-03-01T10:00:00Z", "6") + "\n");
  std::vector<DailyTokens> days;
  within_seconds(20, [&] { days = codex(); });
  EXPECT_THAT(days, ElementsAre(DailyTokens{"2025-03-01", 6}));
}

void append(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << bytes;
}

// Now on the wall clock: the scanners' own records of when they read a file use it.
std::int64_t wall_ms() { return timeutil::unix_millis(); }

// Kept scanners against fresh ones over the same files: one read on this thread, one on four
// threads, both tools read in one batch on four threads, all kept from step to step; a fresh
// parallel scan; and the fresh sequential scan that the others must match.
class KeptScans {
 public:
  explicit KeptScans(fs::path home) : home_(std::move(home)) {}

  void expect_fresh_totals(const std::string& step) {
    SCOPED_TRACE(step);
    // One reading of the clock for all scans. With separate readings a file at the edge of the
    // window could be in for one and out for the next.
    const std::int64_t now = wall_ms();
    const auto together = usage_.scan_days(home_, now, &pool_);
    for (const TokenTool tool : {TokenTool::claude, TokenTool::codex}) {
      SCOPED_TRACE(tool == TokenTool::claude ? "claude" : "codex");
      const fs::path root = token_root(tool, home_);
      const auto fresh = tally_token_usage(tool, home_, now, kZone);
      // The tool's number is the index, so the scanner arrays and the batch result must list
      // claude and codex in the order of the enum.
      const auto i = static_cast<std::size_t>(tool);
      EXPECT_EQ(sequential_[i].scan(root, now), fresh);
      EXPECT_EQ(parallel_[i].scan(root, now, &pool_, 4), fresh);
      EXPECT_EQ(TokenScanner(tool, kZone).scan(root, now, &pool_, 4), fresh);
      EXPECT_EQ(together[i], fresh);
      totals_seen_ += fresh.size();
    }
  }
  std::size_t totals_seen() const { return totals_seen_; }

 private:
  static constexpr const char* kZone = "Asia/Kathmandu";  // midnight off the hour
  fs::path home_;
  asio::thread_pool pool_{4};
  TokenScanner sequential_[2] = {{TokenTool::claude, kZone}, {TokenTool::codex, kZone}};
  TokenScanner parallel_[2] = {{TokenTool::claude, kZone}, {TokenTool::codex, kZone}};
  TokenUsage usage_{kZone};  // both tools' files in one batch
  std::size_t totals_seen_ = 0;
};

// A random tree of both tools' transcripts, changed one step at a time.
class RandomTree {
 public:
  RandomTree(fs::path home, std::uint32_t seed) : home_(std::move(home)), rng_(seed) {}

  // One random change; returns what it did.
  std::string step() {
    // Ten equal chances: two add a file, one resumes a session, two append, and one each goes to
    // truncating, replacing, ageing out, setting back and removing. With no files left, adding is
    // the only choice.
    const unsigned pick = files_.empty() ? 0 : rng_() % 10;
    if (pick <= 1) return add_file();
    File& f = files_[rng_() % files_.size()];
    switch (pick) {
      case 2:
        // Only Claude lines carry ids, and a resumed session is there to repeat ids in a second
        // file; for Codex this step becomes an append.
        if (f.tool == TokenTool::claude) return resume(f);
        [[fallthrough]];
      case 3:
      case 4:
        append_lines(f);
        return "append to " + name(f);
      case 5:
        ::truncate(f.path.c_str(), static_cast<off_t>(rng_() % (fs::file_size(f.path) + 1)));
        // The start of the half-written line may be cut off, so its rest must not be appended any
        // more.
        f.pending.clear();
        // Written on before the next scan, the file may end up longer than it was.
        if (rng_() % 2 == 0) {
          append_lines(f);
          return "truncate and write on " + name(f);
        }
        return "truncate " + name(f);
      case 6: {
        // Renaming a finished file over the old one swaps it in whole under the same path. The
        // .tmp ending keeps the scanners from taking it for a transcript.
        const fs::path tmp = f.path.string() + ".tmp";
        write_file(tmp, lines(f.tool, 1 + rng_() % 6));
        fs::rename(tmp, f.path);
        f.pending.clear();
        return "replace " + name(f);
      }
      case 7:
        // Outside the window, so kept scanners must drop what they counted. A later append sets
        // the time to now and brings the file back.
        set_age(f.path, 9 * kDayMs);
        return "age out " + name(f);
      case 8:
        // Back in time but inside the window, so that a rescan may skip the file unread.
        set_age(f.path, 3'600'000);
        return "set back " + name(f);
      default: {
        // Taken before the erase, after which f no longer refers to this file.
        const std::string what = "remove " + name(f);
        fs::remove(f.path);
        files_.erase(files_.begin() + (&f - files_.data()));
        return what;
      }
    }
  }

 private:
  struct File {
    fs::path path;
    TokenTool tool;
    std::string pending;  // the rest of a half-written line
  };

  std::string name(const File& f) const { return fs::relative(f.path, home_).string(); }

  static void set_age(const fs::path& p, std::int64_t age_ms) {
    const std::int64_t ms = wall_ms() - age_ms;
    const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  // Steps of 86400 ms, which is 86.4 seconds, and at most 2999 of them: just under three days from
  // kNow, enough for several local days and times close to midnight.
  std::string timestamp() {
    return timeutil::format_rfc3339_utc(kNow + static_cast<std::int64_t>(rng_() % 3'000) * 86'400);
  }

  // Out of 100: 0 to 7 is a line without counts, 8 to 29 a Claude line without an id, and the rest
  // take one of 24 ids. Codex lines use no id at all.
  std::string line(TokenTool tool) {
    const unsigned kind = rng_() % 100;
    std::string text;
    if (kind < 8) {
      text = R"({"type":"user","message":{"role":"user","content":"no counts here"}})";
    } else if (tool == TokenTool::codex) {
      text = codex_line(timestamp(), std::to_string(rng_() % 500));
    } else {
      // Ids from a small pool, so that files share them; some lines have none.
      const std::string id = kind < 30 ? "" : "msg_" + std::to_string(rng_() % 24);
      text = claude_line(timestamp(), id,
                         usage(static_cast<int>(rng_() % 90), static_cast<int>(rng_() % 90),
                               static_cast<int>(rng_() % 900)));
    }
    if (kind == 99) text.insert(1, kTokenMaxLine, ' ');  // over the limit: skipped
    if (kind == 98 && rng_() % 4 == 0) text = "{\"x\":\"\xff\"}";  // ends the file
    return text + (rng_() % 3 == 0 ? "\r\n" : "\n");
  }

  std::string lines(TokenTool tool, unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += line(tool);
    return out;
  }

  // Appends whole lines, and now and then stops inside one; the rest comes with the next append.
  void append_lines(File& f) {
    // The held-back rest goes first, so that it completes the half line at the end of the file.
    std::string bytes = std::exchange(f.pending, {}) + lines(f.tool, 1 + rng_() % 8);
    if (const unsigned stop = rng_() % 6; stop < 2) {
      // Anywhere, or just before the last line feed: a whole line that has no end yet.
      const std::size_t cut = stop == 0 ? rng_() % bytes.size() : bytes.size() - 1;
      f.pending = bytes.substr(cut);
      bytes.resize(cut);
    }
    append(f.path, bytes);
  }

  std::string add_file() {
    const TokenTool tool = rng_() % 2 ? TokenTool::claude : TokenTool::codex;
    fs::path dir = token_root(tool, home_);
    for (unsigned depth = rng_() % 3; depth > 0; --depth) dir /= "d" + std::to_string(rng_() % 3);
    fs::create_directories(dir);
    File f{dir / ("s" + std::to_string(next_++) + ".jsonl"), tool, {}};
    write_file(f.path, "");
    append_lines(f);
    files_.push_back(std::move(f));
    return "add " + name(files_.back());
  }

  // A resumed session starts with the whole of an earlier one, ids and all.
  std::string resume(File from) {  // a copy: adding a file moves the others
    std::ifstream in(from.path, std::ios::binary);
    const std::string copied((std::istreambuf_iterator<char>(in)), {});
    const std::string what = add_file();
    File& f = files_.back();
    // A copy that stops inside a line gets a line feed, so the next line does not run into it.
    write_file(f.path, copied + (copied.empty() || copied.back() == '\n' ? "" : "\n"));
    append_lines(f);
    return what + " resuming " + name(from);
  }

  fs::path home_;
  std::mt19937 rng_;
  std::vector<File> files_;
  int next_ = 0;
};

TEST_F(TokenScan, KeptAndParallelScansMatchAFreshScanAfterEveryStep) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fs::path home = dir_ / ("tree" + std::to_string(seed));
    RandomTree tree(home, seed);
    KeptScans scans(home);
    scans.expect_fresh_totals("empty");
    // Stops at the first failure, which names the seed and the step; later steps could merely
    // repeat it.
    for (int i = 0; i < 40 && !HasFailure(); ++i) scans.expect_fresh_totals(tree.step());
    EXPECT_GT(scans.totals_seen(), 0u);
  }
}

TEST_F(TokenScan, AHalfWrittenLineCountsOnceWhenItsRestArrives) {
  const fs::path p = transcript(".claude/projects/p/a.jsonl",
                                claude_line("2025-03-01T10:00:00Z", "m1", usage(1, 0, 0)) + "\n",
                                wall_ms() - 3'600'000);
  TokenScanner scanner(TokenTool::claude, "UTC");
  const fs::path root = token_root(TokenTool::claude, home());
  EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", 1}));

  const std::string line = claude_line("2025-03-02T10:00:00Z", "m2", usage(20, 0, 0));
  // Half an object is not valid JSON, so it adds nothing yet; its bytes still have to be joined
  // with the rest once that is there.
  append(p, line.substr(0, line.size() / 2));
  EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", 1}));
  append(p, line.substr(line.size() / 2) + "\n");
  const auto both = ElementsAre(DailyTokens{"2025-03-01", 1}, DailyTokens{"2025-03-02", 20});
  EXPECT_THAT(scanner.scan(root, wall_ms()), both);
  EXPECT_THAT(scanner.scan(root, wall_ms()), both);

  // A whole line still without its line feed counts already, and only once after it.
  append(p, claude_line("2025-03-02T11:00:00Z", "", usage(300, 0, 0)));
  // 20 + 300 = 320. The line has no id, so a second count after its line feed would not be caught
  // as a repeat but show as 620.
  const auto three = ElementsAre(DailyTokens{"2025-03-01", 1}, DailyTokens{"2025-03-02", 320});
  EXPECT_THAT(scanner.scan(root, wall_ms()), three);
  append(p, "\n");
  EXPECT_THAT(scanner.scan(root, wall_ms()), three);
  EXPECT_THAT(scanner.scan(root, wall_ms()), three);
}

TEST_F(TokenScan, ARescanReadsOnlyWhatWasAppended) {
  // An hour-old write time keeps these files clear of the case where a change in the same clock
  // tick as the read cannot be seen, so the second scan may skip them.
  const std::int64_t hour_ago = wall_ms() - 3'600'000;
  const std::string line = codex_line("2025-03-01T10:00:00Z", "7") + "\n";
  const fs::path a = transcript(".codex/sessions/a.jsonl", line + line, hour_ago);
  transcript(".codex/sessions/b.jsonl", line, hour_ago);
  TokenScanner scanner(TokenTool::codex, "UTC");
  const fs::path root = token_root(TokenTool::codex, home());
  EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", 21}));
  EXPECT_EQ(scanner.last_scan().files_read, 2u);
  EXPECT_EQ(scanner.last_scan().bytes_read, 3 * line.size());

  EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", 21}));
  EXPECT_EQ(scanner.last_scan().files, 2u);
  EXPECT_EQ(scanner.last_scan().files_read, 0u);

  append(a, line);
  EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", 28}));
  EXPECT_EQ(scanner.last_scan().files_read, 1u);
  EXPECT_EQ(scanner.last_scan().bytes_read, line.size());
}

// Continuing from the old position would go wrong in each case. In the last one the file grew from
// two lines to three: adding just the third gives 14 + 7 = 21, while the whole file holds 5 + 5 +
// 7 = 17.
TEST_F(TokenScan, AFileChangedOtherThanByAppendingIsReadWhole) {
  const std::string seven = codex_line("2025-03-01T10:00:00Z", "7") + "\n";
  const std::string five = codex_line("2025-03-01T10:00:00Z", "5") + "\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"shrank", [&](const fs::path& p) { fs::resize_file(p, seven.size()); }, 7},
      {"replaced by a longer file",
       [&](const fs::path& p) {
         write_file(p.string() + ".new", five + five + five + five);
         fs::rename(p.string() + ".new", p);
       },
       20},
      // Within a clock tick of the last read, a new time may not show.
      {"rewritten in place, as long and with the same time",
       [&](const fs::path& p) {
         // seven and five have the same length, so with the time put back neither size nor time
         // gives the change away.
         const auto written = fs::last_write_time(p);
         write_file(p, five + five);
         fs::last_write_time(p, written);
       },
       10},
      {"rewritten in place, longer",
       [&](const fs::path& p) { write_file(p, five + five + seven); }, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written just now, close to the scan, so an equal time proves nothing and the file has to be
    // read again.
    const fs::path p = transcript(".codex/sessions/a.jsonl", seven + seven, wall_ms());
    TokenScanner scanner(TokenTool::codex, "UTC");
    const fs::path root = token_root(TokenTool::codex, home());
    EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", 14}));
    c.change(p);
    EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", c.tokens}));
  }
}

TEST_F(TokenScan, FilesLeavingTheWindowTakeTheirCountsAndIdsWithThem) {
  const fs::path root = token_root(TokenTool::claude, home());
  TokenScanner scanner(TokenTool::claude, "UTC");
  // The same id in both: it counts in whichever file is still there.
  const fs::path a = transcript(".claude/projects/p/a.jsonl",
                                claude_line("2025-03-01T10:00:00Z", "m", usage(4, 0, 0)) + "\n");
  transcript(".claude/projects/p/b.jsonl",
             claude_line("2025-03-02T10:00:00Z", "m", usage(4, 0, 0)) + "\n" +
                 claude_line("2025-03-02T10:00:00Z", "", usage(1, 0, 0)) + "\n");
  // Which file's m counts depends on the order of the walk, so this is compared with a fresh scan
  // and not with fixed numbers.
  EXPECT_EQ(scanner.scan(root, kNow), tally_token_usage(TokenTool::claude, home(), kNow, "UTC"));

  // The id must be freed together with the file: b.jsonl's line then counts, 4 + 1 = 5.
  set_written(a, kNow - 9 * kDayMs);
  EXPECT_THAT(scanner.scan(root, kNow), ElementsAre(DailyTokens{"2025-03-02", 5}));
  EXPECT_EQ(scanner.last_scan().files, 1u);
  fs::remove_all(home() / ".claude");
  EXPECT_THAT(scanner.scan(root, kNow), IsEmpty());
}

// Two kept scans send four events, the second pair without any change in the files; both pairs
// have to equal what the one-off scan sends.
TEST_F(TokenScan, KeptScansEmitWhatAFreshScanEmits) {
  transcript(".claude/projects/p/a.jsonl",
             claude_line("2025-03-01T10:00:00Z", "m1", usage(10, 5, 100)) + "\n");
  transcript(".codex/sessions/a.jsonl", codex_line("2025-03-01T10:00:00Z", "9") + "\n");
  platform::FakePaths paths(dir_.path());
  platform::FakeClock clock(kNow);
  platform::FakeEventSink fresh_sink, kept_sink;
  scan_token_usage(paths, clock, fresh_sink, "UTC");
  TokenUsage usage("UTC");
  asio::thread_pool pool(2);
  usage.scan(paths, clock, kept_sink, &pool);
  usage.scan(paths, clock, kept_sink, &pool);
  const auto fresh = fresh_sink.events();
  const auto kept = kept_sink.events();
  ASSERT_EQ(fresh.size(), 2u);
  ASSERT_EQ(kept.size(), 4u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].name, fresh[i % 2].name);
    EXPECT_EQ(kept[i].payload, fresh[i % 2].payload);
  }
  EXPECT_EQ(fresh[0].payload, R"([{"date":"2025-03-01","tokens":115}])");
  EXPECT_EQ(fresh[1].payload, R"([{"date":"2025-03-01","tokens":9}])");

  // Without a home the kept files are dropped and both payloads are empty.
  paths.set_home_missing(true);
  platform::FakeEventSink none;
  usage.scan(paths, clock, none, &pool);
  ASSERT_EQ(none.events().size(), 2u);
  EXPECT_EQ(none.events()[0].payload, "[]");
  EXPECT_EQ(none.events()[1].payload, "[]");
}

// The file stays the same and could be skipped, but its kept day keys belong to the old zone.
// 23:30Z is 01:30 of the next day at UTC+2, so the tokens must move to 2025-03-02.
TEST_F(TokenScan, AChangeOfTheLocalZoneReadsTheFilesAgain) {
  EnvGuard tz("TZ", "UTC");
  transcript(".codex/sessions/a.jsonl", codex_line("2025-03-01T23:30:00Z", "3") + "\n",
             wall_ms() - 3'600'000);
  TokenScanner scanner(TokenTool::codex);
  const fs::path root = token_root(TokenTool::codex, home());
  EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-01", 3}));
  ::setenv("TZ", "Etc/GMT-2", 1);
  EXPECT_THAT(scanner.scan(root, wall_ms()), ElementsAre(DailyTokens{"2025-03-02", 3}));
}

TEST(TokenScanWorkers, AtMostFourAndAtMostHalfTheCores) {
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_GE(token_scan_workers(), 1u);
  EXPECT_LE(token_scan_workers(), 4u);
  // With one core, or 0 when the number is unknown, half would be 0 and clash with the minimum of
  // one worker.
  if (cores >= 2) {
    EXPECT_LE(token_scan_workers(), cores / 2);
  }
}

// Keys come out sorted, a before b, whatever order they were parsed in, and without blanks. The
// second name uses signs allowed beside letters and digits: slash, colon, underscore and hyphen.
TEST(EmitJsonEvent, SendsCompactJsonUnderAValidName) {
  platform::FakeEventSink sink;
  ASSERT_TRUE(
      emit_json_event(sink, "claude-tokens", json::Json::parse(R"([{"b":1,"a":[]}])")).ok());
  ASSERT_TRUE(emit_json_event(sink, "ns/a:b_C-9", json::Json::array()).ok());
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "");
  EXPECT_EQ(events[0].name, "claude-tokens");
  EXPECT_EQ(events[0].payload, R"([{"a":[],"b":1}])");
  EXPECT_EQ(events[1].payload, "[]");
}

TEST(EmitJsonEvent, RefusesOtherNamesAndSendsNothing) {
  platform::FakeEventSink sink;
  for (const char* name : {"", "two words", "dot.name", "qu\"ote", "caf\xc3\xa9", "line\n"}) {
    SCOPED_TRACE(name);
    auto r = emit_json_event(sink, name, json::Json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), ::testing::HasSubstr("may hold only letters, digits"));
  }
  EXPECT_THAT(sink.events(), IsEmpty());
}

// At UTC+2 the line from 23:30Z falls on 2025-03-02 and the one from 20:00Z stays on 2025-03-01,
// so the payload is sorted by date and not in line order. Codex has no folder here and still sends
// its event, with an empty list.
TEST_F(TokenScan, TheScanEmitsClaudeThenCodexInLocalDates) {
  EnvGuard tz("TZ", "Etc/GMT-2");
  transcript(".claude/projects/p/a.jsonl",
             claude_line("2025-03-01T23:30:00Z", "m1", usage(10, 5, 100, 1000)) + "\n" +
                 claude_line("2025-03-01T20:00:00Z", "m2", usage(1, 0, 0)) + "\n");
  platform::FakePaths paths(dir_.path());
  platform::FakeClock clock(kNow);
  platform::FakeEventSink sink;
  scan_token_usage(paths, clock, sink);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "claude-tokens");
  EXPECT_EQ(events[0].payload,
            R"([{"date":"2025-03-01","tokens":1},{"date":"2025-03-02","tokens":115}])");
  EXPECT_EQ(events[1].name, "codex-tokens");
  EXPECT_EQ(events[1].payload, "[]");
}

// A missing home does not silence the scan: both events still go out, in the usual order, so a
// receiver learns that there is nothing to show.
TEST_F(TokenScan, WithoutAHomeBothPayloadsAreEmpty) {
  platform::FakePaths paths(dir_.path());
  paths.set_home_missing(true);
  platform::FakeClock clock(kNow);
  platform::FakeEventSink sink;
  scan_token_usage(paths, clock, sink);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "claude-tokens");
  EXPECT_EQ(events[0].payload, "[]");
  EXPECT_EQ(events[1].name, "codex-tokens");
  EXPECT_EQ(events[1].payload, "[]");
}

}  // namespace
}  // namespace aviary::engine
