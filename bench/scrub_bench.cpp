// The scrubber runs over every error text before it reaches a card, the poll log or a report; a
// tool may hand back a megabyte of it (the Codex app server passes its error message on whole).
#include <benchmark/benchmark.h>

#include <string>

#include "errreport/scrub.h"

namespace {

using aviary::errreport::ScrubInputs;

ScrubInputs inputs(bool mask_numbers) {
  ScrubInputs in;
  in.stored_values = {"ntfy-topic-quill-42"};
  in.home = "/home/wren";
  in.user_name = "wren";
  in.mask_numbers = mask_numbers;
  return in;
}

// What a chatty tool writes: log lines with paths, addresses, tokens, numbers and some non-ASCII.
std::string mixed_text(std::size_t bytes) {
  const std::string lines[] = {
      "2026-12-31T02:15:34Z ERROR codex_core::client: request failed status 429 after 3 tries\n",
      "  at /home/wren/.local/share/codex/bin/codex-app-server (retry 2 of 5, 12.5 % budget)\n",
      "GET https://api.example.com/v1/usage?token=abc123def456&limit=31 -> HTTP 500\n",
      "Authorization: Bearer sk-live-0123456789abcdefABCDEF0123 was refused for wren@example.org\n",
      "session 7fba09f7-1093-4f16-b9fc-51e5c3fdb7aa hash 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b\n",
      "Grüße aus Köln: das Kontingent ist zu 87,5 % aufgebraucht — naechster Versuch in 30 s\n",
      "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U\n",
  };
  std::string out;
  out.reserve(bytes + 128);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += lines[i % std::size(lines)];
  out.resize(bytes);
  return out;
}

// The shapes that make a careless pattern rescan the rest of the text from every position.
std::string shape(int which, std::size_t bytes) {
  std::string unit;
  switch (which) {
    case 0: unit = "a"; break;          // one endless word
    case 1: unit = "a."; break;         // a word boundary at every second byte
    case 2: unit = "1"; break;          // one endless number
    case 3: unit = "1."; break;         // a dotted number without end
    case 4: unit = "a@"; break;         // at signs without a domain
    case 5: unit = "/home/"; break;     // home folders without a user
    case 6: unit = "http://"; break;    // schemes without a host
    case 7: unit = "\xC3\xA9"; break;   // two-byte characters only
    default: unit = "ab-"; break;       // hyphens, as in ids and tokens
  }
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  out.resize(bytes);
  return out;
}

const char* shape_name(int which) {
  static const char* names[] = {"aaaa", "a.a.", "1111", "1.1.", "a@a@", "/home/",
                                "http://", "e-acute", "ab-ab-"};
  return names[which];
}

void BM_ScrubMixedText(benchmark::State& state) {
  const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)));
  const ScrubInputs in = inputs(state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(aviary::errreport::scrub_cli_text(text, in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 1 MiB, as a CLI error (numbers kept) and as a report (numbers masked).
BENCHMARK(BM_ScrubMixedText)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({64 << 10, 0})
    ->Unit(benchmark::kMillisecond);

void BM_ScrubShape(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string text = shape(which, static_cast<std::size_t>(state.range(1)));
  const ScrubInputs in = inputs(true);
  state.SetLabel(shape_name(which));
  for (auto _ : state) benchmark::DoNotOptimize(aviary::errreport::scrub_cli_text(text, in));
}
BENCHMARK(BM_ScrubShape)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {64 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
