#include "providers/manus.h"

#include <array>

#include "engine/shapes.h"
#include "providers/answer_fields.h"
#include "providers/http.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::providers {

using namespace fields;

namespace {

constexpr std::string_view kManusOrigin = "https://api.manus.ai";
constexpr std::string_view kManusPath = "/v2/usage.availableCredits";

constexpr std::array<std::string_view, 8> kCreditNames = {
    "total_credits",       "free_credits",  "periodic_credits", "addon_credits",
    "pro_monthly_credits", "event_credits", "refresh_credits",  "max_refresh_credits"};
constexpr std::array<std::string_view, 2> kTimeNames = {"next_refresh_time", "current_period_end"};

std::string snake_case(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  for (const auto n : names) {
    if (n == name) return true;
  }
  return false;
}

json::Json credit_value(const json::Json& v) {
  if (v.is_number()) return v;
  if (v.is_string()) {
    if (auto n = engine::parse_decimal(v.get_ref<const std::string&>()); n && std::isfinite(*n)) {
      return *n;
    }
  }
  return nullptr;
}

const json::Json* credit_object(const json::Json& body) {
  for (const char* key : {"data", "result", "response", "availableCredits"}) {
    if (const json::Json* o = object_member(&body, key)) return o;
  }
  return body.is_object() ? &body : nullptr;
}

ManusRead rejection(const Answer& answer, bool refused) {
  std::string code;
  if (const std::string* c = text(member(object_member(&answer.body, "error"), "code"))) {
    code = engine::clean_field_name(*c);
  }
  if (answer.status == 200 && code.empty()) {
    return {err("manus: unexpected answer, fields " + engine::manus_answer_shape_text(answer.body)),
            refused};
  }
  std::string out = "manus: HTTP " + std::to_string(answer.status) + " " + code;
  return {err(std::string(aviary::text::trim_white_space(out))), refused};
}

}  // namespace

ManusRead read_manus_answer(const Answer& answer) {
  if (answer.status == 401 || answer.status == 403) return {err("Manus key not accepted"), true};
  const json::Json* ok = member(&answer.body, "ok");
  if (ok != nullptr && ok->is_boolean() && !ok->get<bool>()) return rejection(answer, true);
  const json::Json* credits = credit_object(answer.body);
  if (credits == nullptr) return rejection(answer, false);

  json::Json value = json::Json::object();
  for (const auto& [raw, v] : credits->items()) {
    const std::string name = snake_case(raw);
    if (one_of(name, kCreditNames)) {
      value[name] = credit_value(v);
    } else if (one_of(name, kTimeNames)) {
      value[name] = engine::json_epoch_secs(&v).value_or(0);
    } else if (name == "refresh_interval") {
      value[name] = v.is_string() ? ascii_lower(v.get_ref<const std::string&>()) : std::string();
    }
  }
  for (const char* key : {"total_credits", "refresh_credits", "periodic_credits"}) {
    if (const json::Json* first = member(&value, key)) {
      if (first->is_number()) return {std::move(value), false};
      break;
    }
  }
  return rejection(answer, false);
}

asio::awaitable<ManusRead> fetch_manus(std::string key) {
  http::Request req;
  req.url = api_origin(kManusOrigin, "manus") + std::string(kManusPath);
  req.timeout = api_target().timeout;
  req.headers.emplace_back("x-manus-api-key", std::move(key));
  const http::Response res = co_await http::send(std::move(req));
  if (res.failure == http::Failure::could_not_start) co_return ManusRead{err(res.description)};
  if (!res.ok()) co_return ManusRead{err("manus: " + res.description)};
  Answer answer;
  answer.status = static_cast<std::uint16_t>(res.status);
  if (auto parsed = json::parse(res.body)) answer.body = std::move(*parsed);
  co_return read_manus_answer(answer);
}

asio::awaitable<Result<json::Json>> fetch_manus_usage(std::string key) {
  ManusRead read = co_await fetch_manus(std::move(key));
  co_return std::move(read.value);
}

}  // namespace aviary::providers
