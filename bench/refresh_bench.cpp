// The refresh engine: one cycle with instant readers, and the process's CPU time while the engine
// waits between cycles of its 60-second loop.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/engine_state.h"
#include "engine/refresh.h"
#include "engine/triggers.h"
#include "platform/clock.h"
#include "platform/fake/fake_paths.h"
#include "runtime/runtime.h"

namespace {

namespace engine = aviary::engine;
namespace rt = aviary::rt;
using aviary::json::Json;

// Counts snapshots and keeps only the last payload's size.
class CountingSink final : public aviary::platform::EventSink {
 public:
  void emit(std::string_view, std::string payload) override {
    bytes = payload.size();
    ++count;
  }
  void emit_to(std::string_view, std::string_view, std::string) override {}
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> bytes{0};
};

double process_cpu_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(use.ru_utime) + secs(use.ru_stime);
}

struct Bench {
  Bench()
      : folder(std::filesystem::temp_directory_path() /
               ("aviary-refresh-bench-" + std::to_string(::getpid()))),
        paths(folder),
        runtime(4, 2),
        eng{runtime, aviary::platform::system_clock(), paths, sink, state} {
    std::filesystem::create_directories(*paths.data_dir());
    for (std::size_t s = 0; s < engine::kSourceCount; ++s) {
      eng.readers[s] = [](engine::Engine&,
                          engine::ReadRequest req) -> asio::awaitable<aviary::Result<Json>> {
        co_return Json{{"source", req.source}, {"left", 42}, {"resetsAt", 1767225600}};
      };
    }
  }
  ~Bench() {
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  void cycle() {
    std::promise<void> done;
    rt::spawn_detached(runtime.executor(),
                       [](engine::Engine& e, std::promise<void>& p) -> asio::awaitable<void> {
                         co_await engine::refresh_all(e);
                         p.set_value();
                       }(eng, done));
    done.get_future().wait();
  }

  std::filesystem::path folder;
  aviary::platform::FakePaths paths;
  CountingSink sink;
  engine::EngineState state;
  rt::Runtime runtime;
  engine::Engine eng;
};

// One cycle from the gate to the emitted snapshot: the two direct reads and the eleven slot
// reads (all forced, so every one is started and waited for), the Claude Code step, the caches,
// the poll line, the cards and the snapshot. The Claude Code read itself is detached by design
// and not part of a cycle.
void BM_RefreshCycle(benchmark::State& st) {
  Bench b;
  b.cycle();  // first cycle: detection, the first Claude read and its own follow-up
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double cpu_before = process_cpu_seconds();
  for (auto _ : st) {
    for (auto& slot : b.state.slots) slot.lock().slot.force = true;
    b.cycle();
  }
  // All threads of the process: runtime workers and the blocking pool (cache writes) included.
  st.counters["process_cpu_us"] = benchmark::Counter((process_cpu_seconds() - cpu_before) * 1e6 /
                                                     static_cast<double>(st.iterations()));
  st.counters["snapshot_bytes"] = static_cast<double>(b.sink.bytes.load());
}
BENCHMARK(BM_RefreshCycle)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The engine's loop left alone: process CPU over AVIARY_IDLE_SECONDS (default 120) of wall
// time, after a first cycle. The loop's own cycles (at 60 s and 120 s) are counted apart.
void BM_IdleBetweenCycles(benchmark::State& st) {
  const char* env = std::getenv("AVIARY_IDLE_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 120;
  Bench b;
  b.cycle();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  engine::start_refresh_loop(b.eng);
  for (auto _ : st) {
    const std::size_t before_snapshots = b.sink.count;
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    st.counters["cpu_ms"] = (process_cpu_seconds() - before) * 1000.0;
    st.counters["loop_cycles"] = static_cast<double>(b.sink.count - before_snapshots);
  }
}
BENCHMARK(BM_IdleBetweenCycles)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
