/*
 * Pins which OpenGL renderer names count as CPU rasterisers, whatever their letter case.
 */
#include "desktop/renderer.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace aviary::renderer {
namespace {

TEST(IsSoftwareGl, TellsCpuRasterisersFromGpuDrivers) {
  // The AMD row names LLVM although it is a GPU driver, so matching on "llvm" alone would be too
  // broad. An empty name counts as not software.
  const std::pair<std::string_view, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"Google SwiftShader", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1660/PCIe/SSE2", false},
      {"virgl", false},
      {"", false},
  };
  for (const auto& [name, software] : cases) EXPECT_EQ(is_software_gl(name), software) << name;
}

}  // namespace
}  // namespace aviary::renderer
