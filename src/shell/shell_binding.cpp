/*
 * Connects the command layer to the desktop shell in two ways: an object whose methods forward to
 * the shell, and a table of named bodies bound into the dispatcher. The bodies read their
 * arguments by name, call the shell and turn the outcome into a reply. The synchronous ones call
 * the shell on the thread that runs them, while set_dock and restart_into queue their work
 * instead. Both ways keep only a pointer or reference to the shell, so it must outlive them.
 */
#include "shell/shell_binding.h"

#include <QCoreApplication>

#include "commands/reply.h"
#include "shell/shell.h"

namespace aviary::shell {

void CommandShell::show_popover() { shell_.show_popover(std::nullopt); }
void CommandShell::hide_popover() { shell_.hide_popover(); }
void CommandShell::resize_popover(double height) { shell_.resize_popover(height, std::nullopt); }
void CommandShell::set_dock_visible(bool on) { shell_.set_dock(on); }
void CommandShell::quit(int code) { QCoreApplication::exit(code); }
void CommandShell::restart() { shell_.restart_app(); }
void CommandShell::restart_into(const std::filesystem::path& program) {
  // The path is copied into the queued call, because the caller's reference may be gone by the
  // time the event loop gets to it.
  shell::Shell* s = &shell_;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [s, program] { s->restart_app(program); },
      Qt::QueuedConnection);
}

Result<void> bind_shell_commands(commands::AppHandle& app, shell::Shell& shell) {
  using commands::AppHandle;
  using commands::Args;
  using commands::bool_reply;
  using commands::null_reply;
  using commands::number_reply;
  struct Sync {
    const char* name;
    commands::SyncBody body;
  };
  // The bodies are kept after this function returns, so they capture this pointer by value.
  Shell* s = &shell;
  const Sync bodies[] = {
      {"resize_popover",
       [s](AppHandle&, const Args& a) {
         s->resize_popover(a.number("height"), a.opt_number("barTopPt"));
         return null_reply();
       }},
      {"panel_width_set",
       [s](AppHandle&, const Args& a) {
         return number_reply(s->panel_width_set(a.number("width")));
       }},
      {"set_pinned",
       [s](AppHandle&, const Args& a) {
         s->set_pinned(a.boolean("on"));
         return null_reply();
       }},
      {"is_pinned", [s](AppHandle&, const Args&) { return bool_reply(s->is_pinned()); }},
      {"close_panel",
       [s](AppHandle&, const Args&) {
         s->close_panel();
         return null_reply();
       }},
      {"set_on_top",
       [s](AppHandle&, const Args& a) {
         s->set_on_top(a.boolean("on"));
         return null_reply();
       }},
      {"strip_open_panel",
       [s](AppHandle&, const Args&) {
         s->strip_open_panel();
         return null_reply();
       }},
      {"strip_show_panel",
       [s](AppHandle&, const Args&) {
         s->strip_show_panel();
         return null_reply();
       }},
      {"strip_panel_shown",
       [s](AppHandle&, const Args&) { return bool_reply(s->strip_panel_shown()); }},
  };
  for (const auto& b : bodies) {
    // The first name that fails to bind ends the function with its error; names bound earlier are
    // not undone, and set_dock is not tried.
    if (auto bound = app.bindings.bind_sync(b.name, b.body); !bound) return bound;
  }
  // The dispatcher runs set_dock on the runtime; windows belong to the UI thread.
  return app.bindings.bind_async("set_dock",
                                 [s](AppHandle&, Args a) -> asio::awaitable<Result<std::string>> {
                                   // Read before posting, so the posted call carries just the flag
                                   // and not the arguments, which end with the coroutine. The
                                   // reply does not wait for the dock to change.
                                   bool on = a.boolean("on");
                                   s->poster().post([s, on] { s->set_dock(on); });
                                   co_return null_reply();
                                 });
}

}  // namespace aviary::shell
