/*
 * Exercises the regex wrapper from compiling a pattern to searching, finding groups and replacing.
 * Compiling and matching both return results that can fail, so the tests keep three outcomes
 * apart: an error, no match and a match. The helpers at the top compile a pattern and report any
 * error, which lets the tests below deal with matching alone. The last test covers patterns held
 * in global constants and used by several threads.
 */
#include "util/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace aviary::regex {
namespace {

// The error text is asked for only when compiling failed, since a good result has none to give.
Regex must(std::string_view pattern, Options options = {}) {
  auto re = compile(pattern, options);
  EXPECT_TRUE(re.ok()) << pattern << ": " << (re.ok() ? "" : re.error());
  return std::move(re).value();
}

std::string replaced(std::string_view pattern, std::string_view subject, std::string_view with) {
  auto out = replace(must(pattern), subject, with);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  // The marker matches none of the expected texts, so a failed replacement also fails the caller's
  // comparison.
  return out.ok() ? *out : "<failed>";
}

TEST(Regex, CompileErrorsAreReportedWithTheirPlace) {
  auto re = compile("a(b");
  ASSERT_FALSE(re.ok());
  // Offset 3 is the end of the three-character pattern, where the closing parenthesis was still
  // awaited.
  EXPECT_NE(re.error().find("offset 3"), std::string::npos) << re.error();
}

// The first subject is split into two literals because a hex escape takes every hex digit that
// follows, and "b" is one.
TEST(Regex, UnicodeClassesAndCaseFoldingApply) {
  // UCP: \s and \d cover Unicode; UTF: a dot is one character, not one byte.
  EXPECT_TRUE(*search(must(R"(^a\sb$)"),
                      "a\xE3\x80\x80"
                      "b"));                          // U+3000
  EXPECT_TRUE(*search(must(R"(^\d$)"), "\xD9\xA3"));  // ARABIC-INDIC DIGIT THREE
  EXPECT_TRUE(*search(must("^.$"), "\xC3\xA9"));
  EXPECT_TRUE(*search(must("(?i)^\xC3\x89T\xC3\x89$"), "\xC3\xA9t\xC3\xA9"));  // ÉTÉ / été
  EXPECT_TRUE(*search(must("ETE", {.caseless = true}), "xete"));
  EXPECT_FALSE(*search(must("ETE"), "xete"));
}

TEST(Regex, InvalidUtf8SubjectsAreSearchedNotRefused) {
  // FF and FE never occur in UTF-8, and the final C3 opens a sequence that is not finished. The
  // match between them must still be found.
  auto hit = find(must("b+"),
                  "a\xFF\xFE"
                  "bbb\xC3");
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((*hit)->group(0), "bbb");
  // Bytes outside the match are copied as they are, valid or not.
  EXPECT_EQ(replaced("x", "\xFFx\xFF", "y"), "\xFFy\xFF");
}

TEST(Regex, FindGivesGroupsAndUnsetGroups) {
  auto m = find(must("(a)|(b)"), "zzb");
  ASSERT_TRUE(m.ok() && m->has_value());
  const Match& match = **m;
  EXPECT_EQ(match.start(), 2u);
  EXPECT_EQ(match.end(), 3u);
  // has() is what tells an unset group from one that matched nothing; group() gives an empty text
  // for both.
  EXPECT_FALSE(match.has(1));
  EXPECT_EQ(match.group(1), "");
  EXPECT_EQ(match.group(2), "b");
  EXPECT_EQ(match.group(7), "");  // no such group

  // The search starts at offset 1, but positions still count from the start of the subject, so the
  // second "a" is at 2.
  auto later = find(must("a"), "a_a", 1);
  ASSERT_TRUE(later.ok() && later->has_value());
  EXPECT_EQ((*later)->start(), 2u);
  // A start past the end of the subject is no match, not an error.
  EXPECT_FALSE(find(must("a"), "a", 5)->has_value());
}

// For "b*" on "abba" the matches are empty at 0, "bb" at 1, empty at 3 and empty at 4; with both
// letters kept, that gives "-a--a-". "$10" is read as group ten, not as group one followed by a
// zero.
TEST(Regex, ReplaceTemplates) {
  struct Row {
    const char* pattern;
    const char* subject;
    const char* with;
    const char* expected;
  };
  const Row rows[] = {
      {"(\\w+)@(\\w+)", "x a@b y c@d", "$2 at $1", "x b at a y d at c"},
      {"(a)(b)?", "ab a", "[$1${2}]", "[ab] [a]"},  // an unset group is empty
      {"a", "aaa", "$$", "$$$"},                    // "$$" is one dollar sign
      {"a", "a", "$x ${y} $", "$x ${y} $"},         // not references: kept as text
      {"(a)", "a", "$10", ""},                      // group 10 does not exist
      {"x", "none here", "y", "none here"},
      {"", "ab", "-", "-a-b-"},  // empty matches between characters
      {"b*", "abba", "-", "-a--a-"},
      {"", "\xC3\xA9", "-", "-\xC3\xA9-"},  // never inside a character
  };
  for (const auto& r : rows) {
    EXPECT_EQ(replaced(r.pattern, r.subject, r.with), r.expected)
        << r.pattern << " / " << r.subject;
  }
}

// The callback runs once for each match, and its result takes the place of that match: "333" has
// three digits and becomes "3".
TEST(Regex, ReplaceWithComputesEachReplacement) {
  int calls = 0;
  auto out = replace_with(must("\\d+"), "1 22 333", [&](const Match& m) {
    ++calls;
    return std::to_string(m.group(0).size());
  });
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "1 2 3");
  EXPECT_EQ(calls, 3);
}

