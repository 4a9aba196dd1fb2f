/*
 * Judges a package from tar's text listing in two stages. read_tar_listing cuts the listing into
 * lines and turns each into an ArchiveEntry, undoing tar's quoting, and gives up at the first line
 * it cannot read. check_package_entries then takes the whole list and works on names and link
 * targets as text, without touching the file system. unpack in updater.cpp extracts only after
 * both succeed.
 */
#include "update/package_archive.h"

#include <charconv>
#include <optional>
#include <unordered_set>

namespace aviary::update {
namespace {

constexpr std::size_t kShownNameBytes = 120;

// Makes a name from the package fit for an error message: control bytes turn into "?", so a
// newline cannot split the message, and a long name is cut and marked with dots.
std::string shown(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, kShownNameBytes)) {
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  if (name.size() > kShownNameBytes) out += "...";
  return "\"" + out + "\"";
}

// A name as tar's C quoting style prints it, from the opening quote on; `s` is left after the
// closing quote. A NUL could not have been in the stored name, so it is refused.
std::optional<std::string> read_quoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '"') {
      s.remove_prefix(i);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= s.size()) return std::nullopt;
    const char e = s[i++];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
      case '"':
      case '?':
        out += e;
        break;
      default: {
        if (e < '0' || e > '7') return std::nullopt;
        unsigned value = static_cast<unsigned>(e - '0');
        // Takes at most three octal digits, so \303 gives 3*64 + 0*8 + 3 = 195. Three digits can
        // reach 511, hence the test against 0xff below.
        for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n) {
          value = value * 8 + static_cast<unsigned>(s[i++] - '0');
        }
        if (value == 0 || value > 0xff) return std::nullopt;
        out += static_cast<char>(value);
      }
    }
  }
  return std::nullopt;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and an empty string gives one empty piece, so
// the result always has a front(). The pieces are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = s.find(by);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Drops the empty pieces that padding spaces leave, so a column keeps its index however wide tar
// pads it.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (auto piece : split(s, ' ')) {
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

// The columns before the first quote are split on spaces: the ten-character mode, whose first
// letter gives the type, then the owner, then the size. What follows must be one quoted name, plus
// an arrow and a quoted target for a symlink, and nothing else.
Result<ArchiveEntry> read_line(std::string_view line) {
  const auto quote = line.find('"');
  const auto head = fields(line.substr(0, quote));
  const Error unreadable = err("tar listed the package in a form that could not be read");
  if (quote == std::string_view::npos || head.size() < 3 || head[0].size() != 10) return unreadable;
  std::string_view rest = line.substr(quote);
  auto name = read_quoted(rest);
  if (!name) return unreadable;

  ArchiveEntry entry;
  switch (head[0].front()) {
    case '-':
      entry.type = EntryType::file;
      break;
    case 'd':
      entry.type = EntryType::folder;
      break;
    case 'l':
      entry.type = EntryType::symlink;
      break;
    case 'h':
      return err("the package holds a hard link, " + shown(*name));
    default:
      return err("the package holds " + shown(*name) +
                 ", which is not a regular file, a folder or a symlink");
  }
  const auto size = head[2];
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.size);
  // from_chars stops at the first non-digit, so the end is tested as well as the error: "12x"
  // would otherwise read as 12.
  if (ec != std::errc() || end != size.data() + size.size()) return unreadable;

  constexpr std::string_view kArrow = " -> ";
  if (entry.type == EntryType::symlink) {
    if (rest.substr(0, kArrow.size()) != kArrow) return unreadable;
    rest.remove_prefix(kArrow.size());
    auto target = read_quoted(rest);
    if (!target) return unreadable;
    entry.link_target = std::move(*target);
  }
  if (!rest.empty()) return unreadable;
  // Without its slash a folder collides with a file of the same name in the duplicate check. A
  // lone "/" stays and is refused later for its empty steps.
  if (entry.type == EntryType::folder && name->size() > 1 && name->back() == '/') name->pop_back();
  entry.path = std::move(*name);
  return entry;
}

bool plain_step(std::string_view step) { return !step.empty() && step != "." && step != ".."; }

std::string joined(const std::vector<std::string_view>& steps, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += steps[i];
  }
  return out;
}

// Follows `target` from the link's folder by its text: it must stay inside the top folder and
// not pass through another symlink of the archive, whose own target the text cannot show.
bool target_stays_inside(const std::vector<std::string_view>& link_steps, std::string_view target,
                         const std::unordered_set<std::string>& symlinks) {
  if (target.empty() || target.front() == '/') return false;
  // link_steps must not be empty. For top/bin/x with target ../lib/y the walk starts at top/bin,
  // goes up to top and ends at top/lib/y.
  std::vector<std::string_view> at(link_steps.begin(), link_steps.end() - 1);
  const auto steps = split(target, '/');
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto step = steps[i];
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (at.size() <= 1) return false;  // out of the top folder
      at.pop_back();
      continue;
    }
    at.push_back(step);
    const bool last = i + 1 == steps.size();
    // The last step may be a symlink, since check_package_entries judges that link's own target
    // too.
    if (!last && symlinks.count(joined(at, at.size())) != 0) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<ArchiveEntry>> read_tar_listing(std::string_view listing) {
  std::vector<ArchiveEntry> out;
  for (auto line : split(listing, '\n')) {
    if (line.empty()) continue;
    auto entry = read_line(line);
    if (!entry) return Error{entry.error()};
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<void> check_package_entries(const std::vector<ArchiveEntry>& entries, std::string_view top,
                                   std::uint64_t max_bytes) {
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> symlinks;
  // Symlinks are gathered before any path is judged, so one listed after the entries beneath it is
  // still found.
  for (const auto& e : entries) {
    if (!names.insert(e.path).second) return err("the package holds " + shown(e.path) + " twice");
    if (e.type == EntryType::symlink) symlinks.insert(e.path);
  }
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    const auto steps = split(e.path, '/');
    // The top name alone passes only as a folder, so a symlink that gets past this test has at
    // least two steps.
    bool inside = steps.front() == top && (steps.size() > 1 || e.type == EntryType::folder);
    for (auto step : steps) inside = inside && plain_step(step);
    if (!inside) return err("the package holds " + shown(e.path) + ", outside its folder");
    // Tests parents only: for top/a/b these are top and top/a, so a symlink does not count as
    // lying under itself.
    for (std::size_t n = 1; n < steps.size(); ++n) {
      if (symlinks.count(joined(steps, n)) != 0) {
        return err("the package holds " + shown(e.path) + ", under a symlink");
      }
    }
    if (e.type == EntryType::symlink && !target_stays_inside(steps, e.link_target, symlinks)) {
      return err("the package's symlink " + shown(e.path) + " points outside its folder");
    }
    if (e.type == EntryType::file) {
      // total never exceeds max_bytes, so this subtraction cannot wrap, while total + e.size
      // could. With a cap of 100 and 60 used, a file of 41 is refused and one of 40 fits.
      if (e.size > max_bytes - total) {
        return err("the package unpacks to more than " + std::to_string(max_bytes) + " bytes");
      }
      total += e.size;
    }
  }
  return {};
}

}  // namespace aviary::update
