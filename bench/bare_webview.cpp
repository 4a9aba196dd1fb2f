// The yardstick for the benchmarks: a bare Qt WebEngine window showing an empty page
// (bench/shell_startup.sh), or looping clips in <video> elements side by side, each shown at the
// given size (bench/world_room.sh):
//   aviary_bare_webview [--clips <folder> <width>x<height> <clip>...]
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("bare"));
  view.resize(380, 400);
  if (args.size() >= 5 && args[1] == QStringLiteral("--clips")) {
    const QString folder = QDir(args[2]).absolutePath() + QLatin1Char('/');
    const QStringList size = args[3].split(QLatin1Char('x'));
    const int w = size.value(0).toInt();
    const int h = size.value(1).toInt();
    QString html = QStringLiteral("<!doctype html><title>bare</title><body style=\"margin:0\">");
    for (int i = 4; i < args.size(); ++i) {
      html += QStringLiteral(
                  "<video src=\"%1\" muted loop autoplay playsinline "
                  "style=\"position:absolute;left:%2px;top:100px;width:%3px;height:%4px\"></video>")
                  .arg(args[i].toHtmlEscaped())
                  .arg((i - 4) * 380 / (args.size() - 4) - w / 4)
                  .arg(w)
                  .arg(h);
    }
    view.setHtml(html, QUrl::fromLocalFile(folder));
  } else {
    view.setHtml(QStringLiteral("<!doctype html><title>bare</title>"));
  }
  view.show();
  return QApplication::exec();
}
