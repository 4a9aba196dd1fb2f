/*
 * Maps how a command-line run ended to a TargetResult and looks in the printed text for the cause
 * of a failure. A run that finished with a non-zero or absent code has its two streams joined and
 * tested against an ordered table of patterns; the other endings need no text. Finding the name of
 * a refused model is a separate search, made on the text in its original case.
 */
#include "wake/classify.h"

#include <array>
#include <utility>

#include "util/regex.h"
#include "util/text.h"

namespace aviary::wake {

namespace {

// Written for lower-case text; the subject is lower-cased (ASCII only) first.
const regex::Fixed kModelUnsupported(
    R"(model_not_found|is not supported when using codex|model[^\n]{0,80}\b(is not supported|not supported|does not exist|not found|not available|unsupported|is not enabled)|(unknown|invalid|unsupported) model)");
// The word boundaries keep 429 from matching inside a longer number such as 14290.
const regex::Fixed kLimit(
    R"(usage limit|usage_limit|rate.?limit|\b429\b|too many requests|limit reached|limit exceeded|hit your (usage )?limit|quota (exceeded|exhausted)|resource_exhausted|out of credits|insufficient (credits|quota))");
// \x22 is a double quote. The optional quote and tool name let "run `codex login`" and "run
// /login" both match.
const regex::Fixed kSignedOut(
    R"(not logged in|not signed in|log ?in required|please (log|sign) ?in|run [`'\x22]?(codex |claude |/)?login|authentication (required|failed)|\b401\b|unauthori[sz]ed|invalid (api key|token|credentials)|token (has )?expired|session expired|sign in again)");
// Broad words such as "offline" match on their own; being last in the table, they decide just when
// no other pattern matched.
const regex::Fixed kNetwork(
    R"(could not resolve|failed to lookup|dns error|enotfound|econnrefused|econnreset|etimedout|enetunreach|network (error|is unreachable)|connection (refused|reset|closed|error|failed|timed out)|failed to connect|error sending request|stream disconnected|offline|no internet)");

// The limit pattern is tried before the signed-out one: a text with both is a limit.
const std::array<std::pair<const regex::Fixed*, WakeReason>, 4> kReasonPatterns = {{
    {&kModelUnsupported, WakeReason::model_unsupported},
    {&kLimit, WakeReason::limit},
    {&kSignedOut, WakeReason::signed_out},
    {&kNetwork, WakeReason::network},
}};

// Carries its own (?i) because it runs on text that was not lower-cased. Each alternative has its
// own group, so a match sets either group 1 or group 2.
const regex::Fixed kRefusedModel(
    R"((?i)(?:the\s+)?['"`]([A-Za-z0-9._-]+)['"`]\s+model\b|model\s+['"`]([A-Za-z0-9._-]+)['"`])");

// None of the patterns reaches across a line feed, so a long text is searched line by line:
// the same answers, with the match limit spent on one line at a time.
bool matches_some_line(const regex::Regex& re, std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    const auto line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // A search that fails counts as no match for this line, and the next line is still tried.
    auto found = regex::search(re, line);
    if (found && *found) return true;
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
}

}  // namespace

std::string combined_text(const CliFinished& run) {
  std::string text;
  text.reserve(run.stderr_text.size() + 1 + run.stdout_text.size());
  // The line feed keeps the end of one stream from joining the start of the other into a false
  // match. With the error text first, a model name quoted there is found before one in the output.
  text.append(run.stderr_text).append("\n").append(run.stdout_text);
  return text;
}

std::optional<WakeReason> classify_wake_output(std::string_view text) {
  const std::string lower = aviary::text::ascii_lower(text);
  // Table order outranks position in the text: "connection refused" on the first line and "401" on
  // the last give signed_out, since the whole text is searched for one pattern before the next is
  // tried.
  for (const auto& [pattern, reason] : kReasonPatterns) {
    const auto& re = pattern->get();
    if (re && matches_some_line(*re, lower)) return reason;
  }
  return std::nullopt;
}

std::optional<std::string> refused_model_name(std::string_view text) {
  const auto& re = kRefusedModel.get();
  if (!re) return std::nullopt;
  auto found = regex::find(*re, text);
  if (!found || !*found) return std::nullopt;
  const auto& m = **found;
  return std::string(m.has(1) ? m.group(1) : m.group(2));
}

TargetResult result_from_run(StartTarget target, const CliRun& run) {
  TargetResult result;
  result.target = target;
  if (std::holds_alternative<CliTimedOut>(run)) {
    result.outcome = WakeOutcome::timeout;
  } else if (std::holds_alternative<CliNotStarted>(run)) {
    result.outcome = WakeOutcome::no_start;
  } else {
    const auto& finished = std::get<CliFinished>(run);
    // An absent code does not equal 0, so it takes the exit branch and is stored as -1.
    if (finished.code == 0) {
      result.outcome = WakeOutcome::ok;
    } else {
      result.outcome = WakeOutcome::exit;
      result.code = finished.code.value_or(-1);
      result.reason = classify_wake_output(combined_text(finished));
    }
  }
  return result;
}

}  // namespace aviary::wake
