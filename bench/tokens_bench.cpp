// The token-usage scanner over generated transcript trees, against `cat` over the same files
// (warm page cache): fresh scans on one thread and in parallel, kept scans after appends and
// with nothing changed, the peak RSS of a scan in a fresh process and what the kept state costs.
//
//   tokens_bench [benchmark flags]            corpora under $AVIARY_BENCH_DIR (default /tmp)
//   tokens_bench --scan-only <home>           a parallel scan of both tools, then a kept rescan;
//                                             prints the sum of the day totals and the peak RSS
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <asio/thread_pool.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tokens.h"
#include "util/time.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace engine = aviary::engine;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Words of code and prose, written as the JSON-escaped text that transcripts hold.
const char* const kWords[] = {
    "the",   "return",   "const",   "auto",     "std::string", "if",       "(x",
    "==",    "nullptr)", "{",       "}",        "\\n",         "\\n  ",    "\\\"path\\\"",
    "for",   "int",      "value",   "error",    "result",      "file",     "read",
    "write", "test",     "main",    "src/",     "include",     "#include", "<vector>",
    "class", "struct",   "public:", "private:", "//",          "note",     "we",
    "need",  "to",       "check",   "this",     "line",        "\\t",      "0x1f",
    "42",    "true",     "false",   "null",     "token",       "cache",
};

class Text {
 public:
  explicit Text(std::uint32_t seed) : rng_(seed) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    while (blob_.size() < 4 * kMiB) {
      blob_ += kWords[pick(rng_)];
      blob_ += ' ';
    }
  }

  // About `n` bytes of escaped text; never ends inside an escape.
  std::string_view take(std::size_t n) {
    std::uniform_int_distribution<std::size_t> at(0, blob_.size() - n - 8);
    std::size_t start = at(rng_);
    while (blob_[start] != ' ') ++start;
    std::size_t end = start + n;
    while (blob_[end] != ' ') ++end;
    return std::string_view(blob_).substr(start + 1, end - start - 1);
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::string blob_;
};

std::string hex_id(std::mt19937& rng, int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += kHex[rng() % 16];
  return s;
}

std::string uuid(std::mt19937& rng) {
  return hex_id(rng, 8) + "-" + hex_id(rng, 4) + "-" + hex_id(rng, 4) + "-" + hex_id(rng, 4) + "-" +
         hex_id(rng, 12);
}

std::string stamp(std::int64_t ms) { return aviary::timeutil::format_rfc3339_utc(ms); }

// Sizes of real sessions: many small, some very large.
std::uint64_t session_size(std::mt19937& rng) {
  static constexpr std::uint64_t kSizes[] = {64 << 10, 256 << 10, 1 << 20, 1 << 20,
                                             4 << 20,  4 << 20,   16 << 20};
  return kSizes[rng() % std::size(kSizes)];
}

struct Corpus {
  fs::path home;
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
};

// One Claude Code session: turns of a prompt, streamed answer blocks sharing a message id
// (each with the usage), tool calls and their large results.
void write_claude_session(std::ostream& out, Text& text, std::uint64_t target, std::int64_t& ms) {
  auto& rng = text.rng();
  const std::string session = uuid(rng);
  const std::string head = R"({"parentUuid":")" + uuid(rng) +
                           R"(","isSidechain":false,"userType":"external",)"
                           R"("cwd":"/home/dev/src/project","sessionId":")" +
                           session + R"(","version":"1.0.51","gitBranch":"main",)";
  std::uint64_t written = 0;
  std::string line;
  auto emit = [&](const std::string& body) {
    line = head;
    line += body;
    line += R"(,"uuid":")" + uuid(rng) + R"(","timestamp":")" + stamp(ms) + "\"}\n";
    out << line;
    written += line.size();
    ms += 1000 + rng() % 20000;
  };
  while (written < target) {
    emit(R"("type":"user","message":{"role":"user","content":")" +
         std::string(text.take(100 + rng() % 600)) + "\"}");
    const int blocks = 1 + static_cast<int>(rng() % 3);
    for (int call = 0; call < blocks; ++call) {
      const std::string id = "msg_01" + hex_id(rng, 22);
      const std::string usage = R"("usage":{"input_tokens":)" + std::to_string(rng() % 50) +
                                R"(,"cache_creation_input_tokens":)" +
                                std::to_string(rng() % 5000) + R"(,"cache_read_input_tokens":)" +
                                std::to_string(rng() % 90000) + R"(,"output_tokens":)" +
                                std::to_string(rng() % 900) + R"(,"service_tier":"standard"})";
      const std::string msg = R"("message":{"id":")" + id +
                              R"(","type":"message","role":"assistant","model":"model-large-1",)";
      emit(msg + R"("content":[{"type":"text","text":")" +
           std::string(text.take(200 + rng() % 1500)) + R"("}],"stop_reason":null,)" + usage +
           R"(},"requestId":"req_011C)" + hex_id(rng, 20) + R"(","type":"assistant")");
      const std::string tool = "toolu_01" + hex_id(rng, 22);
      emit(msg + R"("content":[{"type":"tool_use","id":")" + tool +
           R"(","name":"Edit","input":{"file_path":"/home/dev/src/project/src/main.cpp",)"
           R"("old_string":")" +
           std::string(text.take(100 + rng() % 2000)) + R"(","new_string":")" +
           std::string(text.take(100 + rng() % 2000)) + R"("}}],"stop_reason":"tool_use",)" +
           usage + R"(},"requestId":"req_011C)" + hex_id(rng, 20) + R"(","type":"assistant")");
      // Tool results carry whole files, and again in toolUseResult.
      const std::string result(text.take(1000 + rng() % 12000));
      emit(R"("type":"user","message":{"role":"user","content":[{"tool_use_id":")" + tool +
           R"(","type":"tool_result","content":")" + result +
           R"("}]},"toolUseResult":{"stdout":")" + result +
           R"(","stderr":"","interrupted":false})");
    }
  }
}

