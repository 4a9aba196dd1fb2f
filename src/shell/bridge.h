#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "platform/event_sink.h"
#include "platform/ui_poster.h"

class QWebEnginePage;

namespace aviary::shell {

// Takes one call; false when the name is no command.
using CallHandler = std::function<bool(commands::Call, commands::Reply)>;

// The one object a page's QWebChannel carries, named "aviary". The page calls invoke(id, name,
// args); an answer that is ready before dispatch returns comes back as invoke's own result, and
// a later one through `answered` with the same id, so the UI thread never waits on native work.
// Native events reach the page through `event`.
class Bridge final : public QObject {
  Q_OBJECT

 public:
  Bridge(QString label, QWebEnginePage* page, CallHandler handler,
         std::shared_ptr<platform::UiPoster> poster, QObject* parent = nullptr);

  const QString& label() const { return label_; }

  // {"done":true,"ok":bool,"body":value} when answered at once, else {"done":false}.
  Q_INVOKABLE QString invoke(int id, const QString& name, const QString& argsJson);

 Q_SIGNALS:
  void answered(int id, bool ok, const QString& body);
  void event(const QString& name, const QString& payload);

 private:
  bool from_own_page() const;

  QString label_;
  QPointer<QWebEnginePage> page_;
  CallHandler handler_;
  std::shared_ptr<platform::UiPoster> poster_;
};

// The page side reads `body` as JSON: a resolution's value, or a rejection's text as a string.
QString answer_json(bool done, const commands::Answer& answer);

// Events to every page or to one page by its window's label; callable from any thread.
class BridgeHub final : public platform::EventSink {
 public:
  explicit BridgeHub(std::shared_ptr<platform::UiPoster> poster) : poster_(std::move(poster)) {}
  // UI thread.
  void add(Bridge* bridge);
  void emit(std::string_view name, std::string payload_json) override;
  void emit_to(std::string_view window, std::string_view name, std::string payload_json) override;

 private:
  void deliver(std::string window, std::string name, std::string payload);

  std::shared_ptr<platform::UiPoster> poster_;
  std::vector<QPointer<Bridge>> bridges_;  // UI thread only
};

}  // namespace aviary::shell
