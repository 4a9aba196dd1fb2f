#include "util/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <utility>

#include "util/text.h"

namespace aviary::regex {

// Two compilations of one pattern. A subject is checked for valid UTF-8 once, and then every
// match on it skips the check; PCRE2's invalid-UTF mode, which the interpreter pays for with a
// rescan of the rest of the subject on each match, is kept for subjects that are not valid.
struct Regex::Code {
  pcre2_code* code = nullptr;          // for valid UTF-8
  pcre2_code* invalid_code = nullptr;  // PCRE2_MATCH_INVALID_UTF
  std::uint32_t match_limit = kDefaultMatchLimit;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() {
    pcre2_code_free(code);
    pcre2_code_free(invalid_code);
  }
};

namespace {

constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string match_error_text(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return std::string(kLimitError);
    default:
      return "regex: " + pcre2_message(rc);
  }
}

// One match context per thread: the limit is set on it before every match, and its JIT stack
// may grow past the default 32 KiB for long subjects.
struct ThreadContext {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);

  ThreadContext() {
    if (context != nullptr && stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
};

pcre2_match_context* thread_context(std::uint32_t limit) {
  thread_local ThreadContext t;
  if (t.context == nullptr) return nullptr;
  pcre2_set_match_limit(t.context, limit);
  return t.context;
}

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  ~MatchData() { pcre2_match_data_free(data); }
};

constexpr std::string_view kNoMemory = "regex: out of memory";

// `valid`: the subject was found to be valid UTF-8.
int run(const Regex& re, std::string_view subject, std::size_t from, std::uint32_t flags,
        MatchData& md, bool valid) {
  pcre2_match_context* context = thread_context(re.code().match_limit);
  if (context == nullptr) return PCRE2_ERROR_NOMEMORY;
  auto* code = valid ? re.code().code : re.code().invalid_code;
  if (valid) flags |= PCRE2_NO_UTF_CHECK;
  auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = pcre2_match(code, bytes, subject.size(), from, flags, md.data, context);
  // The interpreter keeps its backtracking frames on the heap and goes on where the JIT stack
  // ran out (long runs of a repeated group).
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, bytes, subject.size(), from, flags | PCRE2_NO_JIT, md.data, context);
  }
  return rc;
}

Match make_match(std::string_view subject, const MatchData& md) {
  Match m;
  m.subject = subject;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  std::uint32_t pairs = pcre2_get_ovector_count(md.data);
  m.offsets.reserve(2 * pairs);
  for (std::uint32_t i = 0; i < 2 * pairs; ++i) {
    m.offsets.push_back(ov[i] == PCRE2_UNSET ? Match::kUnset : static_cast<std::size_t>(ov[i]));
  }
  // \K can put the start after the end; treat that as an empty match at the end.
  if (m.offsets[0] > m.offsets[1]) m.offsets[0] = m.offsets[1];
  return m;
}

// Bytes of the character at `pos`; an invalid byte counts as one character.
std::size_t char_length(std::string_view s, std::size_t pos) {
  std::size_t n = 1;
  while (pos + n < s.size() && n < 4 && (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

// A replacement template split once into literal text and group references.
struct Piece {
  std::string literal;
  std::size_t group = Match::kUnset;
};

std::vector<Piece> parse_template(std::string_view t) {
  std::vector<Piece> pieces;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) pieces.push_back({std::move(literal), Match::kUnset});
    literal.clear();
  };
  auto digits_at = [&](std::size_t i, std::size_t& n) {
    std::size_t end = i;
    n = 0;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9' && end - i < 6) {
      n = n * 10 + static_cast<std::size_t>(t[end] - '0');
      ++end;
    }
    return end;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '$' || i + 1 >= t.size()) {
      literal += t[i];
      continue;
    }
    char c = t[i + 1];
    std::size_t n = 0;
    if (c == '$') {
      literal += '$';
      ++i;
    } else if (c >= '0' && c <= '9') {
      std::size_t end = digits_at(i + 1, n);
      flush();
      pieces.push_back({{}, n});
      i = end - 1;
    } else if (c == '{') {
      std::size_t end = digits_at(i + 2, n);
      if (end > i + 2 && end < t.size() && t[end] == '}') {
        flush();
        pieces.push_back({{}, n});
        i = end;
      } else {
        literal += '$';
      }
    } else {
      literal += '$';
    }
  }
  flush();
  return pieces;
}

}  // namespace

Result<Regex> compile(std::string_view pattern, const Options& options) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  auto owned = std::make_shared<Regex::Code>();
  owned->match_limit = options.match_limit;
  for (auto [slot, extra] : {std::pair{&owned->code, 0u},
                             std::pair{&owned->invalid_code, std::uint32_t{PCRE2_MATCH_INVALID_UTF}}}) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    *slot = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          flags | extra, &code, &offset, nullptr);
    if (*slot == nullptr) {
      return err("regex: " + pcre2_message(code) + " at offset " + std::to_string(offset));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    if (options.jit) (void)pcre2_jit_compile(*slot, PCRE2_JIT_COMPLETE);
  }
  return Regex(std::move(owned));
}

Result<bool> search(const Regex& re, std::string_view subject) {
  auto m = find(re, subject);
  if (!m) return err(m.error());
  return m->has_value();
}

Result<std::optional<Match>> find(const Regex& re, std::string_view subject, std::size_t from) {
  if (from > subject.size()) return std::optional<Match>{};
  MatchData md(re.code().code);
  if (md.data == nullptr) return err(std::string(kNoMemory));
  int rc = run(re, subject, from, 0, md, text::is_valid_utf8(subject));
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Match>{};
  if (rc < 0) return err(match_error_text(rc));
  return std::optional<Match>(make_match(subject, md));
}

Result<std::string> replace_with(const Regex& re, std::string_view subject,
                                 const std::function<std::string(const Match&)>& replacer) {
  MatchData md(re.code().code);
  if (md.data == nullptr) return err(std::string(kNoMemory));
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  std::uint32_t flags = 0;
  const bool valid = text::is_valid_utf8(subject);  // once, not on every match
  while (pos <= subject.size()) {
    int rc = run(re, subject, pos, flags, md, valid);
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (flags == 0 || pos >= subject.size()) break;
      // Nothing but the empty match here: step over one character and search on.
      pos += char_length(subject, pos);
      flags = 0;
      continue;
    }
    if (rc < 0) return err(match_error_text(rc));
    Match m = make_match(subject, md);
    if (m.start() < copied) return err("regex: match before the previous one");
    out.append(subject.substr(copied, m.start() - copied));
    out += replacer(m);
    copied = m.end();
    pos = m.end();
    // After an empty match, the next one at the same place must not be empty again.
    flags = m.start() == m.end() ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
  out.append(subject.substr(copied));
  return out;
}

Result<std::string> replace(const Regex& re, std::string_view subject,
                            std::string_view replacement) {
  const std::vector<Piece> pieces = parse_template(replacement);
  return replace_with(re, subject, [&pieces](const Match& m) {
    std::string out;
    for (const auto& p : pieces) {
      if (p.group == Match::kUnset) {
        out += p.literal;
      } else {
        out += m.group(p.group);
      }
    }
    return out;
  });
}

std::string escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    auto u = static_cast<unsigned char>(c);
    bool plain =
        u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '\0') {
      out += "\\x{0}";  // a NUL cannot follow a backslash literally
      continue;
    }
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

const Result<Regex>& Fixed::get() const {
  std::call_once(once_, [this] { compiled_ = new Result<Regex>(compile(pattern_, options_)); });
  return *compiled_;
}

}  // namespace aviary::regex
