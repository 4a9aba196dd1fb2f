#pragma once

#include <string_view>

// Which scene graph draws the web views' windows.
namespace aviary::renderer {

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU (Mesa's llvmpipe,
// softpipe and swrast, SwiftShader). Through one, the web view's frames are uploaded as
// textures, drawn and read back on the CPU at every picture, which costs several times Qt's
// own raster painting of the same window.
bool is_software_gl(std::string_view renderer);

}  // namespace aviary::renderer