// One Codex rollout: the session header, response items, tool output and one token_count
// event per turn.
void write_codex_session(std::ostream& out, Text& text, std::uint64_t target, std::int64_t& ms) {
  auto& rng = text.rng();
  std::uint64_t written = 0;
  std::string line;
  auto emit = [&](const std::string& type, const std::string& payload) {
    line = R"({"timestamp":")" + stamp(ms) + R"(","type":")" + type + R"(","payload":)" + payload +
           "}\n";
    out << line;
    written += line.size();
    ms += 500 + rng() % 15000;
  };
  emit("session_meta", R"({"id":")" + uuid(rng) +
                           R"(","cwd":"/home/dev/src/project",)"
                           R"("originator":"cli","cli_version":"0.20.0","instructions":")" +
                           std::string(text.take(8000)) + "\"}");
  std::uint64_t total = 0;
  while (written < target) {
    emit("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text",)"
                          R"("text":")" +
                              std::string(text.take(100 + rng() % 800)) + "\"}]}");
    const int calls = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < calls; ++c) {
      const std::string call = "call_" + hex_id(rng, 24);
      emit("response_item", R"({"type":"reasoning","summary":[],"encrypted_content":")" +
                                hex_id(rng, 1500 + static_cast<int>(rng() % 3000)) + "\"}");
      emit("response_item",
           R"({"type":"function_call","name":"shell","arguments":)"
           R"("{\"command\":[\"bash\",\"-lc\",\"rg -n value src\"]}","call_id":")" +
               call + "\"}");
      emit("response_item", R"({"type":"function_call_output","call_id":")" + call +
                                R"(","output":"{\"output\":\")" +
                                std::string(text.take(500 + rng() % 10000)) +
                                R"(\",\"metadata\":{\"exit_code\":0}}"})");
    }
    emit("event_msg", R"({"type":"agent_message","message":")" +
                          std::string(text.take(100 + rng() % 1200)) + "\"}");
    const std::uint64_t last = 2000 + rng() % 30000;
    total += last;
    emit("event_msg",
         R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
             std::to_string(total) +
             R"(,"cached_input_tokens":0,"output_tokens":0,)"
             R"("reasoning_output_tokens":0,"total_tokens":)" +
             std::to_string(total) + R"(},"last_token_usage":{"input_tokens":)" +
             std::to_string(last) +
             R"(,"cached_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,)"
             R"("total_tokens":)" +
             std::to_string(last) +
             R"(},"model_context_window":272000},"rate_limits":{"primary":{"used_percent":12.0,)"
             R"("window_minutes":300,"resets_in_seconds":1234},"secondary":{"used_percent":3.0,)"
             R"("window_minutes":10080,"resets_in_seconds":400000}}})");
  }
}

