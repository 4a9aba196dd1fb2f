#include "providers/fetch.h"

#include "engine/detect.h"
#include "providers/antigravity.h"
#include "providers/detect.h"
#include "providers/grok.h"
#include "providers/jetbrains.h"
#include "providers/keyed_sources.h"
#include "providers/kiro.h"
#include "runtime/runtime.h"

namespace aviary::providers {

namespace {

platform::Processes& processes_of(const LocalReaderOptions& o) {
  return o.processes ? *o.processes : platform::system_processes();
}

Keystore& keystore_of(const LocalReaderOptions& o) {
  return o.keystore ? *o.keystore : app_keystore();
}

asio::awaitable<Result<json::Json>> read_jetbrains_on_pool(engine::Engine& engine) {
  const platform::Paths& paths = engine.paths;
  auto read = [&paths]() -> Result<json::Json> {
    try {
      return read_jetbrains_quota(paths);
    } catch (...) {
      return err(std::string(kJetBrainsUnreadable));
    }
  };
  co_return co_await rt::on_blocking(engine.runtime.blocking_pool(), std::move(read));
}

}  // namespace

asio::awaitable<Result<json::Json>> fetch_source_usage(engine::Engine& engine,
                                                       engine::ReadRequest request,
                                                       const LocalReaderOptions& options) {
  const std::size_t s = request.source;
  const std::int64_t now = engine.clock.unix_millis();
  switch (s) {
    case engine::kManus:
    case engine::kOpenRouter:
    case engine::kDeepSeek:
    case engine::kKimi:
    case engine::kMiniMax:
    case engine::kOpenAi:
    case engine::kAnthropic: {
      std::string key = request.key.value_or("");
      std::filesystem::path dir = request.data_dir;
      if (options.key_source) {
        co_return co_await options.key_source(s, std::move(key), std::move(dir), now);
      }
      co_return co_await fetch_key_source(s, std::move(key), std::move(dir), now);
    }
    case engine::kGrok: {
      GrokOptions grok;
      grok.processes = &processes_of(options);
      grok.first_start = options.grok_first_start;
      grok.sleep = [&engine](std::chrono::steady_clock::duration d) {
        return engine::engine_sleep(engine, d);
      };
      grok.log = [&engine](std::string_view line) { engine::engine_poll_log(engine, line); };
      co_return co_await fetch_grok_usage(std::move(grok));
    }
    case engine::kCopilot: {
      const GithubApp& app = options.github;
      auto ask = [&app] { return github_app_signed_in(app); };
      const bool signed_in =
          co_await rt::on_blocking(engine.runtime.blocking_pool(), std::move(ask));
      co_return co_await fetch_copilot_usage(app, now, signed_in, processes_of(options));
    }
    case engine::kKiro:
      co_return co_await fetch_kiro_usage(now, processes_of(options));
    case engine::kJetBrains:
      co_return co_await read_jetbrains_on_pool(engine);
    default:
      co_return err("no reader");
  }
}

engine::SourcePresence source_presence(std::size_t s, const LocalReaderOptions& options,
                                       const platform::Paths& paths) {
  engine::SourcePresence p;
  switch (s) {
    case engine::kGrok:
      p.present = find_grok_cli().has_value();
      break;
    case engine::kCopilot:
      p.present = find_gh_cli().has_value() || github_app_signed_in(options.github);
      break;
    case engine::kKiro:
      p.present = find_kiro_cli().has_value();
      break;
    case engine::kJetBrains:
      p.present = find_jetbrains_quota_file(paths).has_value();
      break;
    default: {
      const KeystoreEntry* entry = key_entry_for_source(s);
      p.key = entry != nullptr ? keystore_get(keystore_of(options), *entry) : std::nullopt;
      p.present = p.key.has_value();
      break;
    }
  }
  return p;
}

void install_local_readers(engine::Engine& engine, LocalReaderOptions options) {
  // The table keeps these functions for the engine's life, and with them the shared options.
  auto shared = std::make_shared<const LocalReaderOptions>(std::move(options));
  engine.readers[engine::kAntigravity] = [shared](engine::Engine& e, engine::ReadRequest) {
    AntigravityOptions read;
    read.proc_root = shared->proc_root;
    read.pool = &e.runtime.blocking_pool();
    return read_antigravity(std::move(read));
  };
  for (const engine::SourceDef& row : engine::SOURCES) {
    if (row.index == engine::kAntigravity || row.index == engine::kCodex ||
        row.index == engine::kClaude) {
      continue;
    }
    engine.readers[row.index] = [shared](engine::Engine& e, engine::ReadRequest request) {
      return fetch_source_usage(e, std::move(request), *shared);
    };
  }
  engine.hooks.presence = [shared, &engine](std::size_t s) {
    return source_presence(s, *shared, engine.paths);
  };
  engine.hooks.detect_sources = [shared, &engine] {
    return detect_sources(keystore_of(*shared), shared->github, engine.paths);
  };
}

}  // namespace aviary::providers
