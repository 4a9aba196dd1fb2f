/*
 * Extracts model names from what the tools list and picks the one a wake run should use.
 * Antigravity listings are read line by line, and the choice goes through patterns from narrow to
 * broad. Codex listings are read as JSON, or scanned as plain text when they do not have the
 * expected shape, and the choice sorts by family tier and then by version. Both pickers have
 * built-in names to use when the listing is empty.
 */
#include "wake/models.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "util/json_read.h"
#include "util/regex.h"
#include "util/text.h"

namespace aviary::wake {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The patterns are tried in array order, narrowest first; the fallback is used when no listed name
// matches any of them.
struct AntigravityRow {
  std::array<const regex::Fixed*, 3> patterns;
  std::string_view fallback;
};

constexpr regex::Options kCaseless{.caseless = true};
const regex::Fixed kGemini1("^gemini-.*flash.*-low$", kCaseless);
const regex::Fixed kGemini2("^gemini-.*-low$", kCaseless);
const regex::Fixed kGemini3("^gemini-", kCaseless);
const regex::Fixed kClaude1("^claude-sonnet.*-low$", kCaseless);
const regex::Fixed kClaude2("^claude-.*-low$", kCaseless);
const regex::Fixed kClaude3("^claude-", kCaseless);

const AntigravityRow kGeminiRow{{&kGemini1, &kGemini2, &kGemini3}, "gemini-4-neon-low"};
const AntigravityRow kClaudeRow{{&kClaude1, &kClaude2, &kClaude3}, "claude-sonnet-5-5-low"};

// The delimiter "re" is needed because the pattern itself contains a parenthesis followed by a
// quote, which would end a plain raw string.
const regex::Fixed kSlug(R"re("slug"\s*:\s*"([^"]+)")re");
const regex::Fixed kHidden(R"re("visibility"\s*:\s*"(hide|hidden|none)")re");
const regex::Fixed kVersion(R"(\d+(?:\.\d+)*)");

constexpr std::array<std::string_view, 5> kBuiltInCodexModels = {
    "gpt-5.6-luna", "gpt-6-luna", "gpt-6.1-terra", "gpt-5.6-terra", "gpt-6.1-sol"};

// A pattern that is unavailable or a search that fails counts as no match.
bool matches(const regex::Fixed& pattern, std::string_view text) {
  const auto& re = pattern.get();
  if (!re) return false;
  auto found = regex::search(*re, text);
  return found && *found;
}

// The structured route; none when the text is not a {"models": [...]} document.
std::optional<std::vector<std::string>> listed_codex_models(std::string_view text) {
  auto doc = json::parse(text::trim_white_space(text));
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto models = doc->find("models");
  if (models == doc->end() || !models->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    const auto visibility = entry.find("visibility");
    // An entry is dropped for a visibility string other than "list"; one with no visibility, or
    // with a value that is not a string, is kept.
    if (visibility != entry.end() && visibility->is_string() && *visibility != "list") continue;
    const auto slug = entry.find("slug");
    if (slug == entry.end() || !slug->is_string()) continue;
    const auto& name = slug->get_ref<const std::string&>();
    if (is_model_slug(name)) out.push_back(name);
  }
  // May be empty, which still counts as an answer: a valid document with no usable entry does not
  // lead to the text scan.
  return out;
}

// Each slug owns the text from its own match up to the next one, so a hidden marker is credited to
// the slug before it. All hits are therefore collected before any is judged.
std::vector<std::string> scanned_codex_models(std::string_view text) {
  struct Hit {
    std::size_t at;
    std::string slug;
  };
  std::vector<Hit> hits;
  const auto& slug_re = kSlug.get();
  if (!slug_re) return {};
  for (std::size_t from = 0;;) {
    auto found = regex::find(*slug_re, text, from);
    if (!found || !*found) break;
    const auto& m = **found;
    hits.push_back({m.start(), std::string(m.group(1))});
    // Moves on by at least one byte, so the loop ends whatever the match length.
    from = std::max(m.end(), m.start() + 1);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const std::size_t end = i + 1 < hits.size() ? hits[i + 1].at : text.size();
    const auto region = text.substr(hits[i].at, end - hits[i].at);
    const auto& slug = hits[i].slug;
    if (matches(kHidden, region) || !is_model_slug(slug)) continue;
    if (slug.find("review") != std::string::npos || slug.find("reserve") != std::string::npos) {
      continue;
    }
    out.push_back(slug);
  }
  return out;
}

// Lower tiers are preferred. Words are found anywhere in the name and the first group wins, so
// "gpt-6-terra-mini" is tier 0, not 1; a name with none of the words is tier 2.
int family_tier(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  auto has_any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return lower.find(w) != std::string::npos; });
  };
  if (has_any({"luna", "mini", "nano", "lite"})) return 0;
  if (has_any({"terra", "spark", "flash"})) return 1;
  return 2;
}

}  // namespace