// Six parts Claude Code to four parts Codex, spread over projects and dated folders. Kept on
// disk between runs; a stamp file tells a finished tree.
Corpus make_corpus(std::uint64_t target) {
  const char* base = std::getenv("AVIARY_BENCH_DIR");
  Corpus corpus;
  corpus.home =
      fs::path(base ? base : "/tmp") / ("aviary-tokens-" + std::to_string(target / kMiB) + "m");
  const fs::path done = corpus.home / "complete";
  if (!fs::exists(done)) {
    fs::remove_all(corpus.home);
    Text text(static_cast<std::uint32_t>(target / kMiB));
    std::int64_t ms = aviary::timeutil::unix_millis() - 7 * 86'400'000LL;
    std::uint64_t written = 0;
    for (int n = 0; written < target; ++n) {
      const bool claude = n % 10 < 6;
      const fs::path dir =
          claude
              ? corpus.home / ".claude/projects" / ("-home-dev-src-project" + std::to_string(n % 7))
              : corpus.home / ".codex/sessions/2025/07" / std::to_string(10 + n % 9);
      fs::create_directories(dir);
      const fs::path file = dir / ((claude ? "" : "rollout-") + uuid(text.rng()) + ".jsonl");
      std::ofstream out(file, std::ios::binary);
      const std::uint64_t size = std::min(session_size(text.rng()), target - written + 4096);
      if (claude) {
        write_claude_session(out, text, size, ms);
      } else {
        write_codex_session(out, text, size, ms);
      }
      out.close();
      written += fs::file_size(file);
    }
    std::ofstream(done) << written;
  }
  for (const auto& e : fs::recursive_directory_iterator(corpus.home)) {
    if (e.is_regular_file() && e.path().extension() == ".jsonl") {
      corpus.files.push_back(e.path().string());
      corpus.bytes += e.file_size();
    }
  }
  return corpus;
}

const Corpus& corpus(std::uint64_t mib) {
  static std::map<std::uint64_t, Corpus> made;
  auto it = made.find(mib);
  if (it == made.end()) it = made.emplace(mib, make_corpus(mib * kMiB)).first;
  return it->second;
}

