#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/gauges.h"
#include "providers/keystore.h"
#include "util/json_write.h"
#include "util/result.h"

// The key-based provider APIs: a static table of six rows, the request loop over a row's regional
// hosts, and the region memory key-hosts.json.
namespace aviary::providers {

// An HTTP answer as readers see it: the body as JSON (null when empty or not JSON) and the status.
struct Answer {
  json::Json body;
  std::uint16_t status = 0;
};

// The value object, or an error text that opens with the row id and a colon.
using AnswerReader = Result<json::Json> (*)(const Answer& answer, std::string_view region);
using QueryText = std::string (*)(std::int64_t now_ms);

struct KeyedHost {
  std::string_view region;  // "intl" or "cn"
  std::string_view origin;  // "https://host"
  std::string_view path;
};

struct FixedHeader {
  std::string_view name;
  std::string_view value;
};

struct KeyedProvider {
  std::string_view id;
  std::string_view name;  // display name
  const KeystoreEntry* credential;
  std::span<const KeyedHost> hosts;  // in order of asking
  AnswerReader reader;
  engine::ReadingBuilder builder;
  std::span<const std::string_view> prefixes;  // accepted key prefixes, checked on save only
  std::string_view key_header;                 // empty: "Authorization: Bearer <key>"
  std::span<const FixedHeader> extra_headers;
  QueryText query;  // null: none
  std::size_t source;
};

inline constexpr std::size_t kKeyedProviderCount = 6;
extern const std::array<KeyedProvider, kKeyedProviderCount> KEYED_PROVIDERS;

// The first row with this source number, or with exactly this id; null when none.
const KeyedProvider* keyed_provider_for_source(std::size_t source);
const KeyedProvider* keyed_provider_by_id(std::string_view id);

// Installs each row's reading builder with the usage engine.
void register_keyed_reading_builders();

// Where provider requests go and how long each may take. Production: the table's https origins
// and 10 s. Tests point every origin at one loopback base: "<base>/<region><path>" (Manus:
// "<base>/manus<path>") and shorten the limit.
struct ApiTarget {
  std::optional<std::string> base;
  std::chrono::milliseconds timeout{10'000};
};
void set_api_target(ApiTarget target);
ApiTarget api_target();
// The origin of a request after the override: the table's, or "<base>/<region>".
std::string api_origin(std::string_view table_origin, std::string_view region);

struct KeyedRequest {
  std::string url;
  std::string_view region;
};

// One request per host, in row order: origin, path, then the row's query for `now_ms`.
std::vector<KeyedRequest> keyed_request_urls(const KeyedProvider& row, std::int64_t now_ms);

// One GET with the JSON accept header and the row's key header. Transport failures give
// "<id>: could not start a request", "<id>: timed out", "<id>: could not connect" or
// "<id>: request failed", in that order of precedence.
asio::awaitable<Result<Answer>> send_keyed_request(const KeyedProvider& row, std::string url,
                                                   std::string key);

// The row's value object, or an error text. Asks the remembered region only when key-hosts.json
// names one of the row's regions, else every host in order, and remembers the region that
// answered for rows with two or more hosts.
asio::awaitable<Result<json::Json>> fetch_keyed_usage(const KeyedProvider& row, std::string key,
                                                      std::filesystem::path data_dir,
                                                      std::int64_t now_ms);

// What one pass over hosts ended with: the answer of the host that ended it (its reader's value
// or an unexpected-answer text), else the failures kept on the way.
struct HostLoopOutcome {
  std::optional<Result<json::Json>> answered;
  std::string_view region;                   // of the host that answered
  std::optional<std::string> other_failure;  // the first transport or reader failure
  std::optional<std::string> key_failure;    // the last key rejection
};
asio::awaitable<HostLoopOutcome> try_keyed_hosts(const KeyedProvider& row, std::string key,
                                                 std::vector<KeyedRequest> requests);
// The text of a loop that no host ended.
std::string host_loop_failure(const KeyedProvider& row, const HostLoopOutcome& outcome);

// key-hosts.json: source id to region. Empty when missing, unreadable or not a JSON object. A file
// that does not parse is kept aside as key-hosts.json.bad before the next write replaces it; one
// that cannot be read (not a regular file, or over the cap) is never replaced.
inline constexpr std::uint64_t kMaxKeyHostsBytes = 1024 * 1024;  // a dozen short members in use
json::Json read_key_hosts(const std::filesystem::path& data_dir);
// Sets or (with none) removes the member; the file is replaced atomically. Failures are ignored.
void set_key_host(const std::filesystem::path& data_dir, std::string_view source_id,
                  std::optional<std::string_view> region);

// Shared reader helpers.
// "<name> key not accepted".
std::string key_rejected_text(const KeyedProvider& row);
// "<id>: HTTP <status> <code>", trimmed.
std::string http_failure_text(std::string_view id, const Answer& answer);
// "<id>: unexpected answer, fields <shape>".
std::string keyed_unexpected_text(std::string_view id, const json::Json& body);
// Exactly three letters A-Z after trimming and upper-casing; null stands for absent.
std::optional<std::string> currency_code(const json::Json* value);

using CostList = std::vector<std::pair<std::string, double>>;
void add_cost(CostList& costs, const std::string& currency, double amount);
// {month, costs: [{currency, amount rounded to 4 places, or null when not finite}]}.
json::Json build_costs_object(const std::string& month, const CostList& costs);

}  // namespace aviary::providers
