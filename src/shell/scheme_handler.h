#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace aviary::shell {

inline constexpr const char* kScheme = "aviary";
inline constexpr const char* kHost = "app";

// Must run before the QApplication is made.
void register_app_scheme();

// Serves the embedded assets under aviary://app/.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// aviary://app/<name>
QUrl app_url(const char* name);

}  // namespace aviary::shell
