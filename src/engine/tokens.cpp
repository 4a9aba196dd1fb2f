#include "engine/tokens.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "util/text.h"
#include "util/time.h"

namespace aviary::engine {
namespace {

namespace od = simdjson::ondemand;
using namespace std::string_view_literals;

struct ToolRow {
  const char* folder;  // below the home
  std::string_view needle;
  std::string_view event;
};

constexpr ToolRow kTools[] = {
    {".claude/projects", "\"usage\""sv, "claude-tokens"sv},
    {".codex/sessions", "\"token_count\""sv, "codex-tokens"sv},
};

const ToolRow& row(TokenTool tool) { return kTools[static_cast<std::size_t>(tool)]; }

// Room for the unfinished line carried over (up to the limit and a carriage return), then one
// read, then the padding simdjson may read past a line's end. Reads land page-aligned, right
// after the carried part, so a line that spans two reads is contiguous.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kCarryRoom = (kTokenMaxLine + 1 + kPage - 1) / kPage * kPage;
constexpr std::size_t kBufferSize = kCarryRoom + kTokenReadSize + simdjson::SIMDJSON_PADDING;

struct FreeBuffer {
  void operator()(char* p) const { std::free(p); }
};

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Day keys of instants in one zone. Transcript lines arrive in time order, so the local date
// is looked up once per quarter hour rather than once per line.
class DayKeys {
 public:
  explicit DayKeys(std::string zone) : zone_(std::move(zone)) {}

  // False when the timestamp gives no day key.
  bool key(std::string_view timestamp, std::string& out) {
    if (auto ms = timeutil::parse_rfc3339(timestamp); ms.ok() && local_day(*ms, out)) return true;
    if (timestamp.size() >= 10 && text::cut_bytes(timestamp, 10).size() == 10) {
      out.assign(timestamp.substr(0, 10));
      return true;
    }
    return false;
  }

 private:
  static constexpr std::int64_t kBucketMs = 900'000;

  static void format_day(const timeutil::CivilTime& t, std::string& out) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t.year, t.month, t.day);
    out.assign(buf);
  }

  bool local_day(std::int64_t ms, std::string& out) {
    const std::int64_t bucket = floor_div(ms, kBucketMs);
    if (bucket != bucket_) {
      bucket_ = bucket;
      // A bucket is taken whole only when both of its ends fall on one local date exactly a
      // bucket apart on the wall clock: then no offset change and no midnight lies inside.
      // Anything else (a transition, an offset with seconds, an instant out of range) goes
      // line by line.
      const std::int64_t first = bucket * kBucketMs;
      auto a = timeutil::to_local(first, zone_);
      auto b = timeutil::to_local(first + kBucketMs - 1, zone_);
      auto seconds = [](const timeutil::CivilTime& t) {
        return std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
      };
      bucket_whole_ = a.ok() && b.ok() && a->year == b->year && a->month == b->month &&
                      a->day == b->day && seconds(*b) - seconds(*a) == kBucketMs / 1000 - 1;
      if (bucket_whole_) format_day(*a, bucket_key_);
    }
    if (bucket_whole_) {
      out = bucket_key_;
      return true;
    }
    auto t = timeutil::to_local(ms, zone_);
    if (!t.ok()) return false;
    format_day(*t, out);
    return true;
  }

  std::string zone_;
  std::int64_t bucket_ = INT64_MIN;
  bool bucket_whole_ = false;
  std::string bucket_key_;
};

// A token count: a non-negative JSON integer, else 0 (strings, floats, negative or too large
// numbers, anything else).
simdjson::error_code read_count(od::value value, std::uint64_t& out) {
  std::uint64_t n = 0;
  const auto e = value.get_uint64().get(n);
  if (e == simdjson::SUCCESS) {
    out = n;
    return e;
  }
  out = 0;
  if (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE) {
    return simdjson::SUCCESS;
  }
  return e;
}

// A member's key as text. Keys without escapes are read in place; only the rare escaped one is
// decoded. Stage 1 has checked that every string in the line is closed.
simdjson::error_code field_key(od::field& field, std::string_view& out) {
  const char* const raw = field.key().raw();
  const char* end = raw;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') {
    out = std::string_view(raw, static_cast<std::size_t>(end - raw));
    return simdjson::SUCCESS;
  }
  return field.unescaped_key().get(out);
}

// Calls `on_field(key, value)` for each member of an object; duplicate keys reach it in order,
// so the last one wins as in an ordinary parse. `is_object` tells whether the value was one.
template <class F>
simdjson::error_code for_each_field(od::value value, bool& is_object, F&& on_field) {
  is_object = false;
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  if (type != od::json_type::object) return simdjson::SUCCESS;
  od::object object;
  if (auto e = value.get_object().get(object)) return e;
  is_object = true;
  for (auto member : object) {
    od::field field;
    if (auto e = std::move(member).get(field)) return e;
    std::string_view key;
    if (auto e = field_key(field, key)) return e;
    if (auto e = on_field(key, field.value())) return e;
  }
  return simdjson::SUCCESS;
}

