#include "shell/bridge.h"

#include <QWebEnginePage>

#include <mutex>
#include <optional>

#include "shell/scheme_handler.h"
#include "util/json_read.h"
#include "util/json_write.h"

namespace aviary::shell {

namespace {

// Shared by invoke and the reply: whether dispatch is still running, and an answer given then.
struct PendingCall {
  std::mutex mutex;
  bool dispatching = true;
  std::optional<commands::Answer> early;
};

}  // namespace

QString answer_json(bool done, const commands::Answer& answer) {
  std::string out = "{\"done\":";
  out += done ? "true" : "false";
  if (done) {
    out += ",\"ok\":";
    out += answer.ok ? "true" : "false";
    out += ",\"body\":";
    if (answer.ok) {
      out += answer.body.empty() ? "null" : answer.body;
    } else {
      json::append_string(out, answer.body);
    }
  }
  out += "}";
  return QString::fromStdString(out);
}

Bridge::Bridge(QString label, QWebEnginePage* page, CallHandler handler,
               std::shared_ptr<platform::UiPoster> poster, QObject* parent)
    : QObject(parent),
      label_(std::move(label)),
      page_(page),
      handler_(std::move(handler)),
      poster_(std::move(poster)) {}

bool Bridge::from_own_page() const {
  if (page_.isNull()) return false;
  const QUrl url = page_->url();
  return url.scheme() == kScheme && url.host() == kHost;
}

QString Bridge::invoke(int id, const QString& name, const QString& argsJson) {
  if (!from_own_page()) {
    return answer_json(true, {false, "calls are accepted only from the program's own pages"});
  }
  std::string args = argsJson.toStdString();
  if (args.empty()) args = "{}";
  auto pending = std::make_shared<PendingCall>();
  QPointer<Bridge> self(this);
  commands::Reply reply = [pending, self, id, poster = poster_](commands::Answer answer) {
    {
      std::lock_guard lock(pending->mutex);
      if (pending->dispatching) {
        pending->early = std::move(answer);
        return;
      }
    }
    poster->post([self, id, answer = std::move(answer)] {
      if (self.isNull()) return;
      QString body = answer_json(true, answer);
      Q_EMIT self->answered(id, answer.ok, body);
    });
  };
  commands::Call call{name.toStdString(), std::move(args), label_.toStdString()};
  bool known = handler_ ? handler_(std::move(call), reply) : false;
  std::lock_guard lock(pending->mutex);
  pending->dispatching = false;
  if (!known) {
    return answer_json(true, {false, "Command " + name.toStdString() + " not found"});
  }
  if (pending->early) return answer_json(true, *pending->early);
  return answer_json(false, {});
}

void BridgeHub::add(Bridge* bridge) {
  std::erase_if(bridges_, [](const QPointer<Bridge>& b) { return b.isNull(); });
  bridges_.emplace_back(bridge);
}

void BridgeHub::emit(std::string_view name, std::string payload_json) {
  deliver({}, std::string(name), std::move(payload_json));
}

void BridgeHub::emit_to(std::string_view window, std::string_view name, std::string payload_json) {
  deliver(std::string(window), std::string(name), std::move(payload_json));
}

void BridgeHub::deliver(std::string window, std::string name, std::string payload) {
  poster_->post([this, window = std::move(window), name = std::move(name),
                 payload = std::move(payload)] {
    QString qname = QString::fromStdString(name);
    QString qpayload = QString::fromStdString(payload.empty() ? std::string("null") : payload);
    for (auto& bridge : bridges_) {
      if (bridge.isNull()) continue;
      if (!window.empty() && bridge->label().toStdString() != window) continue;
      Q_EMIT bridge->event(qname, qpayload);
    }
  });
}

}  // namespace aviary::shell
