#include "shell/scene_graph.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "desktop/renderer.h"

namespace aviary::shell {

std::string choose_scene_graph() {
  if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
      !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    return {};
  }
  // The context Qt WebEngine shares with its views already exists: asking it costs no new one.
  QOpenGLContext* share = QOpenGLContext::globalShareContext();
  if (share == nullptr) return {};
  QOffscreenSurface surface;
  surface.setFormat(share->format());
  surface.create();
  if (!surface.isValid() || !share->makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(share->functions()->glGetString(GL_RENDERER));
  std::string found = name != nullptr ? name : "";
  share->doneCurrent();
  if (renderer::is_software_gl(found)) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return found;
}

}  // namespace aviary::shell
