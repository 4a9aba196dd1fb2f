#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// A small PCRE2 wrapper. Patterns are UTF-8 with Unicode properties (UTF | UCP); subjects that are
// not valid UTF-8 are matched rather than refused. A subject's UTF-8 is checked once per call
// (find checks it whole, so a loop over a long text should use replace_with). Every failure, a hit match limit included, comes
// back as an Error so that callers can tell "no match" from "could not tell".
namespace aviary::regex {

// Enough for ordinary texts of tens of kilobytes; a pathological pattern/subject pair stops here.
inline constexpr std::uint32_t kDefaultMatchLimit = 1'000'000;

// The error text of a match that stopped at a limit (match, depth, heap or JIT stack).
inline constexpr std::string_view kLimitError = "regex: match limit reached";

struct Options {
  bool caseless = false;
  bool jit = true;  // JIT-compile when the library supports it
  std::uint32_t match_limit = kDefaultMatchLimit;
};

// A compiled pattern; cheap to copy, immutable and safe to share between threads.
class Regex {
 public:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  const Code& code() const { return *code_; }

 private:
  std::shared_ptr<const Code> code_;
};

// One match: byte offsets into the subject, which it views (keep the subject alive while the
// match is used); groups that took no part are unset.
struct Match {
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

  std::string_view subject;
  std::vector<std::size_t> offsets;  // start and end per group, group 0 first

  std::size_t start() const { return offsets[0]; }
  std::size_t end() const { return offsets[1]; }
  std::size_t group_count() const { return offsets.size() / 2; }
  bool has(std::size_t group) const {
    return group < group_count() && offsets[2 * group] != kUnset;
  }
  // The group's text; empty when it is unset or does not exist.
  std::string_view group(std::size_t n) const {
    if (!has(n)) return {};
    return subject.substr(offsets[2 * n], offsets[2 * n + 1] - offsets[2 * n]);
  }
};

Result<Regex> compile(std::string_view pattern, const Options& options = {});

// Whether the pattern matches anywhere in the subject.
Result<bool> search(const Regex& re, std::string_view subject);

// The first match at or after byte offset `from`; none when there is none.
Result<std::optional<Match>> find(const Regex& re, std::string_view subject, std::size_t from = 0);

// Every non-overlapping match, left to right, replaced by `replacement`, in which "$n" and "${n}"
// stand for group n (an unset group is empty) and "$$" for a dollar sign.
Result<std::string> replace(const Regex& re, std::string_view subject,
                            std::string_view replacement);

// The same with the replacement computed per match.
Result<std::string> replace_with(const Regex& re, std::string_view subject,
                                 const std::function<std::string(const Match&)>& replacer);

// A pattern that matches `literal` exactly: every ASCII character that is not a letter or a digit
// is escaped with a backslash.
std::string escape(std::string_view literal);

// A pattern with fixed text, compiled once per process by its first user and shared by all
// threads afterwards. Meant for namespace-scope constants: constant-initialised and trivially
// destructible, so it is usable at any time, also while the process is exiting.
class Fixed {
 public:
  constexpr explicit Fixed(const char* pattern, Options options = {})
      : pattern_(pattern), options_(options) {}
  Fixed(const Fixed&) = delete;
  Fixed& operator=(const Fixed&) = delete;

  // The compiled pattern, or why it could not be compiled.
  const Result<Regex>& get() const;

 private:
  const char* pattern_;
  Options options_;
  mutable std::once_flag once_;
  mutable const Result<Regex>* compiled_ = nullptr;  // never freed: lives for the process
};

}  // namespace aviary::regex
