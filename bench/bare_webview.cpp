// The yardstick for bench/shell_startup.sh: a bare Qt WebEngine window showing an empty page.
#include <unistd.h>

#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("bare"));
  view.resize(380, 400);
  view.setHtml(QStringLiteral("<!doctype html><title>bare</title>"));
  view.show();
  return QApplication::exec();
}
