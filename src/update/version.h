#pragma once

#include <optional>
#include <string_view>

namespace aviary::update {

// Orders two semantic versions "MAJOR.MINOR.PATCH[-pre.release][+build]" (an optional "v"
// before) by semantic-version precedence: a pre-release sorts below its release, its identifiers
// compare one by one (numeric ones by value and below alphanumeric ones), and build metadata is
// ignored. Negative, zero or positive as a is older, the same or newer; none when either is not
// a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace aviary::update
