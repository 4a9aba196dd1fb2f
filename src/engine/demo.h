#pragma once

#include <cstdint>

#include "engine/cards.h"
#include "util/json_write.h"

namespace aviary::engine {

// Made-up readings that move with the clock, in the shapes of the real answers.
json::Json demo_codex_value(std::int64_t now_ms);
json::Json demo_claude_value(std::int64_t now_ms);

// The snapshot of a demo cycle; its cards are built from the demo values with nothing installed.
Snapshot demo_snapshot(std::int64_t now_ms, const json::Json& settings);

}  // namespace aviary::engine
