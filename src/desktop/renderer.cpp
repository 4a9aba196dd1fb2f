/*
 * Looks for known CPU rasterisers anywhere in the renderer string, which may carry other details
 * around the name; the string is lowercased first, so the table's entries must be lower case.
 */
#include "desktop/renderer.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/text.h"

namespace aviary::renderer {

bool is_software_gl(std::string_view renderer) {
  const std::string lower = text::ascii_lower(renderer);
  constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                         "software rasterizer", "swiftshader"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace aviary::renderer