// Input, output and cache-creation tokens of a usage object; cache reads are not counted.
simdjson::error_code usage_tokens(od::value usage, std::uint64_t& out) {
  std::uint64_t input = 0, output = 0, creation = 0;
  bool is_object = false;
  auto e = for_each_field(usage, is_object, [&](std::string_view key, od::value v) {
    if (key == "input_tokens") return read_count(v, input);
    if (key == "output_tokens") return read_count(v, output);
    if (key == "cache_creation_input_tokens") return read_count(v, creation);
    return simdjson::SUCCESS;
  });
  out = saturating_add(saturating_add(input, output), creation);
  return e;
}

struct ClaudeFields {
  bool has_usage = false;
  std::uint64_t tokens = 0;
  std::string_view id;  // empty when "/message/id" is no string
};

simdjson::error_code claude_message(od::value message, ClaudeFields& out) {
  out = {};
  bool is_object = false;
  return for_each_field(message, is_object, [&](std::string_view key, od::value v) {
    if (key == "usage") {
      out.has_usage = true;
      return usage_tokens(v, out.tokens);
    }
    if (key == "id") {
      out.id = {};
      std::string_view id;
      if (v.get_string().get(id) == simdjson::SUCCESS) out.id = id;
    }
    return simdjson::SUCCESS;
  });
}

// "/payload/info/last_token_usage/total_tokens", walked one level at a time.
simdjson::error_code codex_total(od::value value, std::size_t depth, std::uint64_t& out) {
  static constexpr std::string_view kPath[] = {"payload", "info", "last_token_usage",
                                               "total_tokens"};
  if (depth == std::size(kPath)) return read_count(value, out);
  out = 0;
  bool is_object = false;
  return for_each_field(value, is_object, [&](std::string_view key, od::value v) {
    if (key != kPath[depth]) return simdjson::SUCCESS;
    return codex_total(v, depth + 1, out);
  });
}

// The needle filter sees every byte of every file, so it compares three of the needle's bytes
// (the first, second and last) at 64 positions at once and checks the rest only where all three
// match. Needles are at least three bytes long.
const char* find_portable(const char* s, std::size_t n, std::string_view needle) {
  return static_cast<const char*>(::memmem(s, n, needle.data(), needle.size()));
}

#if defined(__x86_64__)
template <std::size_t K>
__attribute__((target("avx2"))) inline __m256i candidates(const char* at, __m256i first,
                                                          __m256i second, __m256i last) {
  const __m256i a =
      _mm256_cmpeq_epi8(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  const __m256i b =
      _mm256_cmpeq_epi8(second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1)));
  const __m256i c =
      _mm256_cmpeq_epi8(last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + K - 1)));
  return _mm256_and_si256(_mm256_and_si256(a, b), c);
}

// K is the needle's length, fixed so that the loop keeps every operand in a register.
template <std::size_t K>
__attribute__((target("avx2"))) const char* find_avx2(const char* s, std::size_t n,
                                                      const char* needle) {
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i second = _mm256_set1_epi8(needle[1]);
  const __m256i last = _mm256_set1_epi8(needle[K - 1]);
  const char* p = s;
  const char* const stop = n >= K + 63 ? s + n - (K + 63) : s;  // last start of a 64-byte step
  if (n >= K + 63) {
    for (;;) {
      // The scan itself makes no calls, so nothing is spilled to the stack.
      std::uint64_t mask = 0;
      for (; p <= stop; p += 64) {
        const __m256i lo = candidates<K>(p, first, second, last);
        const __m256i hi = candidates<K>(p + 32, first, second, last);
        const __m256i any = _mm256_or_si256(lo, hi);
        if (_mm256_testz_si256(any, any)) continue;
        mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
               (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32);
        break;
      }
      if (mask == 0) break;
      while (mask != 0) {
        const char* at = p + __builtin_ctzll(mask);
        if (std::memcmp(at + 2, needle + 2, K - 3) == 0) return at;
        mask &= mask - 1;
      }
      p += 64;
    }
  }
  const std::size_t done = static_cast<std::size_t>(p - s);
  return done < n ? find_portable(p, n - done, std::string_view(needle, K)) : nullptr;
}

const char* find_needle(const char* s, std::size_t n, std::string_view needle) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && needle.size() == kTools[0].needle.size()) {
    return find_avx2<kTools[0].needle.size()>(s, n, needle.data());
  }
  if (avx2 && needle.size() == kTools[1].needle.size()) {
    return find_avx2<kTools[1].needle.size()>(s, n, needle.data());
  }
  return find_portable(s, n, needle);
}
#else
const char* find_needle(const char* s, std::size_t n, std::string_view needle) {
  return find_portable(s, n, needle);
}
#endif