// The literals hold what could break an escape: metacharacters, a stray \E and \Q, a zero byte,
// and blanks with a line break. The angle brackets show that the match covers the literal and
// nothing around it.
TEST(Regex, EscapedLiteralsMatchOnlyThemselves) {
  const std::string literals[] = {R"(C:\Users\a.b (x)+[y]{2}$^|?*)", "/home/\xC3\xA9mile",
                                  "a\\Eb\\Q", std::string("a\0b", 3), "tab\there\nline"};
  for (const auto& lit : literals) {
    Regex re = must(escape(lit));
    const std::string subject = "<" + lit + ">";
    auto m = find(re, subject);
    ASSERT_TRUE(m.ok() && m->has_value()) << lit;
    EXPECT_EQ((*m)->group(0), lit);
  }
  EXPECT_FALSE(*search(must(escape("a.c")), "abc"));
}

TEST(Regex, AHitLimitIsAFailureNotANoMatch) {
  // Nested quantifiers on a near miss backtrack exponentially; the limit stops them.
  const std::string subject = std::string(40, 'a') + "!";
  // The limit must hold both with the JIT compiler and without it, and give the same error text.
  for (bool jit : {true, false}) {
    Regex re = must("^(a+)+$", {.jit = jit, .match_limit = 10'000});
    auto s = search(re, subject);
    ASSERT_FALSE(s.ok()) << "jit=" << jit;
    EXPECT_EQ(s.error(), kLimitError);
    auto r = replace(re, subject, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kLimitError);
  }
  // The same pattern within its limit works.
  EXPECT_TRUE(*search(must("^(a+)+$"), "aaaa"));
}

// The group repeats once for each of the 200,000 characters, so a matcher that used stack for each
// turn would run out. The whole run is one match, hence a single "z".
TEST(Regex, LongSubjectsDoNotRunOutOfStack) {
  const std::string subject(200'000, 'x');
  auto out = replace(must("(?:x|y)+"), subject, "z");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "z");
}

// constinit makes the compiler refuse any run-time initialization, so these globals are usable
// whatever the order in which other globals are set up. A bad pattern therefore builds, and its
// error appears through get().
constinit const Fixed kShared{"(?i)shared\\s+(\\d+)"};
constinit const Fixed kBroken{"(unclosed"};

TEST(Regex, FixedPatternsCompileOnceAndAreSharedByThreads) {
  std::set<const void*> seen;
  std::mutex mutex;
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Nothing calls get() on this pattern before the threads start, so they may race for the
      // first use.
      const auto& re = kShared.get();
      {
        // The lock guards the set alone; the searches below run without it so that they can
        // overlap.
        std::lock_guard lock(mutex);
        seen.insert(&re);
      }
      for (int k = 0; k < 200; ++k) {
        const std::string subject = "SHARED " + std::to_string(k);
        auto m = find(*re, subject);
        // Comparing the captured number with this thread's own k would expose match data mixed up
        // between threads.
        if (m.ok() && m->has_value() && (*m)->group(1) == std::to_string(k)) ++hits;
      }
    });
  }
  // Joining first makes it safe to read the set without the lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(hits.load(), 8 * 200);

  ASSERT_FALSE(kBroken.get().ok());
  // A failed compile is kept as well: both calls return the same object.
  EXPECT_EQ(&kBroken.get(), &kBroken.get());
}

}  // namespace
}  // namespace aviary::regex
