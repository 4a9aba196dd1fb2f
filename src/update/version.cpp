#include "update/version.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

namespace aviary::update {
namespace {

struct Parsed {
  std::array<std::uint64_t, 3> parts{};
  std::string_view pre;  // empty for a release
};

std::optional<Parsed> parse(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  Parsed out;
  if (const auto dash = v.find('-'); dash != std::string_view::npos) {
    out.pre = v.substr(dash + 1);
    if (out.pre.empty()) return std::nullopt;
    v = v.substr(0, dash);
  }
  for (std::size_t i = 0; i < out.parts.size(); ++i) {
    const auto dot = v.find('.');
    const auto piece = v.substr(0, dot);
    if (piece.empty() || (piece.size() > 1 && piece.front() == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out.parts[i]);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (i + 1 < out.parts.size()) {
      if (dot == std::string_view::npos) return std::nullopt;
      v.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto pa = parse(a);
  const auto pb = parse(b);
  if (!pa || !pb) return std::nullopt;
  if (pa->parts != pb->parts) return pa->parts < pb->parts ? -1 : 1;
  if (pa->pre == pb->pre) return 0;
  if (pa->pre.empty()) return 1;
  if (pb->pre.empty()) return -1;
  return pa->pre < pb->pre ? -1 : 1;
}

}  // namespace aviary::update
