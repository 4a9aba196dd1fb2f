/*
 * Removes secrets and personal details from texts before they leave the process or reach a
 * log-like output. scrub_report_text runs a fixed sequence of replacements over one string, and
 * any step that fails replaces the entire text with kWithheld instead of passing it on half
 * treated. scrub_cli_text wraps that sequence for command output: it strips terminal escapes
 * first, then joins and shortens the lines and checks again for stored values. scrub_cli_error
 * gathers the inputs itself, taking the stored values from a mutex-guarded cache that is refreshed
 * when settings.json changes. The order of the steps matters, as later patterns rely on what
 * earlier ones have already replaced.
 */
#include "errreport/scrub.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>

#include <sys/stat.h>

#include "errreport/recorder.h"
#include "platform/data_folder.h"
#include "util/regex.h"
#include "util/text.h"

namespace aviary::errreport {

namespace {

using regex::Fixed;

// The rules' fixed patterns, in rule order. Texts that hold a backtick or a double quote use a
// custom raw-string delimiter.
constinit const Fixed kUnixUserFolder{R"re(/(?:Users|home)/[^/\s'"`():]+)re"};
// Accepts one or more slashes, backslashes or doubled backslashes between the parts, so a path
// that was escaped inside JSON or source text matches as well. The match ends with the folder
// below Users; the rest of the path stays.
constinit const Fixed kWindowsUserFolder{
    R"re((?i)\b[A-Z]:(?:\\\\|\\|/)+Users(?:\\\\|\\|/)+[^\\/\s'"`():]+)re"};
constinit const Fixed kEmail{R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})re"};
// Group 1 is the scheme, group 2 the host with its port, group 3 whatever starts at the first '/',
// '?' or '#'. rewrite_web_addresses depends on this numbering.
constinit const Fixed kWebAddress{R"re((?i)\b(https?)://([^/\s'"`<>?#]+)([/?#][^\s'"`<>)]*)?)re"};
// 127.0.0.1, localhost, [::1] and the shell's two host names (kShellPagesHost, kShellCommandHost).
constinit const Fixed kLocalHost{
    R"re((?i)^(?:127\.0\.0\.1|localhost|\[::1\]|aviary\.localhost|aviary-cmd\.localhost)(?::\d+)?\z)re"};
constinit const Fixed kOtherQuery{
    R"re((?i)(\b[a-z][a-z0-9+.-]*://[^\s?#'"`<>()]*)[?#][^\s'"`<>()]*)re"};
