#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "engine/refresh.h"
#include "platform/process.h"
#include "providers/copilot.h"
#include "providers/keystore.h"
#include "util/json_write.h"
#include "util/result.h"

// The fetch dispatcher: which reader reads a source, by source number, and how the local tool
// readers, the detection pass and the presence checks plug into the refresh engine.
namespace aviary::providers {

using KeySourceFetch = std::function<asio::awaitable<Result<json::Json>>(
    std::size_t s, std::string key, std::filesystem::path data_dir, std::int64_t now_ms)>;

struct LocalReaderOptions {
  platform::Processes* processes = nullptr;  // null: the system's
  Keystore* keystore = nullptr;              // null: app_keystore()
  GithubApp github;                          // the app route of Copilot
  std::atomic<bool>* grok_first_start = nullptr;  // null: the process-wide flag
  KeySourceFetch key_source;                      // Manus and the keyed rows; empty: fetch_key_source
  std::filesystem::path proc_root = "/proc";
};

// One read of source `request.source`: its answer or an error text ("no reader" for the sources
// that the cycle reads itself).
asio::awaitable<Result<json::Json>> fetch_source_usage(engine::Engine& engine,
                                                       engine::ReadRequest request,
                                                       const LocalReaderOptions& options);

// Whether source s (0 or 4 to 13) can be read this cycle, with its stored key. Blocking.
engine::SourcePresence source_presence(std::size_t s, const LocalReaderOptions& options,
                                       const platform::Paths& paths = platform::system_paths());

// Fills the reader entries of Antigravity and of sources 0 and 4 to 13, and the hooks
// detect_sources and presence. Claude Code and Codex are install_cli_readers'.
void install_local_readers(engine::Engine& engine, LocalReaderOptions options = {});

}  // namespace aviary::providers