struct SetHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using DayMap = std::map<std::string, std::uint64_t, std::less<>>;

void add_to_day(DayMap& days, std::string_view day, std::uint64_t tokens) {
  auto it = days.find(day);
  if (it == days.end()) it = days.emplace(day, 0).first;
  it->second = saturating_add(it->second, tokens);
}

// What one file's lines added up to. Lines without a message id are summed per day; a line
// with an id is kept with its id (the first of each id in the file), since whether it counts
// depends on the files before it in the walk.
struct FileCounts {
  struct Day {
    std::string key;
    std::uint64_t tokens = 0;  // lines without an id
    bool counted = false;      // some line without an id counted on this day
  };
  struct Id {
    std::string id;
    std::size_t hash;   // of `id`
    std::uint32_t day;  // index into `days`
    std::uint64_t tokens;
  };
  std::vector<Day> days;
  std::vector<Id> ids;
  // The last line while it has no line feed: it counts now and is read again next time.
  bool has_tail = false;
  std::string tail_day;
  std::string tail_id;
  std::uint64_t tail_tokens = 0;

  void clear() { *this = {}; }
  void drop_tail() {
    has_tail = false;
    tail_day.clear();
    tail_id.clear();
    tail_tokens = 0;
  }
  std::uint32_t day_index(std::string_view key) {
    // Lines come in time order, so the day is nearly always the last one.
    for (std::size_t i = days.size(); i-- > 0;) {
      if (days[i].key == key) return static_cast<std::uint32_t>(i);
    }
    days.push_back({std::string(key), 0, false});
    return static_cast<std::uint32_t>(days.size() - 1);
  }
};

std::size_t id_hash(std::string_view id) { return std::hash<std::string_view>{}(id); }

// The ids of one combine: open addressing over the kept id strings, with their hashes computed
// once when the line was read, so that a rescan costs no string hashing or node allocation per
// id. A slot is one pointer; a table of 69,000 ids takes 1 MiB.
class SeenIds {
 public:
  explicit SeenIds(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count + count / 2) capacity *= 2;
    slots_.assign(capacity, nullptr);
    mask_ = capacity - 1;
  }

  // False when the id was there already. `id` must outlive the table.
  bool insert(const std::string& id, std::size_t hash) {
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::string*& slot = slots_[i];
      if (slot == nullptr) {
        slot = &id;
        return true;
      }
      if (*slot == id) return false;
    }
  }

 private:
  std::vector<const std::string*> slots_;
  std::size_t mask_ = 0;
};

// The day totals of files taken in walk order: an id counts at its first line in that order.
std::vector<DailyTokens> combine(const std::vector<const FileCounts*>& files) {
  DayMap days;
  std::size_t id_count = 0;
  for (const FileCounts* f : files) id_count += f->ids.size() + (f->has_tail ? 1 : 0);
  SeenIds seen(id_count);
  struct Sum {
    std::uint64_t tokens = 0;
    bool counted = false;
  };
  std::vector<Sum> sums;  // one file's, by its day index
  for (const FileCounts* f : files) {
    sums.assign(f->days.size(), {});
    for (std::size_t i = 0; i < f->days.size(); ++i) {
      sums[i] = {f->days[i].tokens, f->days[i].counted};
    }
    for (const auto& e : f->ids) {
      if (!seen.insert(e.id, e.hash)) continue;
      sums[e.day].tokens = saturating_add(sums[e.day].tokens, e.tokens);
      sums[e.day].counted = true;
    }
    for (std::size_t i = 0; i < sums.size(); ++i) {
      if (sums[i].counted) add_to_day(days, f->days[i].key, sums[i].tokens);
    }
    if (f->has_tail && (f->tail_id.empty() || seen.insert(f->tail_id, id_hash(f->tail_id)))) {
      add_to_day(days, f->tail_day, f->tail_tokens);
    }
  }
  std::vector<DailyTokens> out;
  out.reserve(days.size());
  for (const auto& [date, tokens] : days) out.push_back({date, tokens});
  return out;
}

// Reads lines into a FileCounts. One per thread: it holds the parser and the read buffer.
class LineReader {
 public:
  LineReader(TokenTool tool, const std::string& zone)
      : tool_(tool), needle_(row(tool).needle), day_keys_(zone) {}

  // Where a read ended.
  struct End {
    std::uint64_t offset = 0;  // after the last complete line
    std::uint64_t end = 0;     // the end of the file as read
    bool stopped = false;      // an invalid line ended the file at `offset`
  };

