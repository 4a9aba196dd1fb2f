#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "providers/keyed.h"
#include "util/json_write.h"
#include "util/result.h"

// Manus is read with a key of its own but has no keyed-provider row: one request to one endpoint.
namespace aviary::providers {

struct ManusRead {
  Result<json::Json> value;  // the credit fields, or the error text
  bool refused = false;      // the answer said "ok": false
};

// Reduces one answer to the credit fields (names in snake case), or an error text.
ManusRead read_manus_answer(const Answer& answer);

// One usage request with the key; the value object or "Manus key not accepted",
// "manus: HTTP <status> <code>", "manus: <transport failure>", "manus: unexpected answer, ...".
asio::awaitable<ManusRead> fetch_manus(std::string key);
asio::awaitable<Result<json::Json>> fetch_manus_usage(std::string key);

}  // namespace aviary::providers
