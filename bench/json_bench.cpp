// The writer and the strict reader run on every snapshot and every cache file.
#include <benchmark/benchmark.h>

#include "util/json_read.h"
#include "util/json_write.h"

namespace {

using aviary::json::Json;

Json snapshot_like() {
  Json providers = Json::array();
  for (int i = 0; i < 14; ++i) {
    Json windows = Json::array();
    for (int w = 0; w < 4; ++w) {
      windows.push_back({{"id", "src" + std::to_string(i) + ":w" + std::to_string(w)},
                         {"kind", "s"},
                         {"leftPct", 37 + w},
                         {"resetsAt", 1767225600000.0 + w * 3.6e6},
                         {"mins", 300},
                         {"group", nullptr},
                         {"groupId", "main"}});
    }
    providers.push_back({{"id", "p" + std::to_string(i)},
                         {"name", "source"},
                         {"state", "ok"},
                         {"ageS", 12},
                         {"reading", {{"windows", windows}, {"balances", Json::array()}}}});
  }
  return {{"at", 1767225600123LL}, {"providers", providers}, {"demo", false}};
}

void BM_WriteSnapshot(benchmark::State& state) {
  Json doc = snapshot_like();
  for (auto _ : state) benchmark::DoNotOptimize(aviary::json::write(doc));
}
BENCHMARK(BM_WriteSnapshot);

void BM_ParseStrictSnapshot(benchmark::State& state) {
  std::string text = aviary::json::write(snapshot_like());
  for (auto _ : state) benchmark::DoNotOptimize(aviary::json::parse_strict(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrictSnapshot);

}  // namespace