  // Starts on `out`: later lines are added to it, and ids it holds already do not repeat.
  void begin(FileCounts& out) {
    out_ = &out;
    file_ids_.clear();
    for (const auto& e : out.ids) file_ids_.emplace(e.id);
  }

  // One complete line from outside the files.
  void add_line(std::string_view line) {
    padded_.assign(line);
    padded_.append(simdjson::SIMDJSON_PADDING, ' ');
    if (has_needle(line)) count(std::string_view(padded_.data(), line.size()), padded_.size());
  }

  // The lines of `fd` from `from` on. A last line without a line feed counts as the tail.
  End read(int fd, std::uint64_t from) {
    End result{from, from, false};
    if (!buffer_) {
      buffer_.reset(static_cast<char*>(
          std::aligned_alloc(kPage, (kBufferSize + kPage - 1) / kPage * kPage)));
      if (!buffer_) return result;
    }
    char* const read_at = buffer_.get() + kCarryRoom;
    const char* const buf_end = buffer_.get() + kBufferSize;
    std::uint64_t pos = from;  // the file offset of `read_at` in the next read
    std::size_t carried = 0;   // the unfinished line, just before `read_at`
    bool skipping = false;     // inside a line too long to keep
    // Moves [from, to) so that it ends at `read_at`.
    auto carry = [&](char* from_p, char* to) {
      carried = static_cast<std::size_t>(to - from_p);
      std::memmove(read_at - carried, from_p, carried);
    };
    for (;;) {
      const ssize_t n = ::pread(fd, read_at, kTokenReadSize, static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::uint64_t at = pos;  // the file offset of `read_at` in this read
      auto offset_of = [&](const char* p) {
        return at + static_cast<std::uint64_t>(p - read_at);  // p may lie before read_at
      };
      pos += static_cast<std::uint64_t>(n);
      bytes_read_ += static_cast<std::uint64_t>(n);
      char* begin = read_at - carried;
      char* const end = read_at + n;
      if (skipping) {
        char* lf = static_cast<char*>(std::memchr(read_at, '\n', static_cast<std::size_t>(n)));
        if (lf == nullptr) continue;
        begin = lf + 1;
        skipping = false;
        result.offset = offset_of(begin);
      }
      // The carried part holds no line feed, so only fresh bytes need a look.
      char* const fresh = begin > read_at ? begin : read_at;
      auto* last =
          static_cast<char*>(::memrchr(fresh, '\n', static_cast<std::size_t>(end - fresh)));
      if (last == nullptr) {
        if (static_cast<std::size_t>(end - begin) > kTokenMaxLine + 1) {
          skipping = true;
          carried = 0;
        } else {
          carry(begin, end);
        }
        continue;
      }
      if (const char* bad = take_block(begin, static_cast<std::size_t>(last + 1 - begin), buf_end)) {
        result.offset = offset_of(bad);
        result.end = pos;
        result.stopped = true;
        return result;
      }
      result.offset = offset_of(last + 1);
      carry(last + 1, end);
    }
    result.end = pos;
    // A last line without a line feed; a carriage return there is part of the line.
    if (!skipping && carried > 0 && carried <= kTokenMaxLine) {
      const std::string_view line(read_at - carried, carried);
      if (simdjson::validate_utf8(line.data(), line.size()) && has_needle(line)) {
        to_tail_ = true;
        count(line, static_cast<std::size_t>(buf_end - line.data()));
        to_tail_ = false;
      }
    }
    return result;
  }

  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  bool has_needle(std::string_view line) const {
    return find_needle(line.data(), line.size(), needle_) != nullptr;
  }

  // A counted line: into the file's days or ids, or into its tail.
  void record(std::string_view id, std::uint64_t tokens) {
    FileCounts& f = *out_;
    if (to_tail_) {
      f.has_tail = true;
      f.tail_day = day_;
      f.tail_id.assign(id);
      f.tail_tokens = tokens;
      return;
    }
    if (id.empty()) {
      auto& d = f.days[f.day_index(day_)];
      d.tokens = saturating_add(d.tokens, tokens);
      d.counted = true;
      return;
    }
    // A later line of an id already in this file can never count.
    if (file_ids_.find(id) != file_ids_.end()) return;
    file_ids_.emplace(id);
    f.ids.push_back({std::string(id), id_hash(id), f.day_index(day_), tokens});
  }

  // `line` lies in a buffer readable up to `line.data() + capacity`.
  void count(std::string_view line, std::size_t capacity) {
    od::document doc;
    if (parser_.iterate(line.data(), line.size(), capacity).get(doc) != simdjson::SUCCESS) return;
    od::object top;
    if (doc.get_object().get(top) != simdjson::SUCCESS) return;

    ClaudeFields claude;
    std::uint64_t total = 0;
    std::string_view timestamp;
    bool has_timestamp = false;
    for (auto member : top) {
      od::field field;
      if (std::move(member).get(field) != simdjson::SUCCESS) return;
      std::string_view key;
      if (field_key(field, key) != simdjson::SUCCESS) return;
      simdjson::error_code e = simdjson::SUCCESS;
      if (key == "timestamp") {
        has_timestamp = field.value().get_string().get(timestamp) == simdjson::SUCCESS;
      } else if (tool_ == TokenTool::claude && key == "message") {
        e = claude_message(field.value(), claude);
      } else if (tool_ == TokenTool::codex && key == "payload") {
        e = codex_total(field.value(), 1, total);
      }
      if (e != simdjson::SUCCESS) return;
    }
    // Anything but blanks after the object makes the line invalid JSON; `raw` reaches from
    // the object's start to the next token, or to the end.
    std::string_view raw;
    if (doc.raw_json().get(raw) != simdjson::SUCCESS) return;
    if (raw.data() + raw.size() != line.data() + line.size()) return;

    if (tool_ == TokenTool::claude) {
      if (!claude.has_usage) return;
      if (!has_timestamp || !day_keys_.key(timestamp, day_)) return;
      record(claude.id, claude.tokens);
    } else {
      if (!has_timestamp || !day_keys_.key(timestamp, day_)) return;
      record({}, total);
    }
  }

  // One complete line without its line feed; false when it is not valid UTF-8.
  bool take_line(const char* begin, std::size_t length, const char* buffer_end, bool check_text) {
    if (length > 0 && begin[length - 1] == '\r') --length;
    if (length > kTokenMaxLine) return true;
    const std::string_view line(begin, length);
    if (check_text && !simdjson::validate_utf8(line.data(), line.size())) return false;
    if (has_needle(line)) count(line, static_cast<std::size_t>(buffer_end - begin));
    return true;
  }

  // Complete lines, each ending in a line feed. Returns the start of an invalid line that ended
  // the file, or nullptr.
  const char* take_block(const char* begin, std::size_t length, const char* buffer_end) {
    const char* const end = begin + length;
    if (simdjson::validate_utf8(begin, length)) {
      // Every line is valid text: look only at the lines that hold the needle.
      const char* pos = begin;
      while (pos < end) {
        const char* at = find_needle(pos, static_cast<std::size_t>(end - pos), needle_);
        if (at == nullptr) break;
        const void* before = ::memrchr(pos, '\n', static_cast<std::size_t>(at - pos));
        const char* line = before ? static_cast<const char*>(before) + 1 : pos;
        const char* lf =
            static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        take_line(line, static_cast<std::size_t>(lf - line), buffer_end, false);
        pos = lf + 1;
      }
      return nullptr;
    }
    // Some line is not valid text: go line by line, so the lines before it still count.
    const char* pos = begin;
    while (pos < end) {
      const char* lf =
          static_cast<const char*>(std::memchr(pos, '\n', static_cast<std::size_t>(end - pos)));
      if (!take_line(pos, static_cast<std::size_t>(lf - pos), buffer_end, true)) return pos;
      pos = lf + 1;
    }
    return nullptr;
  }

  TokenTool tool_;
  std::string_view needle_;
  DayKeys day_keys_;
  od::parser parser_{kTokenMaxLine};
  std::unique_ptr<char, FreeBuffer> buffer_;
  FileCounts* out_ = nullptr;
  bool to_tail_ = false;
  std::unordered_set<std::string, SetHash, std::equal_to<>> file_ids_;
  std::string day_;     // scratch for the current line's key
  std::string padded_;  // for lines handed in from outside
  std::uint64_t bytes_read_ = 0;
};

// A transcript the walk found, with what the folder listing's stat gave.
struct Found {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Every *.jsonl file below `root` last written at or after `window_start_ms`, in walk order:
// depth first, the most recently pushed folder next, entries in listing order.
std::vector<Found> walk(const std::string& root, std::int64_t window_start_ms) {
  std::vector<Found> found;
  // Folders already listed, by device and inode: a bind mount cannot loop the walk either.
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::string> stack{root};
  bool at_root = true;
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    // Links are followed only to reach the root itself.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at_root ? 0 : O_NOFOLLOW);
    at_root = false;
    const int dir_fd = ::open(folder.c_str(), flags);
    if (dir_fd < 0) continue;
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second) {
      ::close(dir_fd);
      continue;
    }
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
      ::close(dir_fd);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat lst {};
        if (::fstatat(dir_fd, entry->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(lst.st_mode)   ? DT_DIR
               : S_ISLNK(lst.st_mode) ? DT_LNK
               : S_ISREG(lst.st_mode) ? DT_REG
                                      : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        std::string child = folder;
        child += '/';
        child += name;
        stack.push_back(std::move(child));
        continue;
      }
      if (type != DT_REG && type != DT_LNK) continue;
      if (name.size() <= 6 || name.substr(name.size() - 6) != ".jsonl") continue;
      // A link counts only when it leads to a regular file; fifos and devices never do.
      struct stat fst {};
      if (::fstatat(dir_fd, entry->d_name, &fst, 0) != 0 || !S_ISREG(fst.st_mode)) continue;
      const std::int64_t written_ms =
          static_cast<std::int64_t>(fst.st_mtim.tv_sec) * 1000 + fst.st_mtim.tv_nsec / 1'000'000;
      if (written_ms < window_start_ms) continue;
      std::string path = folder;
      path += '/';
      path += name;
      found.push_back({std::move(path), fst.st_dev, fst.st_ino,
                       static_cast<std::uint64_t>(fst.st_size), mtime_ns(fst)});
    }
    ::closedir(dir);
  }
  return found;
}

