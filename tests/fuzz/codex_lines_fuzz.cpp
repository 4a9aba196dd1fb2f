// The Codex app server's output on arbitrary bytes, one line per "\n", read by the real exchange
// over a scripted child: it never crashes, an error is one of the reader's texts, and the rate
// limits it hands over always convert into a reading. First byte: bit 0 asks for the account.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "engine/gauges.h"
#include "fuzz_support.h"
#include "platform/fake/fake_process.h"
#include "providers/codex_app_server.h"
#include "util/json_read.h"

using namespace aviary;
using fuzz::check;

namespace {

bool reader_text(const std::string& e) {
  return e == providers::kCodexClosed || e == providers::kCodexTimedOut ||
         e.rfind("codex: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader looks for the program before it starts it; the scripted child stands in for it.
  const auto bin = fuzz::scratch_home() / ".local" / "bin";
  std::filesystem::create_directories(bin);
  fuzz::write_file(bin / "codex", "#!/bin/sh\n");
  ::chmod((bin / "codex").c_str(), 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  platform::FakeProcesses processes;
  platform::FakeProcesses::ChildScript script;
  std::size_t from = 0;
  while (from <= bytes.size()) {
    const auto end = bytes.find('\n', from);
    script.lines.emplace_back(bytes.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  processes.on_spawn("codex", std::move(script));

  providers::CodexReadOptions options;
  options.processes = &processes;
  options.account_check = (data[0] & 1) != 0;
  asio::io_context io;
  std::optional<Result<providers::CodexAnswer>> answer;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        answer.emplace(co_await providers::fetch_codex_usage(options));
      },
      [](std::exception_ptr e) { check(e == nullptr); });
  io.run();
  check(answer.has_value());
  if (!*answer) {
    check(reader_text(answer->error()));
    return 0;
  }
  const json::Json& limits = (**answer).rate_limits;
  if (limits.is_object()) {
    // What the engine stores goes back through the writer and the reader before the conversion.
    auto stored = json::parse(json::write(limits));
    check(stored.ok());
    (void)engine::payload_to_gauges("x", 1'767'200'000'000.0, *stored);
  }
  return 0;
}
