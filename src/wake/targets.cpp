#include "wake/targets.h"

#include <array>

#include "accounts/accounts_file.h"
#include "util/json_write.h"

namespace aviary::wake {

namespace {

constexpr std::array<std::string_view, 4> kTargetNames = {"claudeCode", "codex",
                                                          "antigravityGemini", "antigravityClaude"};
constexpr std::array<std::string_view, 4> kReasonNames = {"modelUnsupported", "signedOut", "limit",
                                                          "network"};
constexpr std::array<std::string_view, 5> kOutcomeNames = {"ok", "exit", "timeout", "notReady",
                                                           "noStart"};

void append_member(std::string& out, std::string_view key) {
  out += ',';
  json::append_string(out, key);
  out += ':';
}

}  // namespace

TargetResult not_ready_result(StartTarget target) {
  TargetResult result;
  result.target = target;
  result.outcome = WakeOutcome::not_ready;
  return result;
}

std::string_view target_text(StartTarget target) {
  return kTargetNames[static_cast<std::size_t>(target)];
}

void target_name(StartTarget target, std::string& out) {
  json::append_string(out, target_text(target));
}

std::optional<StartTarget> target_from_name(std::string_view text) {
  for (StartTarget t : kAllTargets) {
    if (target_text(t) == text) return t;
  }
  return std::nullopt;
}

std::optional<AccountTarget> parse_target_id(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto target = target_from_name(text.substr(0, at));
  if (target != StartTarget::claude_code && target != StartTarget::codex) return std::nullopt;
  const std::string_view id = text.substr(at + 1);
  if (!accounts::account_id_is_valid(id)) return std::nullopt;
  const std::string_view tool = target == StartTarget::codex ? "codex-" : "claude-";
  if (!id.starts_with(tool)) return std::nullopt;
  return std::pair{std::string(id), *target};
}

std::string_view wake_reason_text(WakeReason reason) {
  return kReasonNames[static_cast<std::size_t>(reason)];
}

nlohmann::json wake_reason_json(WakeReason reason) { return std::string(wake_reason_text(reason)); }

std::string_view wake_code_text(WakeOutcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

nlohmann::json wake_outcome_json(WakeOutcome outcome) {
  return std::string(wake_code_text(outcome));
}

void write_start_results(std::string& out, const std::vector<TargetResult>& results) {
  out += '[';
  bool first = true;
  for (const auto& r : results) {
    if (!first) out += ',';
    first = false;
    out += "{\"target\":";
    target_name(r.target, out);
    append_member(out, "outcome");
    json::append_string(out, wake_code_text(r.outcome));
    if (r.code) {
      append_member(out, "code");
      out += std::to_string(*r.code);
    }
    if (r.reason) {
      append_member(out, "reason");
      json::append_string(out, wake_reason_text(*r.reason));
    }
    if (r.model) {
      append_member(out, "model");
      json::append_string(out, *r.model);
    }
    if (r.account) {
      append_member(out, "account");
      json::append_string(out, *r.account);
    }
    out += '}';
  }
  out += ']';
}

}  // namespace aviary::wake
