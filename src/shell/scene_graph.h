#pragma once

namespace aviary::shell {

// Chooses Qt's raster scene graph for the web views when OpenGL would draw only on the CPU; to
// be called once the application object exists and before the first window. A scene graph the
// user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone.
void choose_scene_graph();

}  // namespace aviary::shell
