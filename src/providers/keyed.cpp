#include "providers/keyed.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "engine/shapes.h"
#include "platform/data_folder.h"
#include "providers/http.h"
#include "providers/readers.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

constexpr KeyedHost kOpenRouterHosts[] = {{"intl", "https://openrouter.ai", "/api/v1/key"}};
constexpr KeyedHost kDeepSeekHosts[] = {{"intl", "https://api.deepseek.com", "/user/balance"}};
constexpr KeyedHost kKimiHosts[] = {
    {"intl", "https://api.moonshot.ai", "/v1/users/me/balance"},
    {"cn", "https://api.moonshot.cn", "/v1/users/me/balance"},
};
constexpr KeyedHost kMiniMaxHosts[] = {
    {"intl", "https://api.minimax.io", "/v1/token_plan/remains"},
    {"cn", "https://api.minimaxi.com", "/v1/token_plan/remains"},
};
constexpr KeyedHost kOpenAiHosts[] = {{"intl", "https://api.openai.com", "/v1/organization/costs"}};
constexpr KeyedHost kAnthropicHosts[] = {
    {"intl", "https://api.anthropic.com", "/v1/organizations/cost_report"}};

constexpr std::string_view kOpenAiPrefixes[] = {"sk-admin-"};
constexpr std::string_view kAnthropicPrefixes[] = {"sk-ant-admin"};
constexpr FixedHeader kAnthropicHeaders[] = {{"anthropic-version", "2023-06-01"}};

constexpr std::string_view kHostsFile = "key-hosts.json";

std::mutex& target_mutex() {
  static std::mutex m;
  return m;
}

ApiTarget initial_target() {
  ApiTarget t;
#ifdef AVIARY_TEST_API_OVERRIDE
  // Builds made for end-to-end tests only: the whole binary talks to a loopback peer.
  if (const char* base = std::getenv("AVIARY_TEST_API_BASE"); base != nullptr && *base != '\0') {
    t.base = base;
  }
#endif
  return t;
}

ApiTarget& target() {
  static ApiTarget t = initial_target();
  return t;
}

}  // namespace

const std::array<KeyedProvider, kKeyedProviderCount> KEYED_PROVIDERS = {{
    {"openrouter",
     "OpenRouter",
     &KEYSTORE_ENTRIES[1],
     kOpenRouterHosts,
     openrouter_answer,
     openrouter_reading,
     {},
     {},
     {},
     nullptr,
     5},
    {"deepseek",
     "DeepSeek",
     &KEYSTORE_ENTRIES[2],
     kDeepSeekHosts,
     deepseek_answer,
     deepseek_reading,
     {},
     {},
     {},
     nullptr,
     6},
    {"kimi",
     "Kimi",
     &KEYSTORE_ENTRIES[3],
     kKimiHosts,
     kimi_answer,
     kimi_reading,
     {},
     {},
     {},
     nullptr,
     7},
    {"minimax",
     "MiniMax",
     &KEYSTORE_ENTRIES[4],
     kMiniMaxHosts,
     minimax_answer,
     minimax_reading,
     {},
     {},
     {},
     nullptr,
     8},
    {"openai",
     "OpenAI",
     &KEYSTORE_ENTRIES[5],
     kOpenAiHosts,
     openai_costs_answer,
     openai_reading,
     kOpenAiPrefixes,
     {},
     {},
     openai_cost_query,
     9},
    {"anthropic", "Anthropic", &KEYSTORE_ENTRIES[6], kAnthropicHosts, anthropic_costs_answer,
     anthropic_reading, kAnthropicPrefixes, "x-api-key", kAnthropicHeaders, anthropic_cost_query,
     10},
}};

const KeyedProvider* keyed_provider_for_source(std::size_t source) {
  for (const auto& row : KEYED_PROVIDERS) {
    if (row.source == source) return &row;
  }
  return nullptr;
}

