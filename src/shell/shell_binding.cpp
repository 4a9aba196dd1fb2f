#include "shell/shell_binding.h"

#include <QCoreApplication>

#include "shell/shell.h"
#include "util/json_write.h"

namespace aviary::shell {

void CommandShell::show_popover() { shell_.show_popover(std::nullopt); }
void CommandShell::hide_popover() { shell_.hide_popover(); }
void CommandShell::resize_popover(double height) { shell_.resize_popover(height, std::nullopt); }
void CommandShell::set_dock_visible(bool on) { shell_.set_dock(on); }
// The strip window is made by its own part of the shell; until it exists there is nothing to do.
void CommandShell::set_strip_visible(bool /*on*/) {}
void CommandShell::resize_strip(double /*width*/, double /*height*/) {}
void CommandShell::quit(int code) { QCoreApplication::exit(code); }
void CommandShell::restart() { shell_.restart_app(); }

namespace {

Result<std::string> null_reply() { return std::string("null"); }
Result<std::string> bool_reply(bool v) { return std::string(v ? "true" : "false"); }

}  // namespace

Result<void> bind_shell_commands(commands::AppHandle& app, shell::Shell& shell) {
  using commands::Args;
  using commands::AppHandle;
  struct Sync {
    const char* name;
    commands::SyncBody body;
  };
  Shell* s = &shell;
  const Sync bodies[] = {
      {"resize_popover",
       [s](AppHandle&, const Args& a) {
         s->resize_popover(a.number("height"), a.opt_number("barTopPt"));
         return null_reply();
       }},
      {"panel_width_set",
       [s](AppHandle&, const Args& a) -> Result<std::string> {
         std::string out;
         json::append_number(out, s->panel_width_set(a.number("width")));
         return out;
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
      {"strip_panel_shown", [s](AppHandle&, const Args&) { return bool_reply(s->strip_panel_shown()); }},
  };
  for (const auto& b : bodies) {
    if (auto bound = app.bindings.bind_sync(b.name, b.body); !bound) return bound;
  }
  // The dispatcher runs set_dock on the runtime; windows belong to the UI thread.
  return app.bindings.bind_async(
      "set_dock", [s](AppHandle&, Args a) -> asio::awaitable<Result<std::string>> {
        bool on = a.boolean("on");
        s->poster().post([s, on] { s->set_dock(on); });
        co_return std::string("null");
      });
}

}  // namespace aviary::shell
