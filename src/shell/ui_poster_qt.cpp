#include "shell/ui_poster_qt.h"

#include <QMetaObject>

namespace aviary::shell {

void QtUiPoster::post(std::function<void()> fn) {
  // invokeMethod with a context object drops the call when the object is destroyed first.
  QPointer<QObject> context = context_;
  if (context.isNull()) return;
  QMetaObject::invokeMethod(context.data(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace aviary::shell
