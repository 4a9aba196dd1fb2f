#include "shell/web_window.h"

#include <QEvent>
#include <QFile>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "shell/scheme_handler.h"
#include "shell/window_flags.h"

namespace aviary::shell {

namespace {

// Our pages only: a link that would navigate the window elsewhere is refused, as are pop-ups.
class AppPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
    if (!is_main_frame) return url.scheme() == kScheme || url.scheme() == "about";
    return (url.scheme() == kScheme && url.host() == kHost) || url == QUrl("about:blank");
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// The view makes its page visible at every show event, and the window system delivers those
// late: a popover hidden right after it was mapped got its show event afterwards, and its page
// went on rendering while hidden. The page is visible only while we say so.
class AppView final : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;
  void set_wanted(bool visible) { wanted_ = visible; }

 protected:
  void showEvent(QShowEvent* e) override {
    QWebEngineView::showEvent(e);
    if (!wanted_ && page() != nullptr) page()->setVisible(false);
  }

 private:
  bool wanted_ = true;
};

}  // namespace

void install_channel_script(QWebEngineProfile* profile) {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return;
  QWebEngineScript script;
  script.setName(QStringLiteral("aviary-channel"));
  QString source = QString::fromUtf8(file.readAll());
#ifdef AVIARY_TEST_HOOKS
  // Test builds only: the pages then hand their bridge to the real-app harness.
  source.prepend(QStringLiteral("globalThis.__aviaryTestHooks = true;\n"));
#endif
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  profile->scripts()->insert(script);
}

WebWindow::WebWindow(const WebWindowOptions& options, QWebEngineProfile* profile,
                     CallHandler handler, std::shared_ptr<platform::UiPoster> poster,
                     BridgeHub& hub)
    : QWidget(nullptr), label_(options.label), composited_(options.composited) {
  Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
  // Tool windows get no taskbar entry from the usual window managers.
  flags |= options.taskbar ? Qt::Window : Qt::Tool;
  if (options.on_top) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  setWindowTitle(options.title);
  setObjectName(options.label);
  if (composited_) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x1f, 0x22, 0x28));
    setPalette(p);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new AppView(this);
  auto* page = new AppPage(profile, view_);
  page->setBackgroundColor(composited_ ? Qt::transparent : QColor(0x1f, 0x22, 0x28));
  view_->setPage(page);
  layout->addWidget(view_);

  channel_ = new QWebChannel(page);
  auto* bridge = new Bridge(options.label, page, std::move(handler), std::move(poster), channel_);
  channel_->registerObject(QStringLiteral("aviary"), bridge);
  page->setWebChannel(channel_);
  hub.add(bridge);

  resize(options.inner);
  if (!options.page.isEmpty()) view_->setUrl(options.page);
}

void WebWindow::set_page_visible(bool visible) {
  static_cast<AppView*>(view_)->set_wanted(visible);
  view_->page()->setVisible(visible);
  view_->setVisible(visible);
}

void WebWindow::set_on_top(bool on) { set_window_flag(this, Qt::WindowStaysOnTopHint, on); }

bool WebWindow::event(QEvent* e) {
  bool handled = QWidget::event(e);
  if (on_window_event && (e->type() == QEvent::Move || e->type() == QEvent::WindowDeactivate ||
                          e->type() == QEvent::WindowActivate ||
                          e->type() == QEvent::WindowStateChange)) {
    on_window_event(e);
  }
  return handled;
}

void WebWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (composited_) return;
  // Without a compositor transparent pixels come out black: cut the corners instead.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace aviary::shell
