#pragma once

#include "engine/cards.h"
#include "platform/paths.h"
#include "providers/copilot.h"
#include "providers/keystore.h"

// Detection: which tools are installed and which keys are configured, one answer per source.
namespace aviary::providers {

// Codex's cached path while it is still a file, else a fresh search that leaves the cache alone.
bool codex_installed();

// The fourteen answers, computed without any lock held. Blocking.
engine::InstalledFlags detect_sources(Keystore& store, const GithubApp& github,
                                      const platform::Paths& paths = platform::system_paths());

}  // namespace aviary::providers
