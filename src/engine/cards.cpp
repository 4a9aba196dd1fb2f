/*
 * Builds a status card for each source from its last answer, error, age and settings, and writes
 * cards and whole snapshots as compact JSON. In build_source_cards the error text goes through
 * classify_error_state and state_for to choose the state, and through card_error_text for the text
 * that is kept. The writers append to a string passed down from the outermost call, so nested
 * objects need no temporary strings of their own. SourceCardList keeps a card list behind its own
 * mutex, while the builders and writers work only on their arguments.
 */
#include "engine/cards.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "engine/gauges.h"
#include "errreport/scrub.h"
#include "util/numbers.h"
#include "util/text.h"

namespace aviary::engine {

namespace {

// Lower-cases for the phrase test. ASCII is lowered; two characters lower-case to text that
// holds ASCII (KELVIN SIGN to "k", U+0130 to "i" and U+0307) and are mapped so. Every other
// character lower-cases to non-ASCII, which cannot change whether an ASCII phrase is found, so
// it is kept as it is.
std::string lower_for_phrases(std::string_view s) {
  std::string out;
  // This is a starting size, not a limit: the Kelvin sign shrinks from three bytes to one, but
  // U+0130 grows from two to three.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      // substr stops at the end of the text, so a sequence cut off there simply fails the
      // comparison and is copied by the last branch.
      out += 'k';
      i += 3;
    } else if (s.substr(i, 2) == "\xC4\xB0") {
      out += "i\xCC\x87";
      i += 2;
    } else {
      // Other multi-byte characters are copied one byte at a time. Their later bytes are all 0x80
      // or above, so none is mistaken for an ASCII letter.
      out += c;
      ++i;
    }
  }
  return out;
}

// An initializer_list does not own its elements. Their array lasts for the whole program here
// because the table is a namespace-scope constant.
struct PhraseGroup {
  ErrorClass result;
  std::initializer_list<std::string_view> phrases;
};

// Group order settles texts that match more than once: "not running, login required" gives
// not_running. Phrases must be in lower case, because they are searched for in text that has
// already been lowered.
const PhraseGroup kPhraseGroups[] = {
    {ErrorClass::not_installed, {"not installed"}},
    {ErrorClass::not_running, {"not running"}},
    {ErrorClass::sign_in,
     {"not signed in", "authentication required", "not logged in", "log in required",
      "login required", "key not accepted", "needs scope"}},
    {ErrorClass::managed, {"managed by", "no personal"}},
    {ErrorClass::format, {"format changed", "unexpected answer", "no limits"}},
};

// The answer's own "ageSeconds" when it is a number.
std::optional<std::int64_t> answer_age(const json::Json& value) {
  auto it = value.find("ageSeconds");
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A plain cast of a value above the signed maximum would turn negative, so 9223372036854775808
    // is capped at 9223372036854775807.
    return static_cast<std::int64_t>(u > kMax ? kMax : u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) return num::saturate_i64(it->get<double>());
  return std::nullopt;
}

// Writes no comma. Callers place it themselves, which lets an optional member add its comma and
// key together or leave out both.
void write_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;  // fixed ASCII keys need no escape
  out += "\":";
}

void write_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::append_string(out, *text);
  } else {
    out += "null";
  }
}

void write_optional_number(std::string& out, const std::optional<double>& x) {
  if (x) {
    json::append_number(out, *x);
  } else {
    out += "null";
  }
}

void write_optional_integer(std::string& out, const std::optional<std::int64_t>& n) {
  if (n) {
    json::append_integer(out, *n);
  } else {
    out += "null";
  }
}

// An empty optional and one holding JSON null both come out as null, so a reader of the output
// cannot tell them apart.
void write_optional_value(std::string& out, const std::optional<json::Json>& value) {
  if (value) {
    out += json::write(*value);
  } else {
    out += "null";
  }
}

void write_optional_period(std::string& out, const std::optional<WindowKind>& period) {
  if (period) {
    json::append_string(out, window_kind_text(*period));
  } else {
    out += "null";
  }
}