const KeyedProvider* keyed_provider_by_id(std::string_view id) {
  for (const auto& row : KEYED_PROVIDERS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

void register_keyed_reading_builders() {
  for (const auto& row : KEYED_PROVIDERS)
    (void)engine::register_reading_builder(row.id, row.builder);
}

void set_api_target(ApiTarget t) {
  std::lock_guard lock(target_mutex());
  target() = std::move(t);
}

ApiTarget api_target() {
  std::lock_guard lock(target_mutex());
  return target();
}

std::string api_origin(std::string_view table_origin, std::string_view region) {
  ApiTarget t = api_target();
  if (!t.base) return std::string(table_origin);
  return *t.base + "/" + std::string(region);
}

std::vector<KeyedRequest> keyed_request_urls(const KeyedProvider& row, std::int64_t now_ms) {
  const std::string query = row.query != nullptr ? row.query(now_ms) : std::string();
  std::vector<KeyedRequest> out;
  for (const auto& host : row.hosts) {
    out.push_back(
        {api_origin(host.origin, host.region) + std::string(host.path) + query, host.region});
  }
  return out;
}

asio::awaitable<Result<Answer>> send_keyed_request(const KeyedProvider& row, std::string url,
                                                   std::string key) {
  http::Request req;
  req.url = std::move(url);
  req.timeout = api_target().timeout;
  req.headers.emplace_back("Accept", "application/json");
  if (!row.key_header.empty()) {
    req.headers.emplace_back(std::string(row.key_header), std::move(key));
    for (const auto& h : row.extra_headers) {
      req.headers.emplace_back(std::string(h.name), std::string(h.value));
    }
  } else {
    req.authorization = "Bearer " + key;
  }
  const http::Response res = co_await http::send(std::move(req));
  const std::string id(row.id);
  switch (res.failure) {
    case http::Failure::none:
      break;
    case http::Failure::could_not_start:
      co_return err(id + ": could not start a request");
    case http::Failure::timed_out:
      co_return err(id + ": timed out");
    case http::Failure::could_not_connect:
      co_return err(id + ": could not connect");
    case http::Failure::other:
      co_return err(id + ": request failed");
  }
  Answer answer;
  answer.status = static_cast<std::uint16_t>(res.status);
  if (auto parsed = json::parse(res.body)) answer.body = std::move(*parsed);
  co_return answer;
}

asio::awaitable<HostLoopOutcome> try_keyed_hosts(const KeyedProvider& row, std::string key,
                                                 std::vector<KeyedRequest> requests) {
  HostLoopOutcome out;
  for (auto& request : requests) {
    auto answer = co_await send_keyed_request(row, std::move(request.url), key);
    if (!answer) {
      if (!out.other_failure) out.other_failure = answer.error();
      continue;
    }
    auto read = row.reader(*answer, request.region);
    if (read || read.error().find(": unexpected answer") != std::string::npos) {
      out.answered = std::move(read);
      out.region = request.region;
      co_return out;
    }
    if (std::string_view(read.error()).ends_with("key not accepted")) {
      out.key_failure = read.error();
    } else if (!out.other_failure) {
      out.other_failure = read.error();
    }
  }
  co_return out;
}

std::string host_loop_failure(const KeyedProvider& row, const HostLoopOutcome& outcome) {
  if (outcome.other_failure) return *outcome.other_failure;
  if (outcome.key_failure) return *outcome.key_failure;
  return key_rejected_text(row);
}

asio::awaitable<Result<json::Json>> fetch_keyed_usage(const KeyedProvider& row, std::string key,
                                                      std::filesystem::path data_dir,
                                                      std::int64_t now_ms) {
  std::vector<KeyedRequest> requests = keyed_request_urls(row, now_ms);
  const json::Json hosts = read_key_hosts(data_dir);
  bool pinned = false;
  if (auto it = hosts.find(row.id); it != hosts.end() && it->is_string()) {
    const auto& region = it->get_ref<const std::string&>();
    for (auto& request : requests) {
      if (request.region == region) {
        requests = {std::move(request)};
        pinned = true;
        break;
      }
    }
  }
  HostLoopOutcome outcome = co_await try_keyed_hosts(row, std::move(key), std::move(requests));
  if (!outcome.answered) co_return err(host_loop_failure(row, outcome));
  if (!pinned && row.hosts.size() >= 2) set_key_host(data_dir, row.id, outcome.region);
  co_return std::move(*outcome.answered);
}

json::Json read_key_hosts(const std::filesystem::path& data_dir) {
  const auto path = platform::data_file(data_dir, kHostsFile);
  if (!path) return json::Json::object();
  auto bytes = files::read_all(*path, kMaxKeyHostsBytes);
  if (!bytes) return json::Json::object();
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return json::Json::object();
  return std::move(*parsed);
}

void set_key_host(const std::filesystem::path& data_dir, std::string_view source_id,
                  std::optional<std::string_view> region) {
  const auto path = platform::data_file(data_dir, kHostsFile);
  if (!path) return;
  json::Json hosts = json::Json::object();
  std::error_code ec;
  if (std::filesystem::exists(*path, ec)) {
    auto bytes = files::read_all(*path, kMaxKeyHostsBytes);
    // What we could not read cannot be kept aside either, so it stays.
    if (!bytes) return;
    auto parsed = json::parse(*bytes);
    if (parsed && parsed->is_object()) {
      hosts = std::move(*parsed);
    } else {
      // Never overwrite what we could not read without keeping a copy.
      std::filesystem::path bad = *path;
      bad += ".bad";
      if (!files::keep_aside(bad, *bytes)) return;
    }
  }
  const std::string id(source_id);
  if (region) {
    hosts[id] = std::string(*region);
  } else {
    hosts.erase(id);
  }
  platform::make_data_dir(data_dir);
  (void)files::replace_atomically(*path, json::write(hosts));
}

std::string key_rejected_text(const KeyedProvider& row) {
  return std::string(row.name) + " key not accepted";
}

std::string http_failure_text(std::string_view id, const Answer& answer) {
  std::string out(id);
  out += ": HTTP " + std::to_string(answer.status) + " " + engine::api_error_text(answer.body);
  return std::string(text::trim_white_space(out));
}

std::string keyed_unexpected_text(std::string_view id, const json::Json& body) {
  return std::string(id) + ": unexpected answer, fields " + engine::json_shape_text(body);
}

std::optional<std::string> currency_code(const json::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string code(text::trim_white_space(value->get_ref<const std::string&>()));
  if (code.size() != 3) return std::nullopt;
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return code;
}

void add_cost(CostList& costs, const std::string& currency, double amount) {
  for (auto& [have, sum] : costs) {
    if (have == currency) {
      sum += amount;
      return;
    }
  }
  costs.emplace_back(currency, amount);
}

json::Json build_costs_object(const std::string& month, const CostList& costs) {
  json::Json list = json::Json::array();
  for (const auto& [currency, amount] : costs) {
    const double rounded = std::round(amount * 10000.0) / 10000.0;
    json::Json entry = {{"currency", currency}};
    entry["amount"] = std::isfinite(rounded) ? json::Json(rounded) : json::Json(nullptr);
    list.push_back(std::move(entry));
  }
  return {{"month", month}, {"costs", std::move(list)}};
}

}  // namespace aviary::providers
