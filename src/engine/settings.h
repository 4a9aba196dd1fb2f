#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/json_write.h"

namespace aviary::engine {

enum class Visibility : std::uint8_t { automatic = 0, show = 1, hide = 2 };

// "auto", "show" or "hide".
std::string_view visibility_text(Visibility v);
// Exactly "auto", "show" or "hide"; anything else is none.
std::optional<Visibility> parse_provider_visibility(std::string_view text);

// The source's visibility from "providers", else for grok the older boolean "grok", else auto.
Visibility provider_visibility(const json::Json& settings, std::string_view source_id);

}  // namespace aviary::engine
