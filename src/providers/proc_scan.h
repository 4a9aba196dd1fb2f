#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What /proc tells about running processes and their listening TCP sockets. The parsers take
// the texts of /proc files and do no I/O; the readers take the folder that stands for /proc.
namespace aviary::providers {

// One process as "<pid> <program> <arguments>": the program in double quotes when it holds a
// blank, every argument after it joined by blanks. `cmdline` is the NUL-separated argv of
// /proc/<pid>/cmdline. Empty for an empty argv.
std::string process_line(std::string_view pid, std::string_view cmdline);

// The real user id of a /proc/<pid>/status text (its "Uid:" line); none when it does not read.
std::optional<std::uint32_t> status_uid(std::string_view status);

// One line per process of `proc_root` whose real user is `owner` (none: the user we run as), in
// ascending pid order; processes that vanish or cannot be read are skipped. Other users'
// command lines carry their own secrets and are never ours to read. Error: the folder itself
// cannot be listed.
struct ProcessLines {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};
ProcessLines list_process_lines(const std::filesystem::path& proc_root = "/proc",
                                std::optional<std::uint32_t> owner = std::nullopt);

struct ListeningSocket {
  std::uint64_t inode = 0;
  std::uint16_t port = 0;

  bool operator==(const ListeningSocket&) const = default;
};

// The listening sockets (state 0A) of a /proc/net/tcp or /proc/net/tcp6 text, in line order.
// Lines that do not read are skipped.
std::vector<ListeningSocket> parse_listening_sockets(std::string_view table);

// The inode of a descriptor link "socket:[<inode>]"; none for any other link.
std::optional<std::uint64_t> socket_inode(std::string_view link);

// The TCP ports on which the process listens, tcp before tcp6, each once, in table order.
std::vector<std::uint16_t> listening_ports(std::string_view pid,
                                           const std::filesystem::path& proc_root = "/proc");

}  // namespace aviary::providers
