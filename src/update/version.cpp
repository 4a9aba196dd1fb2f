#include "update/version.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace aviary::update {
namespace {

struct Parsed {
  std::array<std::uint64_t, 3> parts{};
  std::vector<std::string_view> pre;  // the pre-release identifiers; none for a release
};

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros when `numeric_rule`.
std::optional<std::vector<std::string_view>> identifiers(std::string_view s, bool numeric_rule) {
  std::vector<std::string_view> out;
  while (true) {
    const auto dot = s.find('.');
    const auto id = s.substr(0, dot);
    if (id.empty() || !identifier_chars(id)) return std::nullopt;
    if (numeric_rule && id.size() > 1 && id.front() == '0' && all_digits(id)) return std::nullopt;
    out.push_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::optional<Parsed> parse(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  // Build metadata names a build, not a version: it takes no part in the order.
  if (const auto plus = v.find('+'); plus != std::string_view::npos) {
    if (!identifiers(v.substr(plus + 1), false)) return std::nullopt;
    v = v.substr(0, plus);
  }
  Parsed out;
  if (const auto dash = v.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(v.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    out.pre = std::move(*pre);
    v = v.substr(0, dash);
  }
  auto core = identifiers(v, true);
  if (!core || core->size() != out.parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.parts.size(); ++i) {
    const auto piece = (*core)[i];
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out.parts[i]);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  }
  return out;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Numeric identifiers by value and below alphanumeric ones; those by their ASCII text.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return sign(a.compare(b));
  }
  if (na != nb) return na ? -1 : 1;
  return sign(a.compare(b));
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parse(a);
  const auto pb = parse(b);
  if (!pa || !pb) return std::nullopt;
  if (pa->parts != pb->parts) return pa->parts < pb->parts ? -1 : 1;
  // A release sorts above its pre-releases.
  if (pa->pre.empty() || pb->pre.empty()) {
    return static_cast<int>(pa->pre.empty()) - static_cast<int>(pb->pre.empty());
  }
  const std::size_t n = std::min(pa->pre.size(), pb->pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compare_identifiers(pa->pre[i], pb->pre[i]); c != 0) return c;
  }
  // A longer list of equal leading identifiers is the newer one.
  if (pa->pre.size() == pb->pre.size()) return 0;
  return pa->pre.size() < pb->pre.size() ? -1 : 1;
}

}  // namespace aviary::update
