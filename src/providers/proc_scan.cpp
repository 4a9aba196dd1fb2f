/*
 * Reads a proc folder to list one user's processes and to find the TCP ports a process listens on.
 * For the list, numeric folder names become sorted pids, each status text is checked for the
 * owner, and only then is the command line read. For the ports, socket inodes gathered from the
 * process's descriptor links are matched against the listening rows of the tcp and tcp6 tables.
 * The parsers report unreadable text as none or skip it, so a process that disappears midway drops
 * out of the result.
 */
#include "providers/proc_scan.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "util/files.h"

namespace aviary::providers {

namespace {

namespace fs = std::filesystem;

// A failed read looks like an empty file. Callers rely on that: an empty status has no uid, and an
// empty table has no sockets.
std::string read_small_file(const fs::path& path) {
  auto bytes = files::read_all(path);
  return bytes ? std::move(*bytes) : std::string();
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The words are views into the line, so the text behind it must outlive them. Runs of blanks and
// tabs yield no empty words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
std::optional<T> hex_number(std::string_view s) {
  T v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The whole text must be consumed and fit T: for a 16-bit port "1F90" gives 8080, while "1F90x"
  // and "10000" give none.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string process_line(std::string_view pid, std::string_view cmdline) {
  std::vector<std::string_view> args;
  std::size_t start = 0;
  // Each NUL ends an argument, so the final one adds no empty argument, but an empty argument in
  // the middle is kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string_view::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return {};
  std::string line(pid);
  line += ' ';
  const std::string_view program = args[0];
  if (program.find(' ') != std::string_view::npos) {
    line += '"';
    line += program;
    line += '"';
  } else {
    line += program;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    line += ' ';
    line += args[i];
  }
  return line;
}

std::optional<std::uint32_t> status_uid(std::string_view status) {
  std::size_t start = 0;
  while (start < status.size()) {
    std::size_t end = status.find('\n', start);
    if (end == std::string_view::npos) end = status.size();
    const std::string_view line = status.substr(start, end - start);
    start = end + 1;
    constexpr std::string_view kUid = "Uid:";
    if (line.substr(0, kUid.size()) != kUid) continue;
    // The line holds several ids and the real one comes first, so only the first word is read.
    const auto w = words(line.substr(kUid.size()));
    if (w.empty() || !all_digits(w[0])) return std::nullopt;
    std::uint32_t uid = 0;
    const auto r = std::from_chars(w[0].data(), w[0].data() + w[0].size(), uid);
    if (r.ec != std::errc() || r.ptr != w[0].data() + w[0].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

ProcessLines list_process_lines(const fs::path& proc_root, std::optional<std::uint32_t> owner) {
  const std::uint32_t uid = owner ? *owner : static_cast<std::uint32_t>(::getuid());
  ProcessLines out;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) {
    out.error = proc_root.string() + ": " + ec.message();
    return out;
  }
  std::vector<std::uint64_t> pids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // At most 19 digits keeps std::stoull from throwing, since the largest such number still fits
    // in 64 bits.
    if (!all_digits(name) || name.size() > 19) continue;
    pids.push_back(std::stoull(name));
  }
  // Directory order is unspecified. Sorting numbers rather than names puts 9 before 10.
  std::sort(pids.begin(), pids.end());
  for (const std::uint64_t pid : pids) {
    const std::string id = std::to_string(pid);
    // An absent uid compares unequal to any number, so an unreadable status is skipped too. This
    // test must stay ahead of the cmdline read, which is meant for the owner's processes only.
    if (status_uid(read_small_file(proc_root / id / "status")) != uid) continue;
    std::string line = process_line(id, read_small_file(proc_root / id / "cmdline"));
    // Kernel threads and zombies have an empty cmdline and so give no line.
    if (!line.empty()) out.lines.push_back(std::move(line));
  }
  return out;
}

std::vector<ListeningSocket> parse_listening_sockets(std::string_view table) {
  std::vector<ListeningSocket> out;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const auto w = words(table.substr(start, end - start));
    start = end + 1;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (w.size() < 10 || w[3] != "0A") continue;
    // Address and port are hexadecimal and split at the last colon: "0100007F:1F90" has port 8080.
    const std::size_t colon = w[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    const auto port = hex_number<std::uint16_t>(w[1].substr(colon + 1));
    std::uint64_t inode = 0;
    const auto r = std::from_chars(w[9].data(), w[9].data() + w[9].size(), inode);
    if (!port || r.ec != std::errc() || r.ptr != w[9].data() + w[9].size() || inode == 0) continue;
    out.push_back({inode, *port});
  }
  return out;
}

std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view kOpen = "socket:[";
  // The length test demands at least one character between the brackets: "socket:[]" has 9 and is
  // refused, "socket:[7]" has 10 and yields 7.
  if (link.size() <= kOpen.size() + 1 || link.substr(0, kOpen.size()) != kOpen ||
      link.back() != ']') {
    return std::nullopt;
  }
  const std::string_view digits = link.substr(kOpen.size(), link.size() - kOpen.size() - 1);
  if (!all_digits(digits)) return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

std::vector<std::uint16_t> listening_ports(std::string_view pid, const fs::path& proc_root) {
  std::vector<std::uint16_t> ports;
  // The pid becomes part of a path, so anything but digits is refused before the folder is opened.
  if (!all_digits(pid)) return ports;
  std::set<std::uint64_t> inodes;
  std::error_code ec;
  const fs::path fd_dir = proc_root / std::string(pid) / "fd";
  fs::directory_iterator it(fd_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    // A descriptor may close between the listing and this read; that costs one link, not the scan.
    if (link_ec) continue;
    if (auto inode = socket_inode(target.string())) inodes.insert(*inode);
  }
  if (inodes.empty()) return ports;
  for (const char* table : {"tcp", "tcp6"}) {
    for (const ListeningSocket& s :
         parse_listening_sockets(read_small_file(proc_root / "net" / table))) {
      if (!inodes.contains(s.inode)) continue;
      // The same port often listens on several addresses or in both tables. A linear search drops
      // repeats while keeping table order.
      if (std::find(ports.begin(), ports.end(), s.port) == ports.end()) ports.push_back(s.port);
    }
  }
  return ports;
}

}  // namespace aviary::providers
