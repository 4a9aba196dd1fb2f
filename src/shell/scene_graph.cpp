/*
 * Reads the renderer name from the shared OpenGL context and switches Qt Quick to software drawing
 * when that name denotes a CPU renderer; every early return leaves Qt's own choice in place.
 */
#include "shell/scene_graph.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "desktop/renderer.h"

namespace aviary::shell {

void choose_scene_graph() {
  if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
      !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    return;
  }
  // The context Qt WebEngine shares with its views already exists: asking it costs no new one.
  QOpenGLContext* share = QOpenGLContext::globalShareContext();
  if (share == nullptr) return;
  QOffscreenSurface surface;
  surface.setFormat(share->format());
  surface.create();
  // glGetString needs a current context, and the offscreen surface provides one before any window
  // exists.
  if (!surface.isValid() || !share->makeCurrent(&surface)) return;
  const auto* name = reinterpret_cast<const char*>(share->functions()->glGetString(GL_RENDERER));
  // Evaluated before doneCurrent, while the context that owns the string is still current.
  const bool software = name != nullptr && renderer::is_software_gl(name);
  share->doneCurrent();
  if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace aviary::shell
