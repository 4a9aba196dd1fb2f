#include "providers/detect.h"

#include <system_error>

#include "engine/sources.h"
#include "platform/data_folder.h"
#include "platform/search_path.h"
#include "providers/antigravity.h"
#include "providers/claude_usage.h"
#include "providers/codex_app_server.h"
#include "providers/grok.h"
#include "providers/jetbrains.h"
#include "providers/keyed_sources.h"
#include "providers/kiro.h"
#include "providers/tool_paths.h"

namespace aviary::providers {

bool codex_installed() {
  if (auto cached = cached_codex_path()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*cached, ec)) return true;
  }
  std::vector<std::string> known;
  if (auto home = platform::home_dir()) known.push_back(*home + "/.local/bin/codex");
  if (auto npm = npm_global_bin("codex"); !npm.empty()) known.push_back(std::move(npm));
  return platform::find_on_path(known, {"codex"}).has_value();
}

engine::InstalledFlags detect_sources(Keystore& store, const GithubApp& github,
                                      const platform::Paths& paths) {
  engine::InstalledFlags flags{};
  for (const engine::SourceDef& row : engine::SOURCES) {
    bool found = false;
    switch (row.index) {
      case engine::kAntigravity:
        found = antigravity_installed();
        break;
      case engine::kCodex:
        found = codex_installed();
        break;
      case engine::kClaude:
        found = find_claude_exe().has_value();
        break;
      case engine::kGrok:
        found = find_grok_cli().has_value();
        break;
      case engine::kCopilot:
        found = find_gh_cli().has_value() || (github.client_id && github.client_id() &&
                                              keystore_status(store, github_entry().slot) == 1);
        break;
      case engine::kKiro:
        found = find_kiro_cli().has_value();
        break;
      case engine::kJetBrains:
        found = find_jetbrains_quota_file(paths).has_value();
        break;
      default:  // manus and the keyed rows
        found = source_key_configured(store, row.index);
        break;
    }
    flags[row.index] = found;
  }
  return flags;
}

}  // namespace aviary::providers