// Every key is written for every window; an absent reset time, group or length appears as null.
void write_window(std::string& out, const UsageWindow& w) {
  out += '{';
  write_key(out, "id");
  json::append_string(out, w.id);
  out += ',';
  write_key(out, "kind");
  json::append_string(out, window_kind_text(w.kind));
  out += ',';
  write_key(out, "leftPct");
  json::append_integer(out, w.left_pct);
  out += ',';
  write_key(out, "resetsAt");
  write_optional_number(out, w.resets_at);
  out += ',';
  write_key(out, "group");
  write_optional_string(out, w.group);
  out += ',';
  write_key(out, "mins");
  write_optional_number(out, w.mins);
  out += ',';
  write_key(out, "groupId");
  json::append_string(out, w.group_id);
  out += '}';
}

void write_balance(std::string& out, const Balance& b) {
  out += '{';
  write_key(out, "id");
  json::append_string(out, b.id);
  out += ',';
  write_key(out, "amount");
  json::append_number(out, b.amount);
  out += ',';
  write_key(out, "unit");
  json::append_string(out, b.unit);
  // The comma sits inside the test, so a balance without a currency loses the whole member and the
  // object stays valid JSON.
  if (b.currency) {
    out += ',';
    write_key(out, "currency");
    json::append_string(out, *b.currency);
  }
  out += '}';
}

void write_spend(std::string& out, const Spend& s) {
  out += '{';
  write_key(out, "id");
  json::append_string(out, s.id);
  out += ',';
  write_key(out, "amount");
  json::append_number(out, s.amount);
  out += ',';
  write_key(out, "currency");
  json::append_string(out, s.currency);
  out += ',';
  write_key(out, "period");
  // The period key is always present here, with null when there is none, unlike a balance's
  // currency.
  write_optional_period(out, s.period);
  out += '}';
}

void write_used(std::string& out, const UsedAmount& u) {
  out += '{';
  write_key(out, "id");
  json::append_string(out, u.id);
  out += ',';
  write_key(out, "amount");
  json::append_number(out, u.amount);
  out += ',';
  write_key(out, "unit");
  json::append_string(out, u.unit);
  out += ',';
  write_key(out, "period");
  write_optional_period(out, u.period);
  out += '}';
}

// `write_one` is called with the output string and one item, so writers such as write_window can
// be passed directly. An empty list gives [].
template <class T, class Write>
void write_array(std::string& out, const std::vector<T>& items, Write write_one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_one(out, items[i]);
  }
  out += ']';
}

void write_reading(std::string& out, const Reading& r) {
  out += '{';
  write_key(out, "plan");
  write_optional_string(out, r.plan);
  out += ',';
  write_key(out, "windows");
  write_array(out, r.windows, write_window);
  out += ',';
  write_key(out, "balances");
  write_array(out, r.balances, write_balance);
  out += ',';
  write_key(out, "spend");
  write_array(out, r.spend, write_spend);
  // Left out when empty, whereas windows, balances and spend are written as [] in that case.
  if (!r.used.empty()) {
    out += ',';
    write_key(out, "used");
    write_array(out, r.used, write_used);
  }
  out += ',';
  write_key(out, "renewsAt");
  write_optional_number(out, r.renews_at);
  out += ',';
  write_key(out, "detail");
  write_json_string_array(out, r.detail);
  out += '}';
}

void write_card(std::string& out, const SourceCard& c) {
  out += '{';
  write_key(out, "id");
  json::append_string(out, c.id);
  out += ',';
  write_key(out, "name");
  json::append_string(out, c.name);
  out += ',';
  write_key(out, "kind");
  json::append_string(out, source_kind_text(c.kind));
  out += ',';
  write_key(out, "state");
  json::append_string(out, source_state_text(c.state));
  out += ',';
  write_key(out, "visibility");
  json::append_string(out, visibility_text(c.visibility));
  out += ',';
  write_key(out, "detected");
  out += c.detected ? "true" : "false";
  out += ',';
  write_key(out, "reading");
  // The reading is tested apart from the state, since a card in an error state may still carry
  // one.
  if (c.reading) {
    write_reading(out, *c.reading);
  } else {
    out += "null";
  }
  out += ',';
  write_key(out, "ageS");
  write_optional_integer(out, c.age_s);
  out += ',';
  write_key(out, "error");
  write_optional_string(out, c.error);
  out += '}';
}

