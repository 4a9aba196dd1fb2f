/*
 * Builds the tray icons, strip window and two click-through bands as one object and turns commands
 * into calls on them. Each command body unpacks its Args, calls one of those parts through a raw
 * pointer to the TrayStrip, and returns a null, boolean or JSON reply. Turning the strip on or off
 * is the exception: a coroutine posts the work to the UI thread and sleeps until it has run. The
 * shell's factory for web windows lives here too.
 */
#include "shell/tray_strip.h"

#include <QWebEngineView>

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "commands/reply.h"
#include "shell/shell.h"
#include "shell/ui_poster_qt.h"
#include "shell/web_window.h"

namespace aviary::shell {

// The window has no parent, so the caller owns the pointer returned. Its call handler captures
// this Shell, which therefore has to outlive the window.
WebWindow* Shell::make_web_window(const WebWindowOptions& options) {
  auto* window = new WebWindow(
      options, profile_,
      [this](commands::Call c, commands::Reply r) { return handle(std::move(c), std::move(r)); },
      poster_, *hub_);
  if (window->view() == nullptr || window->view()->page() == nullptr) {
    delete window;
    return nullptr;
  }
  return window;
}

TrayStrip::TrayStrip(Shell& shell)
    : shell_(shell),
      tray_(&shell, this),
      strip_(shell, shell.events(), shell.data_dir(), this),
      strip_band_({hit::kStripRects, "strip", false},
                  [&shell]() -> QWidget* { return shell.strip(); }, shell.poster(), shell.events()),
      panel_band_({hit::kPanelRects, "", true},
                  [&shell]() -> QWidget* { return shell.popover(); }, shell.poster(),
                  shell.events()) {
  // The icon is handed on with the reason, so the shell knows which gauge was clicked. Left unset,
  // the click would reach "main" as its own.
  tray_.on_click = [&shell](QSystemTrayIcon* icon, QSystemTrayIcon::ActivationReason reason) {
    shell.tray_clicked(icon, reason);
  };
}

TrayStrip::~TrayStrip() = default;

namespace {

using commands::AppHandle;
using commands::Args;
using commands::bool_reply;
using commands::null_reply;

// The command name goes into the error text, so a bad list is reported against the command that
// sent it.
Result<std::vector<tray::TrayItem>> items_of(std::string_view command, const Args& a) {
  auto items = tray::read_items_arg(a.json("items"));
  if (!items) return Error{commands::invalid_args_text("items", command, items.error())};
  return items;
}

std::vector<hit::HitRect> rects_of(const Args& a) {
  // One named list supplies both begin() and end(). Two calls to rects() could yield iterators
  // into different lists if it returns by value.
  const auto& rects = a.rects("rects");
  return {rects.begin(), rects.end()};
}

// The window work belongs to the UI thread: post it there and resume when it has answered.
asio::awaitable<Result<std::string>> strip_set_task(TrayStrip* ts, bool on) {
  auto ex = co_await asio::this_coro::executor;
  // The timer serves as a wake-up signal: with its expiry at the maximum, it is cancel() that ends
  // the wait. Timer and result are shared because the coroutine and the posted work both hold
  // them.
  auto done = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  auto result = std::make_shared<std::optional<Result<void>>>();
  ts->shell().poster().post([ts, on, ex, done, result] {
    *result = ts->strip().set(on);
    // The timer is not thread-safe, so the cancel is posted to the coroutine's executor instead of
    // being called on the UI thread. The result is stored first and is there when the coroutine
    // wakes.
    asio::post(ex, [done] { done->cancel(); });
  });
  (void)co_await done->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // The outer optional tells whether the UI work ran at all, the Result inside it whether that
  // work succeeded.
  if (!*result) co_return Error{"the strip window did not answer"};
  if (!**result) co_return Error{(*result)->error()};
  co_return null_reply();
}

}  // namespace

Result<std::unique_ptr<TrayStrip>> install_tray_and_strip(AppHandle& app, Shell& shell) {
  auto owned = std::make_unique<TrayStrip>(shell);
  // Moving the unique_ptr out on return does not move the object, so the pointer captured by the
  // bodies stays good.
  TrayStrip* ts = owned.get();
  struct Sync {
    const char* name;
    commands::SyncBody body;
  };
  const Sync bodies[] = {
      {"set_tray_items",
       [ts](AppHandle&, const Args& a) -> Result<std::string> {
         auto items = items_of("set_tray_items", a);
         if (!items) return Error{items.error()};
         ts->tray().set_items(std::move(*items));
         return null_reply();
       }},
      {"tray_visible",
       [ts](AppHandle&, const Args& a) {
         ts->tray().set_visible(a.boolean("on"));
         return null_reply();
       }},
      {"set_strip_items",
       [ts](AppHandle&, const Args& a) -> Result<std::string> {
         auto items = items_of("set_strip_items", a);
         if (!items) return Error{items.error()};
         ts->strip().set_items(std::move(*items));
         return null_reply();
       }},
      {"strip_items",
       [ts](AppHandle&, const Args&) -> Result<std::string> { return ts->strip().items_json(); }},
      {"strip_resize",
       [ts](AppHandle&, const Args& a) {
         ts->strip().resize(a.number("width"), a.opt_number("height"), a.opt_number("shift"));
         return null_reply();
       }},
      {"strip_layout",
       [ts](AppHandle&, const Args& a) {
         ts->strip().set_vertical(a.boolean("vertical"));
         return null_reply();
       }},
      {"strip_layout_get",
       [ts](AppHandle&, const Args&) { return bool_reply(ts->strip().vertical()); }},
      {"strip_reorder",
       [ts](AppHandle&, const Args& a) {
         ts->strip().reorder(a.texts("ids"));
         return null_reply();
       }},
      {"strip_world",
       [ts](AppHandle&, const Args& a) {
         ts->strip_band().set_band(a.number("height"));
         return null_reply();
       }},
      {"strip_world_hit",
       [ts](AppHandle&, const Args& a) {
         ts->strip_band().set_rects(rects_of(a));
         return null_reply();
       }},
      {"panel_world_hit",
       [ts](AppHandle&, const Args& a) {
         ts->panel_band().set_rects(rects_of(a));
         ts->panel_band().set_band(a.number("height"));
         return null_reply();
       }},
  };
  for (const auto& b : bodies) {
    if (auto bound = app.bindings.bind_sync(b.name, b.body); !bound) return Error{bound.error()};
  }
  // The flag is read before the coroutine starts, so its frame keeps a plain bool and a pointer,
  // with no reference into the Args.
  auto bound = app.bindings.bind_async(
      "strip_set", [ts](AppHandle&, Args a) { return strip_set_task(ts, a.boolean("on")); });
  if (!bound) return Error{bound.error()};
  return owned;
}

}  // namespace aviary::shell