// Needs no scheme, so it also reaches relative addresses. The leading '?' or '&' goes with the
// parameter: "/page?token=abc&x=1" becomes "/page&x=1".
constinit const Fixed kSecretParameter{
    R"re((?i)[?&](?:token|key|secret|password|pass|auth|sig|signature|code|access_token|csrf|topic)=[^\s&'"`]*)re"};
constinit const Fixed kAuthorizationValue{
    R"re((?i)\b(Bearer|Basic|Token)\s+[A-Za-z0-9._~+/=-]{6,})re"};
constinit const Fixed kNamedCredential{
    R"re((?i)\b(x-codeium-csrf-token|csrf[_-]?token|api[_-]?key|authorization)(\s*[:=]\s*)\S+)re"};
constinit const Fixed kJwt{R"re(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}(?:\.[A-Za-z0-9_-]+)?)re"};
constinit const Fixed kBotToken{R"re(\bbot\d{5,}:[A-Za-z0-9_-]{20,})re"};
// The \b asks for a word boundary before the digits, so a token directly behind "bot" is left to
// the pattern above.
constinit const Fixed kBareBotToken{R"re(\b\d{6,}:[A-Za-z0-9_-]{20,})re"};
constinit const Fixed kUuid{
    R"re((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re"};
constinit const Fixed kLongHex{R"re((?i)\b[0-9a-f]{16,}\b)re"};
constinit const Fixed kLongToken{R"re([A-Za-z0-9_\-+=]{24,})re"};
constinit const Fixed kPercentage{R"re(\d+(?:[.,]\d+)?\s?%)re"};
// The first branch must stay first: it captures the word before a status or error number, and a
// set group 1 tells the replacer to keep the match. The second takes a whole group such as "12:30"
// or "1.5" as one number; digits inside a word, as in "x64", are not matched.
constinit const Fixed kNumber{
    R"re((?i)\b((?:HTTP|status|os error|code)\s+)(\d+)|\b\d+(?:[.,:]\d+)*\b)re"};

constinit const Fixed kPageFrame{R"re(^[^\s@]*@\S+:\d+:\d+$)re"};
constinit const Fixed kEscapeSequence{R"re(\x1b\[[0-9;?]*[ -/]*[@-~])re"};

// The minimums keep very short values from being replaced all over ordinary text.
constexpr std::size_t kMinStoredValue = 4;
constexpr std::size_t kMinHomeBytes = 2;
constexpr std::size_t kMinUserName = 3;
constexpr std::size_t kCliErrorLimit = 600;

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The needle must not be empty: it would be found at the same position each time and the loop
// would never advance. Inserted text is not searched again, so a replacement that contains the
// needle cannot loop either.
std::string replace_literal(std::string_view text, std::string_view needle, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    std::size_t hit = text.find(needle, from);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(from, hit - from));
    out.append(with);
    from = hit + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

// The stored values that the rule applies to: trimmed, at least four characters.
std::vector<std::string> usable_stored_values(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string decoded = text::decode_utf8_lossy(v);
    std::string_view trimmed = text::trim_white_space(decoded);
    // Counts characters, not bytes, so two accented letters of two bytes each do not reach the
    // minimum of four.
    if (text::scalar_count(trimmed) >= kMinStoredValue) out.emplace_back(trimmed);
  }
  return out;
}

void hide_stored_values(std::string& text, const std::vector<std::string>& values) {
  for (const auto& v : values) text = replace_literal(text, v, "<secret>");
}

bool holds_stored_value(std::string_view text, const std::vector<std::string>& values) {
  return std::any_of(values.begin(), values.end(), [text](const std::string& v) {
    return text.find(v) != std::string_view::npos;
  });
}

// One rule step on `text`; false when its pattern is unavailable or could not finish.
bool apply(const Fixed& pattern, std::string& text, std::string_view replacement) {
  // A false result must make the caller withhold the text, since the rule has not been applied to
  // it.
  const auto& re = pattern.get();
  if (!re) return false;
  auto out = regex::replace(*re, text, replacement);
  if (!out) return false;
  text = std::move(*out);
  return true;
}

bool apply_with(const Fixed& pattern, std::string& text,
                const std::function<std::string(const regex::Match&)>& replacer) {
  const auto& re = pattern.get();
  if (!re) return false;
  auto out = regex::replace_with(*re, text, replacer);
  if (!out) return false;
  text = std::move(*out);
  return true;
}

// The home folder in the spellings it takes in texts. A variant that does not compile is
// skipped; one that compiled but could not be searched withholds the text.
bool hide_home(std::string& text, std::string_view home_in) {
  std::string home(home_in);
  while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  // A home of "/" is empty once its trailing slash is gone. Having nothing to hide is a success,
  // not a failure, hence true.
  if (home.size() < kMinHomeBytes) return true;
  // The same folder can appear with slashes, with backslashes, or with each backslash doubled by
  // escaping. For "/home/dev" the slash and doubled forms equal the original, so two variants
  // remain after duplicates are skipped.
  std::string slashes = home;
  std::string backslashes = home;
  std::string doubled;
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  for (char& c : backslashes) c = c == '/' ? '\\' : c;
  for (char c : home) {
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  std::vector<std::string> variants;
  for (auto* v : {&home, &slashes, &backslashes, &doubled}) {
    if (std::find(variants.begin(), variants.end(), *v) == variants.end()) variants.push_back(*v);
  }
  for (const auto& v : variants) {
    auto re = regex::compile("(?i)" + regex::escape(v));
    if (!re) continue;
    auto out = regex::replace(*re, text, "~");
    if (!out) return false;
    text = std::move(*out);
  }
  return true;
}

// The user name as a word of its own, in any letter case.
bool hide_user_name(std::string& text, std::string_view user_name) {
  // The trimmed view points into the temporary decoded string, so it is copied into name within
  // the same expression, before that temporary is destroyed.
  std::string name(text::trim_white_space(text::decode_utf8_lossy(user_name)));
  if (text::scalar_count(name) < kMinUserName) return true;
  auto re = regex::compile("(?i)" + regex::escape(name));
  // Unlike a home folder variant, a name pattern that does not compile withholds the text: there
  // is no other spelling to fall back on.
  if (!re) return false;
  auto out = regex::replace_with(*re, text, [](const regex::Match& m) {
    // The neighbours are checked in the full subject, and only ASCII letters and digits count as
    // part of a word. For the name "dev", "dev-laptop" becomes "~-laptop" while "device" stays.
    const std::string_view s = m.subject;
    bool before = m.start() == 0 || !ascii_alnum(s[m.start() - 1]);
    bool after = m.end() >= s.size() || !ascii_alnum(s[m.end()]);
    return before && after ? std::string("~") : std::string(m.group(0));
  });
  if (!out) return false;
  text = std::move(*out);
  return true;
}

bool rewrite_web_addresses(std::string& text) {
  const auto& local = kLocalHost.get();
  if (!local) return false;
  // The replacer can only return text, not stop the replacement, so it records a failure here. The
  // empty string it returns then never shows, as the caller discards the result.
  bool failed = false;
  bool ok = apply_with(kWebAddress, text, [&](const regex::Match& m) {
    std::string scheme(m.group(1));
    std::string_view host = m.group(2);
    std::string_view rest = m.group(3);
    // The local pattern is anchored at both ends, so a longer host that merely begins with
    // "localhost" is not taken for a local one; a port is allowed.
    auto is_local = regex::search(*local, host);
    if (!is_local) {
      failed = true;
      return std::string();
    }
    if (*is_local) {
      // Local addresses keep their path and lose everything from the first '?' or '#'.
      return scheme + "://" + std::string(host) +
             std::string(rest.substr(0, rest.find_first_of("?#")));
    }
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    // Other hosts lose path, query and fragment together; one fixed "/<path>" shows that something
    // followed.
    return scheme + "://" + std::string(host) + (rest.empty() ? "" : "/<path>");
  });
  return ok && !failed;
}

std::optional<std::string> scrub_steps(std::string text, const ScrubInputs& in) {
  const std::vector<std::string> stored = usable_stored_values(in.stored_values);
  // Exact values go first, while they are still whole; a later pattern could replace part of one
  // and leave the rest unrecognised.
  hide_stored_values(text, stored);
  // Before the general folder rules and the user name: the name is often part of the home path,
  // and replacing it first would stop the path from matching here.
  if (!hide_home(text, in.home)) return std::nullopt;
  if (!apply(kUnixUserFolder, text, "~")) return std::nullopt;
  if (!apply(kWindowsUserFolder, text, "~")) return std::nullopt;
  if (!hide_user_name(text, in.user_name)) return std::nullopt;
  if (!apply(kEmail, text, "<email>")) return std::nullopt;
  if (!rewrite_web_addresses(text)) return std::nullopt;
  if (!apply(kOtherQuery, text, "$1")) return std::nullopt;
  if (!apply(kSecretParameter, text, "")) return std::nullopt;
  if (!apply(kAuthorizationValue, text, "$1 <redacted>")) return std::nullopt;
  if (!apply(kNamedCredential, text, "$1$2<redacted>")) return std::nullopt;
  if (!apply(kJwt, text, "<jwt>")) return std::nullopt;
  if (!apply(kBotToken, text, "bot<token>")) return std::nullopt;
  if (!apply(kBareBotToken, text, "<token>")) return std::nullopt;
  // Identifiers and hex runs come before the long-token rule, which would otherwise swallow most
  // of them and lose the more telling placeholder.
  if (!apply(kUuid, text, "<id>")) return std::nullopt;
  if (!apply(kLongHex, text, "<hex>")) return std::nullopt;
  // Twenty-four characters alone are not enough: the run must mix digits and letters, so a long
  // function name made of letters stays readable.
  bool tokens = apply_with(kLongToken, text, [](const regex::Match& m) {
    std::string_view run = m.group(0);
    bool digit = std::any_of(run.begin(), run.end(), ascii_digit);
    bool letter = std::any_of(run.begin(), run.end(), ascii_letter);
    return digit && letter ? std::string("<redacted>") : std::string(run);
  });
  if (!tokens) return std::nullopt;
  if (in.mask_numbers) {
    // Percentages first, which also removes the space: "45 %" and "45%" both give "<n>%".
    if (!apply(kPercentage, text, "<n>%")) return std::nullopt;
    bool numbers = apply_with(kNumber, text, [](const regex::Match& m) {
      // "HTTP 404 after 30" becomes "HTTP 404 after <n>".
      return m.has(1) ? std::string(m.group(0)) : std::string("<n>");
    });
    if (!numbers) return std::nullopt;
  }
  // Rules that cut text out (a query, a home folder) can join pieces into a stored value again,
  // and a placeholder can complete one; what still holds a value after a second pass is withheld.
  hide_stored_values(text, stored);
  if (holds_stored_value(text, stored)) return std::nullopt;
  return text;
}

// Characters below U+0020 and from U+007F to U+009F go.
std::string drop_control_characters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    // Line breaks and tabs go too, so lines have to be joined before this is called.
    if (b < 0x20 || b == 0x7F) continue;
    // In UTF-8, U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F. From 0xA0 on, the
    // pair is a printable character or a no-break space and is kept.
    if (b == 0xC2 && i + 1 < s.size()) {
      auto b2 = static_cast<unsigned char>(s[i + 1]);
      if (b2 >= 0x80 && b2 <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The last `n` characters of valid UTF-8.
std::string_view last_scalars(std::string_view s, std::size_t n) {
  // Steps back one character at a time, passing over continuation bytes (binary 10xxxxxx) so that
  // the cut never falls inside a character. A text shorter than n comes back whole.
  std::size_t begin = s.size();
  for (std::size_t count = 0; count < n && begin > 0; ++count) {
    --begin;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  }
  return s.substr(begin);
}

}  // namespace

// Values listed here are hidden by exact match, whatever they look like. Settings that are no
// object, or a topic that is not text, contribute nothing.
std::vector<std::string> scrub_secrets_in(const json::Json& settings) {
  std::vector<std::string> out;
  if (!settings.is_object()) return out;
  auto topic = settings.find("ntfyTopic");
  if (topic != settings.end() && topic->is_string()) {
    out.push_back(topic->get<std::string>());
  }
  return out;
}

std::vector<std::string> collect_scrub_secrets(const std::filesystem::path& data_folder) {
  return scrub_secrets_in(platform::read_settings(data_folder));
}

namespace {

// What tells one settings.json from the next: it is replaced atomically (a new inode), and a
// change in place moves its size or time. A missing file has a stamp of its own.
struct SettingsStamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  // The change time moves even when a program sets the modification time back to an older value.
  std::int64_t ctime_ns = 0;
  bool operator==(const SettingsStamp&) const = default;
};

SettingsStamp settings_stamp(const std::filesystem::path& data_folder) {
  struct stat st {};
  SettingsStamp stamp;
  // Any stat failure gives the default stamp. Two such stamps are equal, so a file that stays
  // absent is not looked up again on each call.
  if (::stat((data_folder / "settings.json").c_str(), &st) != 0) return stamp;
  stamp.present = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
}

// The mutex guards all the other fields. folder stays empty until the first load, which makes that
// load happen even when the file is missing and its stamp equals the default one.
struct SecretsCache {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
  SettingsStamp stamp;
  std::vector<std::string> values;
  std::uint64_t reads = 0;
};

SecretsCache& secrets_cache() {
  static SecretsCache cache;
  return cache;
}

}  // namespace

std::vector<std::string> cached_scrub_secrets(const std::filesystem::path& data_folder) {
  SecretsCache& cache = secrets_cache();
  std::lock_guard lock(cache.mutex);
  // Stamped before the read: a change during the read is seen by the next call.
  const SettingsStamp stamp = settings_stamp(data_folder);
  if (cache.folder != data_folder || cache.stamp != stamp) {
    // The values are loaded before folder and stamp are updated: if loading throws, the old stamp
    // stays and the next call tries again.
    cache.values = collect_scrub_secrets(data_folder);
    cache.folder = data_folder;
    cache.stamp = stamp;
    ++cache.reads;
  }
  // The copy is made while the lock is still held, so the caller's list cannot change under it.
  return cache.values;
}

std::uint64_t scrub_secret_reads() {
  SecretsCache& cache = secrets_cache();
  std::lock_guard lock(cache.mutex);
  return cache.reads;
}

std::string current_user_name() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    const char* v = std::getenv(name);
    // A variable that is unset or not valid UTF-8 passes the turn to the next name.
    if (v != nullptr && text::is_valid_utf8(v)) return v;
  }
  return {};
}

std::string scrub_report_text(std::string_view text, const ScrubInputs& inputs) {
  try {
    auto out = scrub_steps(text::decode_utf8_lossy(text), inputs);
    if (!out) return std::string(kWithheld);
    return std::move(*out);
  } catch (...) {
    return std::string(kWithheld);
  }
}

// Lines that are not frames are dropped, among them an error's heading, which often repeats the
// message. The last line needs no newline: it is handled before the loop ends.
std::vector<std::string> keep_stack_frame_lines(std::string_view stack) {
  std::vector<std::string> kept;
  const std::string decoded = text::decode_utf8_lossy(stack);
  const auto& frame = kPageFrame.get();
  std::string_view rest = decoded;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = text::trim_white_space(rest.substr(0, nl));
    bool keep = line.starts_with("at ");
    // Without the pattern only the "at " form is recognised; other lines are then dropped, not
    // kept unchecked.
    if (!keep && !line.empty() && frame) {
      auto m = regex::search(*frame, line);
      keep = m && *m;
    }
    if (keep) kept.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return kept;
}

std::string scrub_cli_text(std::string_view raw, const ScrubInputs& inputs) {
  try {
    // Escape sequences go before scrubbing, because a colour code in the middle of a secret would
    // keep the rules from seeing it as one piece.
    std::string text = text::decode_utf8_lossy(raw);
    // Without the escape pattern the sequences stay; the scrubber still runs over them.
    if (const auto& esc = kEscapeSequence.get()) {
      if (auto out = regex::replace(*esc, text, "")) text = std::move(*out);
    }
    const std::string scrubbed = scrub_report_text(text, inputs);

    std::string joined;
    std::string_view rest = scrubbed;
    while (!rest.empty()) {
      std::size_t cut = rest.find_first_of("\r\n");
      std::string_view piece = text::trim_white_space(rest.substr(0, cut));
      // Blank pieces are skipped, so "a\r\n\r\nb" gives "a | b" with a single separator.
      if (!piece.empty()) {
        if (!joined.empty()) joined += " | ";
        joined += piece;
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    std::string clean = drop_control_characters(joined);
    // Joining lines and dropping control characters can put a stored value together again.
    const std::vector<std::string> stored = usable_stored_values(inputs.stored_values);
    hide_stored_values(clean, stored);
    if (clean.empty()) return "(nothing)";
    if (text::scalar_count(clean) > kCliErrorLimit) {
      // Keeps the end of the text, where cut_report_text keeps the beginning: 700 characters
      // become the ellipsis and the last 599, exactly the limit.
      clean = "\xE2\x80\xA6" + std::string(last_scalars(clean, kCliErrorLimit - 1));
    }
    // Runs on the final text, after the joining, replacing and cutting that could each have
    // changed it.
    if (holds_stored_value(clean, stored)) return std::string(kWithheld);
    return clean;
  } catch (...) {
    return std::string(kWithheld);
  }
}

std::string scrub_cli_error(std::string_view raw) {
  try {
    std::optional<std::filesystem::path> folder;
    {
      // The lock is held just long enough to copy the folder, not while settings are read. The
      // calling thread must not already hold errreport_lock, or it would wait for itself.
      auto state = errreport_lock();
      folder = state->data_folder;
    }
    ScrubInputs inputs;
    // Before a folder is set there are no stored values to hide; the pattern rules, home folder
    // and user name still apply.
    if (folder) inputs.stored_values = cached_scrub_secrets(*folder);
    inputs.home = platform::home_dir().value_or("");
    inputs.user_name = current_user_name();
    inputs.mask_numbers = false;
    return scrub_cli_text(raw, inputs);
  } catch (...) {
    return std::string(kWithheld);
  }
}

}  // namespace aviary::errreport
