#pragma once

// Expected readings name only the fields they set; g++ 12 warns on designated initializers that
// leave members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/readings.h"
#include "util/json_file.h"
#include "util/json_write.h"

namespace aviary::engine {

// Printers for gtest, so that a failed comparison shows the whole reading.

inline json::Json optional_json(const std::optional<double>& v) {
  return v ? json::Json(*v) : json::Json(nullptr);
}

inline json::Json optional_json(const std::optional<std::string>& v) {
  return v ? json::Json(*v) : json::Json(nullptr);
}

inline json::Json optional_json(const std::optional<WindowKind>& v) {
  return v ? json::Json(std::string(window_kind_text(*v))) : json::Json(nullptr);
}

inline json::Json reading_for_print(const Reading& r) {
  json::Json out = {{"renewsAt", optional_json(r.renews_at)},
                    {"windows", json::Json::array()},
                    {"balances", json::Json::array()},
                    {"spend", json::Json::array()},
                    {"used", json::Json::array()},
                    {"detail", r.detail},
                    {"plan", optional_json(r.plan)}};
  for (const auto& w : r.windows) {
    out["windows"].push_back({{"resetsAt", optional_json(w.resets_at)},
                              {"mins", optional_json(w.mins)},
                              {"id", w.id},
                              {"groupId", w.group_id},
                              {"group", optional_json(w.group)},
                              {"leftPct", w.left_pct},
                              {"kind", window_kind_text(w.kind)}});
  }
  for (const auto& b : r.balances) {
    out["balances"].push_back({{"id", b.id},
                               {"currency", optional_json(b.currency)},
                               {"unit", b.unit},
                               {"amount", b.amount}});
  }
  for (const auto& s : r.spend) {
    out["spend"].push_back({{"id", s.id},
                            {"currency", s.currency},
                            {"amount", s.amount},
                            {"period", optional_json(s.period)}});
  }
  for (const auto& u : r.used) {
    out["used"].push_back({{"id", u.id},
                           {"unit", u.unit},
                           {"amount", u.amount},
                           {"period", optional_json(u.period)}});
  }
  return out;
}

inline void PrintTo(const Reading& r, std::ostream* os) {
  *os << json::write(reading_for_print(r));
}

}  // namespace aviary::engine

namespace aviary::testing {

// The shared answer fixtures: plain reader outputs, also read by the page tests.
inline json::Json load_answer(std::string_view name) {
  const auto path = std::filesystem::path(AVIARY_FIXTURES) / "answers" / std::string(name);
  auto answer = json::read_file(path);
  if (!answer) {
    ADD_FAILURE() << path << ": " << answer.error();
    return nullptr;
  }
  return std::move(answer).value();
}

// 2026-03-14T10:00:00Z, the time the fixtures were read at: every reset in them lies after it.
inline constexpr double kFixtureNow = 1773482400000;

// Unix seconds to ms, for the fixtures' second stamps.
inline constexpr double ms(double unix_s) { return unix_s * 1000; }

}  // namespace aviary::testing