void write_account(std::string& out, const AccountReading& a) {
  out += '{';
  write_key(out, "id");
  json::append_string(out, a.id);
  out += ',';
  write_key(out, "tool");
  json::append_string(out, a.tool);
  // Email and plan disappear when absent, while data, error and ageS below stay as null.
  if (a.email) {
    out += ',';
    write_key(out, "email");
    json::append_string(out, *a.email);
  }
  if (a.plan) {
    out += ',';
    write_key(out, "plan");
    json::append_string(out, *a.plan);
  }
  out += ',';
  write_key(out, "data");
  write_optional_value(out, a.data);
  out += ',';
  write_key(out, "error");
  write_optional_string(out, a.error);
  out += ',';
  write_key(out, "ageS");
  write_optional_integer(out, a.age_s);
  out += '}';
}

}  // namespace

std::string card_error_text(std::string_view error) { return errreport::scrub_cli_error(error); }

std::string_view source_state_text(SourceState state) {
  // Without a default case, a compiler can warn when a new state has no text. These strings are
  // part of the output, so changing one changes what the pages receive.
  switch (state) {
    case SourceState::not_detected:
      return "not_detected";
    case SourceState::detected_not_configured:
      return "detected_not_configured";
    case SourceState::ok:
      return "ok";
    case SourceState::auth_needed:
      return "auth_needed";
    case SourceState::format_changed:
      return "format_changed";
    case SourceState::managed_by_org:
      return "managed_by_org";
    case SourceState::error:
      return "error";
    case SourceState::not_running:
      return "not_running";
  }
  return "error";  // unreachable for a valid value
}

ErrorClass classify_error_state(std::string_view error) {
  // The text is lowered once, then searched for each phrase at any position: "Codex: Not Logged
  // In" gives sign_in. A text with no known phrase, the empty one included, gives other.
  const std::string lower = lower_for_phrases(error);
  for (const auto& group : kPhraseGroups) {
    for (const auto phrase : group.phrases) {
      if (lower.find(phrase) != std::string::npos) return group.result;
    }
  }
  return ErrorClass::other;
}

// Each class has its own state, so adding a class needs a case here as well as a phrase group. The
// final return covers values outside the enum.
SourceState state_for(ErrorClass c) {
  switch (c) {
    case ErrorClass::not_installed:
      return SourceState::not_detected;
    case ErrorClass::not_running:
      return SourceState::not_running;
    case ErrorClass::sign_in:
      return SourceState::auth_needed;
    case ErrorClass::managed:
      return SourceState::managed_by_org;
    case ErrorClass::format:
      return SourceState::format_changed;
    case ErrorClass::other:
      return SourceState::error;
  }
  return SourceState::error;
}

std::vector<SourceCard> build_source_cards(std::int64_t now_ms, const CardInputs& inputs,
                                           const CardOverrides& overrides,
                                           const InstalledFlags& installed,
                                           const json::Json& settings) {
  // payload_to_gauges is given the time as a double, which holds whole numbers exactly up to 2^53.
  const auto now = static_cast<double>(now_ms);
  std::vector<SourceCard> cards;
  cards.reserve(SOURCES.size());
  for (const SourceDef& row : SOURCES) {
    // The three arrays are read by row.index, not by loop position, so the order of the cards
    // follows SOURCES even where the two differ. Each index must be below kSourceCount.
    const CardInput& in = inputs[row.index];
    const CardOverride& over = overrides[row.index];
    // Anything but an object (a null handed over by a reader, say) counts as no value.
    const json::Json* value = in.value && in.value->is_object() ? &*in.value : nullptr;

    SourceCard card;
    card.id = row.code;
    card.name = row.id;
    card.kind = row.kind;
    card.visibility = provider_visibility(settings, row.id);
    // An answer counts as detection on its own, even when the installed flag is false.
    card.detected = value != nullptr || installed[row.index];
    // The reading is built before the error is looked at and does not depend on it, so a source
    // that now fails still shows its last answer beside the error.
    if (value != nullptr) card.reading = payload_to_gauges(row.code, now, *value);

    // An override counts as soon as it is present, even when empty. With an override of "" and an
    // input error of "not running", the empty text is chosen, the test below skips it, and the
    // card ends up ok if there is a value. Both choices are existing objects, so the reference
    // copies nothing.
    const std::optional<std::string>& error = over.error ? over.error : in.error;
    if (error && !error->empty()) {
      // The class is taken from the raw text, so the phrase search does not depend on what
      // scrubbing changes; only the scrubbed text is stored in the card.
      card.state = state_for(classify_error_state(*error));
      card.error = card_error_text(*error);
    } else if (value != nullptr) {
      card.state = SourceState::ok;
    } else {
      // With neither an error nor an answer, the installed flag alone decides between the two
      // states.
      card.state =
          installed[row.index] ? SourceState::detected_not_configured : SourceState::not_detected;
    }

    // An age describes an answer, so a card without a value gets none even if an age was supplied.
    if (value != nullptr) {
      // The tests are for presence, not for a non-zero age: an override of 0 wins over an input
      // age of 90. With neither of them, an answer holding "ageSeconds":12 gives 12.
      card.age_s = over.age_s ? over.age_s : in.age_s ? in.age_s : answer_age(*value);
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

void write_json_string_array(std::string& out, std::span<const std::string> texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json::append_string(out, texts[i]);
  }
  out += ']';
}

void write_source_state_json(std::string& out, std::span<const SourceCard> cards) {
  out += '[';
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) out += ',';
    write_card(out, cards[i]);
  }
  out += ']';
}

