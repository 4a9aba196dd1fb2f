/*
 * Converts the used percentages of a Claude answer into windows that show what is left. The
 * five-hour, the seven-day and the per-model figures share one helper and differ just in the
 * ClaudeWindow passed along, which carries kind, length, ids and group.
 */
#include "engine/conversions/conversions.h"

namespace aviary::engine {

namespace {

struct ClaudeWindow {
  WindowKind kind;
  double mins;
  std::string id;
  std::string group_id;
  std::optional<std::string> group;
};

// Without a numeric used_percentage nothing is added. The descriptor is taken by value so that its
// strings can be moved into the window.
void parse_claude_windows(std::vector<UsageWindow>& windows, double now_ms,
                          const json::Json* object, ClaudeWindow w) {
  const auto used = conv::number(conv::member(object, "used_percentage"));
  if (!used) return;
  std::optional<double> resets_at;
  const json::Json* reset = conv::member(object, "resets_at");
  // The reset time may be a date text or a number, and a number is always read as seconds:
  // 1700000000 becomes 1700000000000 ms. If neither form fits, the window is passed on without a
  // reset time.
  if (const std::string* t = conv::text(reset)) {
    resets_at = parse_any_date(*t);
  } else if (const auto secs = conv::number(reset)) {
    resets_at = *secs * 1000;
  }
  push_window_unless_reset(windows, now_ms,
                           {.resets_at = resets_at,
                            .mins = w.mins,
                            .id = std::move(w.id),
                            .group_id = std::move(w.group_id),
                            .group = std::move(w.group),
                            .left_pct = left_percent(100 - *used),
                            .kind = w.kind});
}

}  // namespace

Reading claude_reading(const json::Json& value, double now_ms) {
  Reading r;
  parse_claude_windows(r.windows, now_ms, conv::member(&value, "fiveHour"),
                       {WindowKind::s, 300, "c:5h", "c:main", std::nullopt});
  parse_claude_windows(r.windows, now_ms, conv::member(&value, "sevenDay"),
                       {WindowKind::w, 10080, "c:w", "c:main", std::nullopt});
  const json::Json* models = conv::member(&value, "models");
  if (models != nullptr && models->is_array()) {
    for (const json::Json& model : *models) {
      const json::Json* name = conv::member(&model, "name");
      const std::string* n = conv::text(name);
      // Both ids are built from the name, so an entry without a text name is skipped. The ids keep
      // the raw name, as in "c:m:Opus:w", and the cleaned label serves as the group.
      if (n == nullptr) continue;
      parse_claude_windows(
          r.windows, now_ms, &model,
          {WindowKind::w, 10080, "c:m:" + *n + ":w", "c:m:" + *n, clean_json_label(name)});
    }
  }
  return r;
}

}  // namespace aviary::engine
