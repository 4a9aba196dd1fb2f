/*
 * Answers small requests, many of them through services that AppHandle points to. Such a service
 * may be null: opening a link or setting launch at login then rejects with a reason, while the
 * queries fall back to a neutral value, 0 seconds idle or launch at login off. Links and apps
 * share one route to the desktop opener, so both fail in the same way when there is none. Page
 * errors and failed autostart changes go to note_error.
 */
#include "commands/utility_commands.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "commands/reply.h"
#include "commands/table.h"
#include "engine/sources.h"
#include "errreport/recorder.h"
#include "platform/autostart.h"
#include "platform/idle.h"
#include "platform/opener.h"
#include "runtime/identity.h"
#include "util/text.h"

namespace aviary::commands {

namespace {

namespace fs = std::filesystem;

bool is_lang_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

Result<std::string> open_with_opener(AppHandle& app, const std::string& target) {
  if (app.opener == nullptr) return err("the desktop opener is not available");
  if (auto opened = app.opener->open_url(target); !opened) return err(opened.error());
  return null_reply();
}

}  // namespace

std::string clean_report_lang(std::string_view lang) {
  std::string out;
  for (char c : lang) {
    // The limit counts kept characters, not those read: "en_US" becomes "enUS", and dropped
    // characters do not use up the 16.
    if (out.size() == 16) break;
    if (is_lang_char(c)) out.push_back(c);
  }
  return out;
}

Result<std::string> cmd_open_link(AppHandle& app, const Args& args) {
  auto address = link_address(args.text("what"));
  if (!address) return err("unknown link");
  return open_with_opener(app, std::string(*address));
}

Result<std::string> cmd_app_version(AppHandle&, const Args&) {
  return text_reply(identity::kVersion);
}

Result<std::string> cmd_is_store(AppHandle&, const Args&) { return bool_reply(false); }

Result<std::string> cmd_error_reports_available(AppHandle&, const Args&) {
  return bool_reply(true);
}

Result<std::string> cmd_error_report_lang(AppHandle&, const Args& args) {
  std::string lang = clean_report_lang(args.text("lang"));
  // The text is cleaned before the lock is taken, and the lock's temporary lasts only for this
  // statement.
  errreport::errreport_lock()->lang = std::move(lang);
  return null_reply();
}

Result<std::string> cmd_report_js_error(AppHandle& app, const Args& args) {
  std::string_view message = text::cut_scalars(args.text("message"), kJsMessageMax);
  std::string_view stack = text::cut_scalars(args.text("stack"), kJsStackMax);
  // Any page other than strip is recorded as main, an unknown or empty name included.
  std::string place = args.text("page") == "strip" ? "strip" : "main";
  app.note_error("js", message, stack, std::move(place));
  return null_reply();
}

Result<std::string> cmd_quit(AppHandle& app, const Args&) {
  // std::exit does not return, so the next line runs only with a shell.
  if (app.shell == nullptr) std::exit(0);
  app.shell->quit(0);
  return null_reply();
}

Result<std::string> cmd_user_idle_seconds(AppHandle& app, const Args&) {
  // 0 reads as a user active just now; a failed query below answers the same.
  if (app.idle == nullptr) return number_reply(0);
  auto idle = app.idle->idle_millis();
  if (!idle) return number_reply(0);
  // The division is done in floating point to keep the fraction: 1500 milliseconds answer as 1.5.
  return number_reply(static_cast<double>(*idle) / 1000.0);
}

Result<std::string> cmd_claude_login(AppHandle& app, const Args&) {
  // Set first, whatever happens here: the state holds even when no console opens.
  if (app.tools.claude_login_started) app.tools.claude_login_started();
  if (!app.tools.find_claude_exe || !app.tools.open_login_console) {
    return err(unbound_text("claude_login"));
  }
  auto exe = app.tools.find_claude_exe();
  if (!exe) return err("Claude Code is not installed");
  auto opened = app.tools.open_login_console(*exe, {"auth", "login", "--claudeai"});
  if (!opened) return err(opened.error());
  return null_reply();
}

Result<std::string> cmd_provider_open_app(AppHandle& app, const Args& args) {
  const engine::SourceDef* row = engine::source_by_id(args.text("id"));
  if (row == nullptr) return err("unknown source");
  // A known source other than Antigravity has no places to search here and gets the same answer as
  // a missing app.
  if (row->index != engine::kAntigravity) return err("app not found");
  if (!app.tools.antigravity_app_candidates) return err(unbound_text("provider_open_app"));
  for (const fs::path& candidate : app.tools.antigravity_app_candidates()) {
    // A relative candidate (from an unset variable) would name a file in the current folder.
    if (!candidate.is_absolute()) continue;
    std::error_code ec;
    // The error_code overload turns an unreadable candidate into a skip instead of an exception;
    // the first one that exists goes to the opener, and later ones are not tried even if opening
    // fails.
    auto status = fs::status(candidate, ec);
    if (ec || !fs::exists(status)) continue;
    return open_with_opener(app, candidate.string());
  }
  return err("app not found");
}

Result<std::string> cmd_autostart_get(AppHandle& app, const Args&) {
  if (app.autostart == nullptr) return bool_reply(false);
  auto on = app.autostart->is_enabled();
  // A failed query counts as off.
  return bool_reply(on && *on);
}

Result<std::string> cmd_autostart_set(AppHandle& app, const Args& args) {
  if (app.autostart == nullptr) return err("launch at login is not available");
  auto done = args.boolean("on") ? app.autostart->enable() : app.autostart->disable();
  if (!done) {
    // The failure is both recorded and returned, so the caller learns of it too.
    app.note_error("autostart", done.error(), {}, std::nullopt);
    return err(done.error());
  }
  return null_reply();
}

}  // namespace aviary::commands