// A line without a tab, such as a heading, gives nothing. The part before the first tab must start
// with a letter or digit; an underscore is refused here, though is_model_slug accepts it.
std::optional<std::string> listing_line_model(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const auto name = text::trim_white_space(line.substr(0, tab));
  if (name.empty() || !ascii_alnum(name.front())) return std::nullopt;
  for (char c : name) {
    if (!ascii_alnum(c) && c != '-' && c != '.') return std::nullopt;
  }
  return std::string(name);
}

std::vector<std::string> parse_model_listing(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A last line without a line feed is still read, and a final line feed adds no empty line.
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto name = listing_line_model(line)) out.push_back(std::move(*name));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string pick_antigravity_model(StartTarget target, const std::vector<std::string>& models) {
  const auto& row = target == StartTarget::antigravity_claude ? kClaudeRow : kGeminiRow;
  // Patterns are the outer loop, so a narrow match late in the list beats a broad one early: from
  // "gemini-9-pro-low" and "gemini-9-flash-low" the second is picked. Within one pattern, the
  // first listed name wins.
  for (const regex::Fixed* pattern : row.patterns) {
    for (const auto& name : models) {
      if (matches(*pattern, name)) return name;
    }
  }
  return std::string(row.fallback);
}

bool is_model_slug(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

std::vector<std::string> parse_codex_models(std::string_view text) {
  if (auto listed = listed_codex_models(text)) return std::move(*listed);
  return scanned_codex_models(text);
}

// Takes the first number in the name, split at its dots: "gpt-5.6-luna" gives {5, 6}, while
// "claude-sonnet-5-5-low" gives {5} because a hyphen ends the number.
std::vector<std::uint32_t> model_version(std::string_view name) {
  const auto& re = kVersion.get();
  if (!re) return {kNoVersion};
  auto found = regex::find(*re, name);
  if (!found || !*found) return {kNoVersion};
  const std::string_view digits = (**found).group(0);
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = digits.find('.', start);
    const auto piece = digits.substr(start, dot == std::string_view::npos ? dot : dot - start);
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A piece too large for 32 bits becomes kNoVersion instead of a wrapped number.
    out.push_back(ec == std::errc() ? value : kNoVersion);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool model_sorts_before(std::string_view a, std::string_view b) {
  const int ta = family_tier(a);
  const int tb = family_tier(b);
  if (ta != tb) return ta < tb;
  // Compared number by number, so 5.6 comes before 5.10, and 6 before 6.1 because a shorter
  // version precedes its extensions.
  return model_version(a) < model_version(b);
}

std::optional<std::string> pick_codex_model(const std::vector<std::string>& models,
                                            const std::optional<std::string>& refused) {
  std::vector<std::string> candidates =
      models.empty()
          ? std::vector<std::string>(kBuiltInCodexModels.begin(), kBuiltInCodexModels.end())
          : models;
  // The built-in names stand in for an empty listing, not for one emptied here: if the sole listed
  // model was refused, the result is none.
  if (refused) std::erase(candidates, *refused);
  if (candidates.empty()) return std::nullopt;
  // The lowest version of the lowest tier comes first: the built-in names give "gpt-5.6-luna", or
  // "gpt-6-luna" once that is refused. Stability lets the listing order settle ties.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const std::string& a, const std::string& b) { return model_sorts_before(a, b); });
  return candidates.front();
}

}  // namespace aviary::wake