std::string write_snapshot_json(const Snapshot& s) {
  std::string out;
  // Only an initial capacity that saves early reallocations; a longer snapshot grows past it.
  out.reserve(8192);
  out += '{';
  write_key(out, "at");
  json::append_integer(out, s.at);
  out += ',';
  // Each source's value and error keys are written even without data, as null, so the set of
  // source keys is the same in every snapshot.
  write_key(out, "antigravity");
  write_optional_value(out, s.antigravity);
  out += ',';
  write_key(out, "antigravityError");
  write_optional_string(out, s.antigravity_error);
  out += ',';
  write_key(out, "antigravityAge");
  write_optional_integer(out, s.antigravity_age);
  out += ',';
  write_key(out, "codex");
  write_optional_value(out, s.codex);
  out += ',';
  write_key(out, "codexError");
  write_optional_string(out, s.codex_error);
  out += ',';
  write_key(out, "codexAge");
  write_optional_integer(out, s.codex_age);
  out += ',';
  write_key(out, "claude");
  write_optional_value(out, s.claude);
  out += ',';
  write_key(out, "claudeError");
  write_optional_string(out, s.claude_error);
  out += ',';
  write_key(out, "manus");
  write_optional_value(out, s.manus);
  out += ',';
  write_key(out, "manusError");
  write_optional_string(out, s.manus_error);
  out += ',';
  // Grok has no age key of its own here; copy_slot_with_age puts that age inside the value as
  // "ageSeconds".
  write_key(out, "grok");
  write_optional_value(out, s.grok);
  out += ',';
  write_key(out, "grokError");
  write_optional_string(out, s.grok_error);
  out += ',';
  write_key(out, "demo");
  out += s.demo ? "true" : "false";
  out += ',';
  write_key(out, "providers");
  write_source_state_json(out, s.providers);
  if (!s.accounts.empty()) {
    out += ',';
    write_key(out, "accounts");
    write_array(out, s.accounts, write_account);
  }
  // Tests whether the optional is filled, not what it holds: a stored JSON null is written as
  // "accountDefault":null, which differs from leaving the key out.
  if (s.account_default) {
    out += ',';
    write_key(out, "accountDefault");
    out += json::write(*s.account_default);
  }
  out += '}';
  return out;
}

// The JSON text is complete before emit is called, so the sink receives a string and never the
// Snapshot itself.
void emit_snapshot(platform::EventSink& sink, Snapshot snapshot) {
  sink.emit("snapshot", write_snapshot_json(snapshot));
}

void SourceCardList::replace(std::vector<SourceCard> cards) {
  {
    std::lock_guard lock(mutex_);
    // Swapping takes constant time whatever the list length, so readers wait only briefly and see
    // either the whole old list or the whole new one.
    cards_.swap(cards);
  }
  // `cards` now holds the old list, released here without the lock.
}

std::vector<SourceCard> SourceCardList::copy() const {
  std::lock_guard lock(mutex_);
  // The returned copy is made before the lock is released, so a replace on another thread cannot
  // alter the list halfway through. The caller then owns its copy and needs no lock.
  return cards_;
}

}  // namespace aviary::engine