// Runs a program with stdout to `out` and waits; returns its wall time in seconds. (wait4's
// peak RSS is no use here: posix_spawn's child shares this process's memory until its exec,
// so the figure is this process's.)
double run_child(const std::vector<std::string>& args, const char* out = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "could not run %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

std::string self_path;

constexpr engine::TokenTool kBothTools[] = {engine::TokenTool::claude, engine::TokenTool::codex};

// The blocking pool of the app: 4 threads.
asio::thread_pool& pool() {
  static asio::thread_pool p(4);
  return p;
}

std::uint64_t sum_of(const std::vector<engine::DailyTokens>& days) {
  std::uint64_t sum = 0;
  for (const auto& d : days) sum += d.tokens;
  return sum;
}

// Both tools' scanners, kept from scan to scan as the app keeps them.
struct KeptScans {
  engine::TokenUsage usage;

  std::uint64_t scan(const fs::path& home, bool parallel) {
    const auto days =
        usage.scan_days(home, aviary::timeutil::unix_millis(), parallel ? &pool() : nullptr);
    return sum_of(days[0]) + sum_of(days[1]);
  }
  std::uint64_t bytes_read() const {
    const auto stats = usage.last_scans();
    return stats[0].bytes_read + stats[1].bytes_read;
  }
};

// A fresh scan of both tools, as the first scan after start-up.
std::uint64_t fresh_scan(const fs::path& home, bool parallel) {
  return KeptScans{}.scan(home, parallel);
}

void BM_ScanTokens(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fresh_scan(c.home, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
}

void BM_ScanTokensParallel(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fresh_scan(c.home, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["workers"] = engine::token_scan_workers();
}

void BM_Cat(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
  std::vector<std::string> args{"cat"};
  args.insert(args.end(), c.files.begin(), c.files.end());
  for (auto _ : state) state.SetIterationTime(run_child(args));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

// A kept rescan when nothing was written since the last scan.
void BM_RescanUnchanged(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
  KeptScans kept;
  kept.scan(c.home, true);
  for (auto _ : state) benchmark::DoNotOptimize(kept.scan(c.home, true));
  state.counters["bytes_read"] = static_cast<double>(kept.bytes_read());
}

// A kept rescan after 10 MiB were appended to the ten largest sessions (1 MiB each, whole
// turns of new lines). Between iterations the files are cut back and scanned, untimed.
void BM_RescanAfterAppends(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
  std::vector<std::pair<std::uint64_t, std::string>> by_size;
  for (const auto& f : c.files) by_size.emplace_back(fs::file_size(f), f);
  std::sort(by_size.rbegin(), by_size.rend());
  by_size.resize(std::min<std::size_t>(by_size.size(), 10));
  Text text(7);
  std::vector<std::string> appends;
  std::uint64_t appended = 0;
  for (const auto& [size, path] : by_size) {
    std::ostringstream out;
    std::int64_t ms = aviary::timeutil::unix_millis();
    if (path.find("/.claude/") != std::string::npos) {
      write_claude_session(out, text, kMiB, ms);
    } else {
      write_codex_session(out, text, kMiB, ms);
    }
    appends.push_back(out.str());
    appended += appends.back().size();
  }
  KeptScans kept;
  kept.scan(c.home, true);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < by_size.size(); ++i) {
      std::ofstream(by_size[i].second, std::ios::binary | std::ios::app) << appends[i];
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(kept.scan(c.home, true));
    state.PauseTiming();
    state.counters["bytes_read"] = static_cast<double>(kept.bytes_read());
    for (const auto& [size, path] : by_size) fs::resize_file(path, size);
    kept.scan(c.home, true);
    state.ResumeTiming();
  }
  state.counters["appended"] = static_cast<double>(appended);
}

// One parallel scan and a kept rescan in a fresh process: its whole peak RSS (VmHWM, which
// it prints itself), libraries included.
void BM_ScanPeakRss(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<std::uint64_t>(state.range(0)));
  const std::string out = (fs::temp_directory_path() / "aviary-tokens-rss.txt").string();
  long rss = 0;
  for (auto _ : state) {
    state.SetIterationTime(run_child({self_path, "--scan-only", c.home.string()}, out.c_str()));
    unsigned long long sum = 0;
    long peak_kb = 0;
    std::ifstream(out) >> sum >> peak_kb;
    rss = std::max(rss, peak_kb);
  }
  fs::remove(out);
  state.counters["peak_rss_MiB"] = static_cast<double>(rss) / 1024.0;
}

// What kept scanners hold per thousand files, on the heap: a tree of `n` small sessions per
// tool (Codex: three lines on one day; Claude Code: three lines on one day, two with ids).
void BM_KeptStatePerThousandFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const char* base = std::getenv("AVIARY_BENCH_DIR");
  const fs::path home = fs::path(base ? base : "/tmp") / "aviary-tokens-state";
  fs::remove_all(home);
  std::mt19937 rng(3);
  const std::string day = stamp(aviary::timeutil::unix_millis());
  for (int i = 0; i < n; ++i) {
    const fs::path claude = home / ".claude/projects" / ("-home-dev-p" + std::to_string(i % 20));
    const fs::path codex = home / ".codex/sessions/2025/07" / std::to_string(10 + i % 9);
    fs::create_directories(claude);
    fs::create_directories(codex);
    std::ofstream a(claude / (uuid(rng) + ".jsonl"));
    for (int k = 0; k < 3; ++k) {
      a << R"({"message":{)" << (k < 2 ? R"("id":"msg_01)" + hex_id(rng, 22) + R"(",)" : "")
        << R"("usage":{"input_tokens":5,"output_tokens":7}},"timestamp":")" << day << "\"}\n";
    }
    std::ofstream b(codex / ("rollout-" + uuid(rng) + ".jsonl"));
    for (int k = 0; k < 3; ++k) {
      b << R"({"timestamp":")" << day
        << R"(","type":"event_msg","payload":{"type":"token_count","info":)"
           R"({"last_token_usage":{"total_tokens":12}}}})"
        << "\n";
    }
  }
  double per_tool[2] = {0, 0};
  for (auto _ : state) {
    for (const auto tool : kBothTools) {
      const std::size_t before = mallinfo2().uordblks;
      auto* scanner = new engine::TokenScanner(tool);
      // On this thread: mallinfo2 sees only the main arena.
      benchmark::DoNotOptimize(
          scanner->scan(engine::token_root(tool, home), aviary::timeutil::unix_millis()));
      const std::size_t after = mallinfo2().uordblks;
      per_tool[static_cast<std::size_t>(tool)] =
          (static_cast<double>(after) - static_cast<double>(before)) * 1000.0 / n;
      delete scanner;
    }
  }
  fs::remove_all(home);
  state.counters["claude_bytes_per_1000"] = per_tool[0];
  state.counters["codex_bytes_per_1000"] = per_tool[1];
}

BENCHMARK(BM_Cat)->Arg(10)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ScanTokens)->Arg(10)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanTokensParallel)
    ->Arg(10)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RescanUnchanged)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RescanAfterAppends)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanPeakRss)
    ->Arg(10)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_KeptStatePerThousandFiles)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--scan-only") == 0) {
    KeptScans kept;
    kept.scan(argv[2], true);
    const std::uint64_t sum = kept.scan(argv[2], true);
    long peak_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::atol(line.c_str() + 6);
    }
    std::printf("%llu %ld\n", static_cast<unsigned long long>(sum), peak_kb);
    return 0;
  }
  self_path = fs::canonical("/proc/self/exe").string();
  // Generate both corpora and warm the page cache before anything is timed.
  for (const std::uint64_t mib : {10u, 1024u}) {
    const Corpus& c = corpus(mib);
    std::vector<std::string> args{"cat"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    run_child(args);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
