#pragma once

#include <optional>
#include <string_view>

#include "engine/readings.h"
#include "util/json_write.h"

namespace aviary::engine {

// A key-based provider's conversion of its answer, given the time in Unix ms.
using ReadingBuilder = std::optional<Reading> (*)(const json::Json& answer, double now_ms);

// Installs the builder for a key-based source, found by its short code; a null builder removes
// it. Only codes of SOURCES rows without a built-in conversion are taken (false otherwise).
// Safe from any thread, at any time.
bool register_reading_builder(std::string_view code, ReadingBuilder builder);

// The reading of one source answer: the built-in conversion of the code, else the registered
// builder of the code. No reading when the value is not an object or no conversion exists.
std::optional<Reading> payload_to_gauges(std::string_view code, double now_ms,
                                         const json::Json& value);

}  // namespace aviary::engine