// What a scan remembers of one file. Its size does not grow with the file: only with the
// days its lines fall on and the message ids they carry.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;  // the end of the file when it was last read
  std::int64_t mtime_ns = 0;
  std::int64_t read_at_ns = 0;  // the wall clock when it was last read
  std::uint64_t offset = 0;  // after the last complete line
  std::uint64_t print = 0;   // of the bytes at the start and just before `offset`
  bool read = false;         // false: unreadable, contributes nothing
  bool stopped = false;      // an invalid line ends the file at `offset`
  std::uint64_t seen_in = 0;  // the scan that last found it
  FileCounts counts;
};

constexpr std::size_t kPrintBytes = 4096;
// File times lag the wall clock by up to a clock tick (seconds on some file systems), so a file
// written this close to its last read may have changed since without a new size or time.
constexpr std::int64_t kRacyNs = 2'000'000'000;

bool unchanged_since_read(const FileState& s, dev_t dev, ino_t ino, std::uint64_t size,
                          std::int64_t mtime) {
  return s.read && s.dev == dev && s.ino == ino && s.size == size && s.mtime_ns == mtime &&
         mtime < s.read_at_ns - kRacyNs;
}

std::int64_t wall_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A hash of the first bytes of the file and those just before `offset`: an append leaves both
// alone, a rewrite nearly always changes one of them.
std::uint64_t fingerprint(int fd, std::uint64_t offset) {
  char buf[2 * kPrintBytes];
  const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(offset, kPrintBytes));
  const std::uint64_t back_from = offset - head;
  std::size_t got = 0;
  auto fill = [&](std::uint64_t at, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd, buf + got + done, n - done, static_cast<off_t>(at + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    got += done;
  };
  fill(0, head);
  if (back_from > 0) fill(back_from, head);
  return std::hash<std::string_view>{}(std::string_view(buf, got)) ^ (offset * 0x9e3779b97f4a7c15);
}

