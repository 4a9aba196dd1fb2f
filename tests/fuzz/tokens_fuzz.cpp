// The transcript line parser and the file reader against a plain model built on a full JSON
// parse: wherever the model can parse every candidate line, both must give the same days.
// First byte: bit 0 picks Codex over Claude Code, bit 1 reads the rest as a whole file
// (through a memfd) rather than as one line, bit 2 (with bit 1) writes that file in two parts
// with a kept scan after each: the next two bytes pick where it is split. In a file, each of the
// first five 0x01 bytes stands for 131,071 blanks, so that four of them and four more bytes make
// a line of exactly the limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tokens.h"
#include "util/json_read.h"
#include "util/text.h"
#include "util/time.h"

using namespace aviary;
using engine::TokenTool;

namespace {

constexpr const char* kZone = "Asia/Kathmandu";  // a zone whose midnight is not on the hour

void check(bool ok) {
  if (!ok) std::abort();
}

std::uint64_t count_of(const json::Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return 0;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

bool day_key(const std::string& ts, std::string& out) {
  if (auto ms = timeutil::parse_rfc3339(ts); ms.ok()) {
    if (auto t = timeutil::to_local(*ms, kZone); t.ok()) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t->year, t->month, t->day);
      out = buf;
      return true;
    }
  }
  if (ts.size() >= 10 && text::cut_bytes(ts, 10).size() == 10) {
    out = ts.substr(0, 10);
    return true;
  }
  return false;
}

struct Model {
  TokenTool tool;
  std::map<std::string, std::uint64_t> days;
  std::set<std::string> ids;
  bool unsure = false;  // a candidate line the full parser refused

  void line(std::string_view text) {
    const std::string_view needle = tool == TokenTool::claude ? "\"usage\"" : "\"token_count\"";
    if (text.find(needle) == std::string_view::npos) return;
    // No JSON text holds a NUL byte, but the full parser takes one as the end of the text;
    // the line is invalid, which the scanner's on-demand parser need not notice in a value it
    // skips, as with any other invalid line.
    if (text.find('\0') != std::string_view::npos) {
      unsure = true;
      return;
    }
    auto parsed = json::parse(text);
    if (!parsed.ok()) {
      unsure = true;
      return;
    }
    const json::Json& j = *parsed;
    if (!j.is_object()) return;
    std::string day;
    const auto ts = j.find("timestamp");
    if (tool == TokenTool::claude) {
      const auto message = j.find("message");
      if (message == j.end() || !message->is_object()) return;
      const auto usage = message->find("usage");
      if (usage == message->end()) return;
      if (ts == j.end() || !ts->is_string() || !day_key(ts->get<std::string>(), day)) return;
      const auto id = message->find("id");
      if (id != message->end() && id->is_string() && !id->get<std::string>().empty()) {
        if (!ids.insert(id->get<std::string>()).second) return;
      }
      std::uint64_t sum = 0;
      if (usage->is_object()) {
        for (const char* key : {"input_tokens", "output_tokens", "cache_creation_input_tokens"}) {
          if (auto v = usage->find(key); v != usage->end()) sum = plus(sum, count_of(*v));
        }
      }
      days[day] = plus(days[day], sum);
    } else {
      if (ts == j.end() || !ts->is_string() || !day_key(ts->get<std::string>(), day)) return;
      std::uint64_t total = 0;
      const auto p = json::Json::json_pointer("/payload/info/last_token_usage/total_tokens");
      if (j.contains(p)) total = count_of(j.at(p));
      days[day] = plus(days[day], total);
    }
  }

  // The file rules: LF or CRLF ends, over-long lines skipped, invalid text ends the file.
  void file(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const std::size_t lf = bytes.find('\n', pos);
      std::string_view text =
          bytes.substr(pos, lf == std::string_view::npos ? bytes.npos : lf - pos);
      if (lf != std::string_view::npos && !text.empty() && text.back() == '\r')
        text.remove_suffix(1);
      pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
      if (text.size() > engine::kTokenMaxLine) continue;
      if (!text::is_valid_utf8(text)) return;
      line(text);
    }
  }
};

void compare(const Model& model, const std::vector<engine::DailyTokens>& days) {
  if (model.unsure) return;
  check(days.size() == model.days.size());
  auto it = model.days.begin();
  for (const auto& d : days) {
    check(d.date == it->first && d.tokens == it->second);
    ++it;
  }
}

void write_all(const std::filesystem::path& p, std::string_view bytes, int flags) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  check(fd >= 0);
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A home folder in memory for one input of the split mode. The fuzzer may end the process
// inside an input, so a run first removes what runs that are gone left behind.
class FuzzHome {
 public:
  FuzzHome() {
    static const bool swept = [] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
          std::filesystem::remove_all(e.path(), ec);
        }
      }
      return true;
    }();
    (void)swept;
    path_ = std::string("/dev/shm/") + kPrefix + std::to_string(::getpid());
    std::filesystem::create_directories(path_);
  }
  ~FuzzHome() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static constexpr const char* kPrefix = "aviary-tokens-fuzz-";
  std::filesystem::path path_;
};

// The file's first `at` bytes, a kept scan, the rest appended, the same scanner again: each
// scan gives the days of the bytes written so far.
void split_two_scans(TokenTool tool, std::string_view bytes, std::size_t at) {
  const FuzzHome home;
  const auto root = engine::token_root(tool, home.path());
  std::filesystem::create_directories(root);
  const auto file = root / "transcript.jsonl";
  engine::TokenScanner scanner(tool, kZone);
  write_all(file, bytes.substr(0, at), O_TRUNC);
  Model first{tool, {}, {}, false};
  first.file(bytes.substr(0, at));
  compare(first, scanner.scan(root, timeutil::unix_millis()));
  write_all(file, bytes.substr(at), O_APPEND);
  Model whole{tool, {}, {}, false};
  whole.file(bytes);
  compare(whole, scanner.scan(root, timeutil::unix_millis()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const TokenTool tool = (data[0] & 1) ? TokenTool::codex : TokenTool::claude;
  const bool as_file = (data[0] & 2) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  engine::TokenTally tally(tool, kZone);
  Model model{tool, {}, {}, false};
  if (!as_file) {
    if (!text::is_valid_utf8(rest) || rest.find('\n') != std::string_view::npos) return 0;
    tally.add_line(rest);
    model.line(rest);
    compare(model, tally.days());
    return 0;
  }

  const bool split = (data[0] & 4) != 0;
  std::size_t split_at = 0;
  std::string_view content = rest;
  if (split) {
    if (content.size() < 2) return 0;
    split_at = static_cast<unsigned char>(content[0]) | static_cast<unsigned char>(content[1]) << 8;
    content.remove_prefix(2);
  }
  std::string bytes;
  int blanks = 5;
  for (const char c : content) {
    if (c == '\x01' && blanks-- > 0) {
      bytes.append(131'071, ' ');
    } else {
      bytes += c;
    }
  }
  if (split) {
    split_two_scans(tool, bytes, split_at % (bytes.size() + 1));
    return 0;
  }
  const int fd = ::memfd_create("transcript", MFD_CLOEXEC);
  check(fd >= 0);
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  check(::lseek(fd, 0, SEEK_SET) == 0);
  tally.add_file(fd);
  ::close(fd);
  model.file(bytes);
  compare(model, tally.days());
  return 0;
}
