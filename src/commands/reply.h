/*
 * Each builder wraps finished JSON text in a successful Result, so callers pass plain values:
 * text_reply has its input written as a JSON string, and empty text becomes a pair of quotes, not
 * an empty reply.
 */
#pragma once

#include <string>
#include <string_view>

#include "util/json_write.h"
#include "util/result.h"

// Builders of a body's JSON reply text.
namespace aviary::commands {

inline Result<std::string> null_reply() { return std::string("null"); }

inline Result<std::string> bool_reply(bool v) { return std::string(v ? "true" : "false"); }

inline Result<std::string> text_reply(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

inline Result<std::string> number_reply(double v) {
  std::string out;
  json::append_number(out, v);
  return out;
}

}  // namespace aviary::commands