// Brings one file's state up to date: reads what was appended, or the whole file when it was
// replaced, shrank or changed before the offset.
void refresh_file(LineReader& reader, const std::string& path, FileState& s) {
  const std::int64_t now_ns = wall_ns();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    s.read = false;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    s.read = false;
    return;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (unchanged_since_read(s, st.st_dev, st.st_ino, size, mtime_ns(st))) {
    ::close(fd);
    return;
  }
  const bool same_file = s.read && s.dev == st.st_dev && s.ino == st.st_ino;
  const bool appended = same_file && size >= s.offset && fingerprint(fd, s.offset) == s.print;
  if (!appended) {
    s.counts.clear();
    s.offset = 0;
    s.stopped = false;
  }
  s.counts.drop_tail();
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtime_ns = mtime_ns(st);
  s.size = size;
  if (!s.stopped) {
    ::posix_fadvise(fd, static_cast<off_t>(s.offset), 0, POSIX_FADV_SEQUENTIAL);
    reader.begin(s.counts);
    const LineReader::End end = reader.read(fd, s.offset);
    s.offset = end.offset;
    s.stopped = end.stopped;
    if (!end.stopped) s.size = end.end;
  }
  s.print = fingerprint(fd, s.offset);
  s.read_at_ns = now_ns;
  s.read = true;
  ::close(fd);
}

// The files of one scan that need a read, shared with the helpers that read them. A helper
// that starts after every file is taken finds nothing and touches nothing else.
struct ReadBatch {
  struct File {
    TokenTool tool;
    const std::string* path;
    FileState* state;
    std::uint64_t bytes;  // likely to be read
  };
  std::string zones[2];  // of each tool's day keys
  std::vector<File> files;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes[2] = {0, 0};  // read, per tool
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;

