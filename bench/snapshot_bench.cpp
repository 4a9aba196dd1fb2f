// The end of every refresh cycle: fourteen cards built and written with the snapshot.
#include <benchmark/benchmark.h>

#include "engine/cards.h"
#include "engine/gauges.h"

namespace {

using aviary::json::Json;
namespace engine = aviary::engine;

constexpr std::int64_t kNow = 1767225600123;

engine::Reading sample_reading(std::size_t source) {
  engine::Reading r;
  const std::string prefix = std::string(engine::SOURCES[source].code) + ":";
  r.plan = "Pro";
  for (int w = 0; w < 3; ++w) {
    engine::UsageWindow win;
    win.resets_at = static_cast<double>(kNow) + 3.6e6 * (w + 1);
    win.mins = w == 0 ? 300.0 : 10080.0;
    win.id = prefix + (w == 0 ? "5h" : "w" + std::to_string(w));
    win.group_id = prefix + "main";
    if (w == 2) win.group = "Opus";
    win.left_pct = 37 + static_cast<std::uint32_t>(w);
    win.kind = w == 0 ? engine::WindowKind::s : engine::WindowKind::w;
    engine::push_window_unless_reset(r.windows, static_cast<double>(kNow), std::move(win));
  }
  r.balances.push_back({prefix + "credits", std::nullopt, "credits", 1234.5});
  r.balances.push_back({prefix + "usd", "USD", "money", 17.25});
  r.spend.push_back({prefix + "month", "USD", 3.75, engine::WindowKind::mo});
  r.renews_at = static_cast<double>(kNow) + 8.64e8;
  r.detail = {"rate_limit_reached"};
  return r;
}

// Stands in for a keyed provider's conversion.
std::optional<engine::Reading> keyed_builder(const Json&, double) {
  return sample_reading(engine::kOpenRouter);
}

Json sample_answer(int i) {
  return {{"ageSeconds", 12 + i},
          {"fiveHour", {{"used_percentage", 42.5}, {"resets_at", 1767240000}}},
          {"sevenDay", {{"used_percentage", 12}, {"resets_at", "2026-01-05T10:00:00Z"}}},
          {"plan", "Pro"}};
}

struct Inputs {
  engine::CardInputs inputs{};
  engine::CardOverrides overrides{};
  engine::InstalledFlags installed{};
  Json settings = {{"providers", {{"kiro", "show"}, {"jetbrains", "hide"}}}};
  std::vector<engine::Reading> readings;

  Inputs() {
    for (std::size_t i = 0; i < engine::kSourceCount; ++i) {
      inputs[i].value = sample_answer(static_cast<int>(i));
      installed[i] = true;
      readings.push_back(sample_reading(i));
    }
    inputs[engine::kGrok].error = "grok: not signed in";
    for (std::size_t i = engine::kOpenRouter; i <= engine::kAnthropic; ++i) {
      engine::register_reading_builder(engine::SOURCES[i].code, keyed_builder);
    }
  }
};

engine::Snapshot make_snapshot(const Inputs& in) {
  engine::Snapshot s;
  s.at = kNow;
  s.providers =
      engine::build_source_cards(kNow, in.inputs, in.overrides, in.installed, in.settings);
  // The built-in conversions are not part of this measurement; give every card a reading.
  for (std::size_t i = 0; i < s.providers.size(); ++i) {
    if (!s.providers[i].reading) s.providers[i].reading = in.readings[i];
  }
  s.antigravity = in.inputs[engine::kAntigravity].value;
  s.antigravity_age = 5;
  s.codex = in.inputs[engine::kCodex].value;
  s.codex_age = 7;
  s.claude = in.inputs[engine::kClaude].value;
  s.manus = in.inputs[engine::kManus].value;
  s.grok = in.inputs[engine::kGrok].value;
  s.grok_error = in.inputs[engine::kGrok].error;
  for (int a = 0; a < 5; ++a) {
    s.accounts.push_back({"acct-" + std::to_string(a), a % 2 ? "codex" : "claude",
                          "user" + std::to_string(a) + "@example.org", "Max", sample_answer(a),
                          std::nullopt, 30 + a});
  }
  s.account_default = Json("acct-0");
  return s;
}

void BM_BuildAndWriteSnapshot(benchmark::State& state) {
  const Inputs in;
  std::size_t bytes = 0;
  for (auto _ : state) {
    engine::Snapshot s = make_snapshot(in);
    std::string text = engine::write_snapshot_json(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndWriteSnapshot)->Unit(benchmark::kMicrosecond);

void BM_WriteSnapshot(benchmark::State& state) {
  const Inputs in;
  const engine::Snapshot s = make_snapshot(in);
  for (auto _ : state) benchmark::DoNotOptimize(engine::write_snapshot_json(s));
}
BENCHMARK(BM_WriteSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
