/*
 * Turns a source's JSON answer into a Reading, chosen by the source's short code. Codes in a fixed
 * table use a built-in conversion; others use a builder that is registered at run time in an array
 * indexed by source number. The two public functions share only that array.
 */
#include "engine/gauges.h"

#include <array>
#include <atomic>

#include "engine/conversions/conversions.h"
#include "engine/sources.h"

namespace aviary::engine {

namespace {

using Conversion = Reading (*)(const json::Json& value, double now_ms);

struct Fixed {
  std::string_view code;
  Conversion convert;
};

constexpr Fixed kFixed[] = {
    {"c", claude_reading},      {"x", codex_reading},
    {"a", antigravity_reading}, {"m", manus_reading},
    {"g", grok_reading},        {"copilot", copilot_reading},
    {"kiro", kiro_reading},     {"jetbrains", jetbrains_reading},
};

const Fixed* fixed_for(std::string_view code) {
  for (const auto& f : kFixed) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// One slot per source number; atomics, so registering needs no lock against the card builder.
std::array<std::atomic<ReadingBuilder>, kSourceCount> g_builders{};

}  // namespace

bool register_reading_builder(std::string_view code, ReadingBuilder builder) {
  // A builder stored for a built-in code would never be called, because payload_to_gauges asks the
  // fixed table first.
  if (fixed_for(code) != nullptr) return false;
  const SourceDef* row = source_by_code(code);
  if (row == nullptr) return false;
  g_builders[row->index].store(builder, std::memory_order_release);
  return true;
}

std::optional<Reading> payload_to_gauges(std::string_view code, double now_ms,
                                         const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (const Fixed* f = fixed_for(code)) return f->convert(value, now_ms);
  const SourceDef* row = source_by_code(code);
  if (row == nullptr) return std::nullopt;
  // Loaded once into a local, so that the null test and the call see the same pointer even when
  // another thread replaces or removes the builder in between.
  const ReadingBuilder builder = g_builders[row->index].load(std::memory_order_acquire);
  if (builder == nullptr) return std::nullopt;
  return builder(value, now_ms);
}

}  // namespace aviary::engine
