#pragma once

#include <QObject>
#include <QPointer>

#include "platform/ui_poster.h"

namespace aviary::shell {

// Posts work to the thread of `context` (the UI thread). When the context is gone, posted work
// is dropped, never run.
class QtUiPoster final : public platform::UiPoster {
 public:
  explicit QtUiPoster(QObject* context) : context_(context) {}
  void post(std::function<void()> fn) override;

 private:
  QPointer<QObject> context_;
};

}  // namespace aviary::shell