  void work() {
    std::unique_ptr<LineReader> readers[2];
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size()) break;
      const File& f = files[i];
      const auto t = static_cast<std::size_t>(f.tool);
      try {
        if (!readers[t]) readers[t] = std::make_unique<LineReader>(f.tool, zones[t]);
        const std::uint64_t before = readers[t]->bytes_read();
        refresh_file(*readers[t], *f.path, *f.state);
        bytes[t] += readers[t]->bytes_read() - before;
      } catch (...) {
        // Out of memory: the file counts nothing this time and is read afresh next time.
        f.state->read = false;
        f.state->counts.clear();
      }
      std::lock_guard lock(mutex);
      if (++done == files.size()) all_done.notify_all();
    }
  }
};

// Reads a batch on this thread and on up to `workers - 1` helpers from `pool`.
void read_all(const std::shared_ptr<ReadBatch>& batch, asio::thread_pool* pool,
              unsigned workers) {
  if (batch->files.empty()) return;
  // Largest reads first, so that the last file to finish is a small one.
  std::stable_sort(batch->files.begin(), batch->files.end(),
                   [](const ReadBatch::File& a, const ReadBatch::File& b) {
                     return a.bytes > b.bytes;
                   });
  const std::size_t helpers =
      pool == nullptr ? 0
                      : std::min<std::size_t>(workers > 0 ? workers - 1 : 0,
                                              batch->files.size() - 1);
  for (std::size_t i = 0; i < helpers; ++i) asio::post(*pool, [batch] { batch->work(); });
  batch->work();
  std::unique_lock lock(batch->mutex);
  batch->all_done.wait(lock, [&] { return batch->done == batch->files.size(); });
}

}  // namespace

Result<void> emit_json_event(platform::EventSink& sink, std::string_view name,
                             const json::Json& value) {
  if (!valid_event_name(name)) {
    return err("the event name \"" +
               std::string(text::cut_scalars(text::decode_utf8_lossy(name), 40)) +
               "\" may hold only letters, digits, '-', '/', ':' and '_'");
  }
  sink.emit(name, json::write(value));
  return {};
}

struct TokenTally::Impl {
  Impl(TokenTool tool, const std::string& zone) : reader(tool, zone) {}

  LineReader reader;
  std::vector<std::unique_ptr<FileCounts>> parts;  // in the order they were handed in
  bool in_lines = false;  // the last part takes lines handed in one by one

  FileCounts& start_part() {
    parts.push_back(std::make_unique<FileCounts>());
    reader.begin(*parts.back());
    return *parts.back();
  }
};

TokenTally::TokenTally(TokenTool tool, std::string zone)
    : impl_(std::make_unique<Impl>(tool, zone)) {}

TokenTally::~TokenTally() = default;

void TokenTally::add_line(std::string_view line) {
  if (!impl_->in_lines) impl_->start_part();
  impl_->in_lines = true;
  impl_->reader.add_line(line);
}

void TokenTally::add_file(int fd) {
  impl_->start_part();
  impl_->in_lines = false;
  impl_->reader.read(fd, 0);
}

std::vector<DailyTokens> TokenTally::days() const {
  std::vector<const FileCounts*> parts;
  for (const auto& p : impl_->parts) parts.push_back(p.get());
  return combine(parts);
}

unsigned token_scan_workers() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

struct TokenScanner::Impl {
  Impl(TokenTool t, std::string z) : tool(t), zone(std::move(z)) {}

  TokenTool tool;
  std::string zone;
  std::unordered_map<std::string, FileState> files;
  std::uint64_t scans = 0;
  // The last result and the files it came from, for a scan that finds nothing changed.
  std::vector<const FileCounts*> last_order;
  std::vector<DailyTokens> last_days;
  Stats stats;
  // Within one scan: the files found, in walk order, and whether some dropped out.
  std::vector<Found> found;
  std::vector<FileState*> order;
  bool dropped = false;
  std::string zone_named;  // what `zone` named when the kept counts were read

