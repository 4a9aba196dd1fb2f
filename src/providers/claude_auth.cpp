#include "providers/claude_auth.h"

#include "platform/paths.h"
#include "providers/claude_usage.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

bool has_white_space(std::string_view utf8) {
  const std::string decoded = text::decode_utf8_lossy(utf8);
  std::size_t i = 0;
  while (i < decoded.size()) {
    const auto lead = static_cast<unsigned char>(decoded[i]);
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    len = std::min(len, decoded.size() - i);
    char32_t c = len == 1 ? lead : lead & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(decoded[i + k]) & 0x3F);
    }
    if (text::is_white_space(c)) return true;
    i += len;
  }
  return false;
}

std::optional<std::string_view> trimmed_string(const json::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return text::trim_white_space(value.get_ref<const std::string&>());
}

}  // namespace

std::optional<std::string> account_email(const json::Json& value) {
  auto email = trimmed_string(value);
  if (!email || email->size() >= 255 || email->find('@') == std::string_view::npos ||
      has_white_space(*email)) {
    return std::nullopt;
  }
  return std::string(*email);
}

std::optional<std::string> account_plan(const json::Json& value) {
  auto plan = trimmed_string(value);
  if (!plan || plan->empty() || plan->size() > 40) return std::nullopt;
  return std::string(*plan);
}

std::optional<ClaudeAuth> parse_claude_auth_status(std::string_view out) {
  const std::string decoded = text::decode_utf8_lossy(out);
  auto parsed = json::parse(text::trim_white_space(decoded));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& answer = *parsed;
  auto logged_in = answer.find("loggedIn");
  if (logged_in == answer.end() || !logged_in->is_boolean()) return std::nullopt;

  ClaudeAuth auth;
  if (!logged_in->get<bool>()) return auth;
  auto method = answer.find("authMethod");
  const bool web = method != answer.end() && method->is_string() &&
                   method->get_ref<const std::string&>() == kClaudeWebAuthMethod;
  auth.sign_in = web ? ClaudeSignIn::web_account : ClaudeSignIn::other_method;
  if (auto it = answer.find("email"); it != answer.end()) auth.email = account_email(*it);
  if (auto it = answer.find("subscriptionType"); it != answer.end()) {
    auth.plan = account_plan(*it);
  }
  return auth;
}

asio::awaitable<std::optional<ClaudeAuth>> claude_auth_status(std::optional<EnvPair> extra,
                                                              std::chrono::nanoseconds timeout,
                                                              platform::Processes& processes) {
  auto exe = find_claude_exe();
  if (!exe) co_return std::nullopt;
  platform::SpawnSpec spec;
  spec.argv = {*exe, "auth", "status"};
  spec.cwd = platform::system_paths().temp_dir();
  spec.stdin_mode = platform::StdinMode::null;
  keep_base_env(spec);
  if (extra) spec.add.push_back(std::move(*extra));
  auto run = co_await run_owned(processes, std::move(spec), timeout);
  if (!run || run->timed_out) co_return std::nullopt;
  co_return parse_claude_auth_status(run->out);
}

asio::awaitable<std::optional<ClaudeSignIn>> claude_signed_in(std::chrono::nanoseconds timeout,
                                                              platform::Processes& processes) {
  auto auth = co_await claude_auth_status(std::nullopt, timeout, processes);
  if (!auth) co_return std::nullopt;
  co_return auth->sign_in;
}

}  // namespace aviary::providers
