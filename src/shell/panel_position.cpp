#include "shell/panel_position.h"

#include <system_error>

#include "util/files.h"
#include "util/json_read.h"

namespace aviary::shell {

namespace {

json::Json bar_top_value(double bar_top) {
  return std::isfinite(bar_top) ? json::Json(bar_top) : json::Json(nullptr);
}

bool numbers(const json::Json& doc, const char* a, const char* b) {
  auto x = doc.find(a);
  auto y = doc.find(b);
  return x != doc.end() && y != doc.end() && x->is_number() && y->is_number();
}

}  // namespace

std::optional<json::Json> read_panel_position(const std::filesystem::path& data_dir) {
  auto text = files::read_all(data_dir / kPanelPositionFile);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

void write_panel_position(const std::filesystem::path& data_dir, std::int64_t x, std::int64_t y,
                          double bar_top) {
  json::Json doc = {{"x", x}, {"y", y}, {"bt", bar_top_value(bar_top)}};
  (void)files::replace_atomically(data_dir / kPanelPositionFile, json::write(doc));
}

void replace_panel_bar_top(const std::filesystem::path& data_dir, double bar_top) {
  auto doc = read_panel_position(data_dir);
  if (!doc || !doc->is_object()) return;
  (*doc)["bt"] = bar_top_value(bar_top);
  (void)files::replace_atomically(data_dir / kPanelPositionFile, json::write(*doc));
}

void remove_panel_position(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / kPanelPositionFile, ec);
}

bool starts_pinned(const std::optional<json::Json>& doc) {
  if (!doc || !doc->is_object()) return false;
  return numbers(*doc, "lx", "ly") || numbers(*doc, "x", "y");
}

std::optional<double> stored_bar_top(const std::optional<json::Json>& doc) {
  if (!doc || !doc->is_object()) return std::nullopt;
  auto bt = doc->find("bt");
  if (bt == doc->end() || !bt->is_number()) return std::nullopt;
  double v = bt->get<double>();
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

}  // namespace aviary::shell