  // Walks `root` and puts the files that need a read into `batch`.
  void prepare(const std::filesystem::path& root, std::int64_t now_ms, ReadBatch& batch) {
    // Kept day keys hold for one zone: the local one may change while the app runs.
    auto zone_now = timeutil::zone_name(zone);
    std::string named = zone_now ? *zone_now : std::string();
    if (named != zone_named) {
      files.clear();
      last_order.clear();
      last_days.clear();
      zone_named = std::move(named);
    }
    const std::int64_t window_start =
        now_ms < INT64_MIN + kTokenWindowMs ? INT64_MIN : now_ms - kTokenWindowMs;
    found = walk(root.string(), window_start);
    const std::uint64_t scan_no = ++scans;
    stats = {found.size(), 0, 0};
    batch.zones[static_cast<std::size_t>(tool)] = zone;
    order.clear();
    order.reserve(found.size());
    for (const Found& f : found) {
      FileState& s = files[f.path];
      s.seen_in = scan_no;
      order.push_back(&s);
      if (unchanged_since_read(s, f.dev, f.ino, f.size, f.mtime_ns)) continue;
      const bool same_file = s.read && s.dev == f.dev && s.ino == f.ino && f.size >= s.offset;
      batch.files.push_back({tool, &f.path, &s, f.size - (same_file ? s.offset : 0)});
      ++stats.files_read;
    }
    dropped = false;
    for (auto it = files.begin(); it != files.end();) {
      if (it->second.seen_in != scan_no) {
        it = files.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
  }

  // The day totals once the batch is read.
  std::vector<DailyTokens> finish(const ReadBatch& batch) {
    stats.bytes_read = batch.bytes[static_cast<std::size_t>(tool)];
    std::vector<const FileCounts*> counts;
    counts.reserve(order.size());
    for (const FileState* s : order) {
      if (s->read) counts.push_back(&s->counts);
    }
    // Nothing of the walk stays between scans.
    found = {};
    order = {};
    if (stats.files_read == 0 && !dropped && counts == last_order) return last_days;
    last_days = combine(counts);
    last_order = std::move(counts);
    return last_days;
  }
};

TokenScanner::TokenScanner(TokenTool tool, std::string zone)
    : impl_(std::make_unique<Impl>(tool, std::move(zone))) {}

TokenScanner::~TokenScanner() = default;

std::vector<DailyTokens> TokenScanner::scan(const std::filesystem::path& root,
                                            std::int64_t now_ms, asio::thread_pool* pool,
                                            unsigned workers) {
  auto batch = std::make_shared<ReadBatch>();
  impl_->prepare(root, now_ms, *batch);
  read_all(batch, pool, workers);
  return impl_->finish(*batch);
}

void TokenScanner::forget() {
  impl_->files.clear();
  impl_->last_order.clear();
  impl_->last_days.clear();
}

TokenScanner::Stats TokenScanner::last_scan() const { return impl_->stats; }

TokenUsage::TokenUsage(std::string zone)
    : claude_(TokenTool::claude, zone), codex_(TokenTool::codex, zone) {}

TokenUsage::~TokenUsage() = default;

std::array<std::vector<DailyTokens>, 2> TokenUsage::scan_days(
    const std::optional<std::filesystem::path>& home, std::int64_t now_ms,
    asio::thread_pool* pool) {
  std::lock_guard lock(mutex_);
  std::array<std::vector<DailyTokens>, 2> days;
  if (!home) {
    claude_.forget();
    codex_.forget();
    return days;
  }
  // Both tools' files in one batch, so that no worker waits between the two.
  auto batch = std::make_shared<ReadBatch>();
  claude_.impl_->prepare(token_root(TokenTool::claude, *home), now_ms, *batch);
  codex_.impl_->prepare(token_root(TokenTool::codex, *home), now_ms, *batch);
  read_all(batch, pool, pool == nullptr ? 1 : token_scan_workers());
  days[0] = claude_.impl_->finish(*batch);
  days[1] = codex_.impl_->finish(*batch);
  return days;
}

std::array<TokenScanner::Stats, 2> TokenUsage::last_scans() const {
  std::lock_guard lock(mutex_);
  return {claude_.last_scan(), codex_.last_scan()};
}

void TokenUsage::scan(const platform::Paths& paths, const platform::Clock& clock,
                      platform::EventSink& sink, asio::thread_pool* pool) {
  const auto days = scan_days(paths.home(), clock.unix_millis(), pool);
  for (const TokenTool tool : {TokenTool::claude, TokenTool::codex}) {
    (void)emit_json_event(sink, token_event_name(tool),
                          daily_tokens_json(days[static_cast<std::size_t>(tool)]));
  }
}

std::filesystem::path token_root(TokenTool tool, const std::filesystem::path& home) {
  return home / row(tool).folder;
}

std::string_view token_event_name(TokenTool tool) { return row(tool).event; }

std::vector<DailyTokens> tally_token_usage(TokenTool tool, const std::filesystem::path& home,
                                           std::int64_t now_ms, std::string_view zone) {
  return TokenScanner(tool, std::string(zone)).scan(token_root(tool, home), now_ms);
}

json::Json daily_tokens_json(const std::vector<DailyTokens>& days) {
  json::Json out = json::Json::array();
  for (const auto& d : days) out.push_back({{"date", d.date}, {"tokens", d.tokens}});
  return out;
}

void scan_token_usage(const platform::Paths& paths, const platform::Clock& clock,
                      platform::EventSink& sink, std::string_view zone) {
  TokenUsage(std::string(zone)).scan(paths, clock, sink);
}

}  // namespace aviary::engine
