/*
 * Lists the commands in one fixed array, each row pairing a name with its argument specs, a mode
 * and, where there is one, a built-in body. The sync and async helpers build the rows, so the mode
 * and the filled function slot agree. find_command turns a name into a position in the array, and
 * unbound_text words the rejection when a body is absent. The array's size is kCommandCount: a row
 * too many does not compile, while a row too few leaves an empty one at the end, so the count and
 * the list change together.
 */
#include "commands/table.h"

#include "commands/refresh_commands.h"
#include "commands/settings_commands.h"
#include "commands/stub_commands.h"
#include "commands/utility_commands.h"

namespace aviary::commands {

namespace {

using T = ArgType;

// Shared by the rows that take no arguments, ready and quit among them.
constexpr std::span<const ArgSpec> kNone{};

// Name and type must match what the body asks Args for: cmd_ack calls integer("at"), so renaming
// or retyping the spec means changing the body too.
constexpr ArgSpec kAt[] = {{"at", T::integer}};
// Used by settings_write, history_replace and stress_result; of their bodies only
// cmd_settings_write parses the text as JSON.
constexpr ArgSpec kText[] = {{"text", T::text}};
// The line is passed without its line feed, since append_line adds one.
constexpr ArgSpec kLine[] = {{"line", T::text}};
constexpr ArgSpec kTitleBody[] = {{"title", T::text}, {"body", T::text}};
// A spec states types, not allowed values: cmd_provider_visibility_set itself rejects an unknown
// id or visibility.
constexpr ArgSpec kIdVisibility[] = {{"id", T::text}, {"visibility", T::text}};
// One spec serves switches as different as grok_set, demo_set, autostart_set and set_dock, so a
// change to it reaches all the rows that name it.
constexpr ArgSpec kOn[] = {{"on", T::boolean}};
// Carries a link id, which cmd_open_link looks up; it is not an address.
constexpr ArgSpec kWhat[] = {{"what", T::text}};
// Free text here; clean_report_lang reduces it before it is stored.
constexpr ArgSpec kLang[] = {{"lang", T::text}};
// The lengths are limited in the body, not here: cmd_report_js_error cuts message and stack, and
// maps page to one of two values.
constexpr ArgSpec kJsError[] = {{"message", T::text}, {"stack", T::text}, {"page", T::text}};
// This id is a text, unlike the integer id of kE2eResult, so the two specs cannot stand in for
// each other.
constexpr ArgSpec kId[] = {{"id", T::text}};
constexpr ArgSpec kE2eResult[] = {{"id", T::integer}, {"ok", T::boolean}, {"value", T::text}};
constexpr ArgSpec kE2eShow[] = {{"x", T::number, true}, {"y", T::number, true}};
constexpr ArgSpec kPath[] = {{"path", T::text}};
constexpr ArgSpec kPanelPng[] = {{"path", T::text}, {"which", T::text, true}};
constexpr ArgSpec kCats[] = {{"cats", T::text, true}};
constexpr ArgSpec kCatsStage[] = {
    {"left", T::number}, {"top", T::number}, {"width", T::number}, {"scale", T::number, true}};
constexpr ArgSpec kCatsIntent[] = {{"cat", T::text}, {"intent", T::text}};
constexpr ArgSpec kVisible[] = {{"visible", T::boolean}};
constexpr ArgSpec kPerches[] = {{"perches", T::any}};
constexpr ArgSpec kResizePopover[] = {{"height", T::number}, {"barTopPt", T::number, true}};
constexpr ArgSpec kWidth[] = {{"width", T::number}};
constexpr ArgSpec kItems[] = {{"items", T::items}};
constexpr ArgSpec kStripResize[] = {
    {"width", T::number}, {"height", T::number, true}, {"shift", T::number, true}};
constexpr ArgSpec kHeight[] = {{"height", T::number}};
constexpr ArgSpec kVertical[] = {{"vertical", T::boolean}};
constexpr ArgSpec kIds[] = {{"ids", T::texts}};
constexpr ArgSpec kRects[] = {{"rects", T::rects}};
constexpr ArgSpec kPanelHit[] = {{"height", T::number}, {"rects", T::rects}};
constexpr ArgSpec kKey[] = {{"key", T::text}};
constexpr ArgSpec kIdKey[] = {{"id", T::text}, {"key", T::text}};
constexpr ArgSpec kTool[] = {{"tool", T::text}};
constexpr ArgSpec kTarget[] = {{"target", T::text}};
constexpr ArgSpec kNtfy[] = {{"topic", T::text}, {"title", T::text}, {"message", T::text}};
constexpr ArgSpec kMatches[] = {{"matches", T::boolean}};

// Fills only the synchronous slot. Without a body both slots are null, and the mode still tells
// which kind of body the row takes.
constexpr CommandRow sync(std::string_view name, std::span<const ArgSpec> args,
                          SyncFn body = nullptr) {
  return {name, args, Mode::sync, body, nullptr};
}

// The mirror of sync. An AsyncFn takes Args by value, so the coroutine's own frame holds the
// arguments across suspensions, while the AppHandle reference still needs an app that outlives the
// task.
constexpr CommandRow async(std::string_view name, std::span<const ArgSpec> args,
                           AsyncFn body = nullptr) {
  return {name, args, Mode::async, nullptr, body};
}

}  // namespace

// Rows without a body here are bound at start-up by the part of the program that owns them.
const std::array<CommandRow, kCommandCount> COMMANDS = {{
    // Settings, history and visibility.
    sync("ack", kAt, cmd_ack),
    sync("settings_read", kNone, cmd_settings_read),
    sync("settings_write", kText, cmd_settings_write),
    sync("history_read", kNone, cmd_history_read),
    sync("history_replace", kText, cmd_history_replace),
    sync("history_append", kLine, cmd_history_append),
    sync("notify", kTitleBody, cmd_notify),
    sync("provider_visibility_set", kIdVisibility, cmd_provider_visibility_set),
    sync("grok_set", kOn, cmd_grok_set),
    sync("accounts_enable", kOn, cmd_accounts_enable),
    // Refresh and detection.
    async("ready", kNone, cmd_ready),
    async("refresh", kNone, cmd_refresh),
    async("demo_set", kOn, cmd_demo_set),
    async("providers_detect", kNone, cmd_providers_detect),
    sync("providers_state", kNone, cmd_providers_state),
    // Utilities.
    sync("open_link", kWhat, cmd_open_link),
    sync("app_version", kNone, cmd_app_version),
    sync("is_store", kNone, cmd_is_store),
    sync("error_reports_available", kNone, cmd_error_reports_available),
    sync("error_report_lang", kLang, cmd_error_report_lang),
    sync("report_js_error", kJsError, cmd_report_js_error),
    sync("quit", kNone, cmd_quit),
    sync("user_idle_seconds", kNone, cmd_user_idle_seconds),
    sync("claude_login", kNone, cmd_claude_login),
    sync("provider_open_app", kId, cmd_provider_open_app),
    sync("autostart_get", kNone, cmd_autostart_get),
    sync("autostart_set", kOn, cmd_autostart_set),
    // Automation hooks and the native bird engine.
    sync("e2e_result", kE2eResult, answer_null),
    sync("e2e_state", kNone, answer_null),
    sync("e2e_show", kE2eShow, answer_null),
    sync("e2e_tray_png", kPath, answer_null),
    sync("e2e_panel_png", kPanelPng, answer_null),
    sync("stress_result", kText, answer_null),
    sync("cats_native_start", kCats, cmd_cats_native_start),
    sync("cats_native_stop", kNone, answer_null),
    sync("cats_native_state", kNone, cmd_cats_native_state),
    sync("cats_stage", kCatsStage, answer_null),
    sync("cats_intent", kCatsIntent, cmd_cats_intent),
    sync("cats_visible", kVisible, answer_null),
    sync("cats_perches", kPerches, answer_null),
    sync("phone_notice_seen", kNone, answer_null),
    // Popover, dock, tray and strip (the desktop shell).
    sync("resize_popover", kResizePopover),
    sync("panel_width_set", kWidth),
    sync("set_pinned", kOn),
    sync("is_pinned", kNone),
    sync("close_panel", kNone),
    sync("set_on_top", kOn),
    sync("strip_open_panel", kNone),
    sync("strip_show_panel", kNone),
    sync("strip_panel_shown", kNone),
    async("set_dock", kOn),
    sync("set_tray_items", kItems),
    sync("tray_visible", kOn),
    sync("set_strip_items", kItems),
    sync("strip_items", kNone),
    async("strip_set", kOn),
    sync("strip_resize", kStripResize),
    sync("strip_world", kHeight),
    sync("strip_layout", kVertical),
    sync("strip_layout_get", kNone),
    sync("strip_reorder", kIds),
    sync("strip_world_hit", kRects),
    sync("panel_world_hit", kPanelHit),
    // Updates.
    async("check_update", kNone),
    async("install_update", kNone),
    // Keys and the GitHub sign-in.
    async("manus_key_state", kNone),
    async("manus_key_save", kKey),
    // The two removals wait on the keyring, which may ask the user to unlock it: not on the UI
    // thread.
    async("manus_key_remove", kNone),
    async("provider_key_state", kId),
    async("provider_key_save", kIdKey),
    async("provider_key_remove", kId),
    async("github_device_state", kNone),
    async("github_device_start", kNone),
    sync("github_device_cancel", kNone),
    async("github_sign_out", kNone),
    // Local tools and extra accounts.
    async("codex_login", kNone),
    async("accounts_state", kNone),
    async("account_add", kTool),
    async("account_login", kId),
    async("account_remove", kId),
    // The usage-window starter.
    sync("autostart_state", kNone),
    async("start_now_state", kNone),
    async("start_now", kTarget),
    // The phone link.
    async("ntfy_send", kNtfy),
    sync("phone_state", kNone),
    sync("phone_pair_start", kNone),
    sync("phone_pair_cancel", kNone),
    sync("phone_pair_confirm", kMatches),
    async("phone_unpair", kId),
}};

// Compares names from the start and returns the first match: "ack" gives 0, "settings_read" gives
// 1 and "Ack" gives nothing. A name listed twice would leave its second row out of reach here. The
// number is a place in the list, so inserting or moving a row shifts it.
std::optional<std::size_t> find_command(std::string_view name) {
  for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
    if (COMMANDS[i].name == name) return i;
  }
  return std::nullopt;
}

// Also used by commands whose hooks are unset: claude_login without its tools answers
// "claude_login is not available yet".
std::string unbound_text(std::string_view name) {
  return std::string(name) + " is not available yet";
}

}  // namespace aviary::commands
