#pragma once

#include <optional>
#include <string_view>

namespace aviary::update {

// Orders two release versions "MAJOR.MINOR.PATCH" (an optional "v" before, an optional
// "-pre" after, which sorts below the plain release): negative, zero or positive as a is older,
// the same or newer. None when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace aviary::update
