#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wake/targets.h"

// Reading the model listings of Antigravity and Codex, and choosing the model a wake asks for.
namespace aviary::wake {

// The first column (before the first tab, trimmed) of each line that is a listing name: ASCII
// letters, digits, "-" and ".", starting with a letter or digit.
std::optional<std::string> listing_line_model(std::string_view line);
std::vector<std::string> parse_model_listing(std::string_view text);

// Per target, three patterns tried in order over the whole list (pattern order beats list
// order), else a fixed fallback name.
std::string pick_antigravity_model(StartTarget target, const std::vector<std::string>& models);

// 1 to 80 bytes of ASCII letters, digits, "-", "." and "_".
bool is_model_slug(std::string_view text);

// `codex debug models`: the listed entries of a {"models": [...]} document, else a scan of the
// text for "slug" members that drops hidden entries and review or reserve models.
std::vector<std::string> parse_codex_models(std::string_view text);

inline constexpr std::uint32_t kNoVersion = 4294967295u;

// The numbers of the first "\d+(\.\d+)*" in the name; none gives {4294967295}.
std::vector<std::uint32_t> model_version(std::string_view name);
// Smaller families first (luna, mini, nano, lite; then terra, spark, flash), then lower versions.
bool model_sorts_before(std::string_view a, std::string_view b);

// The model for a Codex retry, never the refused one; an empty list ranks the built-in names.
std::optional<std::string> pick_codex_model(const std::vector<std::string>& models,
                                            const std::optional<std::string>& refused);

}  // namespace aviary::wake
