#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "util/json_write.h"
#include "util/result.h"

// The Antigravity reader: finds a running language server (its pid, CSRF token and port) in the
// process list, its listening sockets and the daemon files under ~/.gemini, and asks it on
// 127.0.0.1 for the user status and the quota summary.
namespace aviary::providers {

inline constexpr std::string_view kAntigravityNotInstalled = "Antigravity is not installed";
inline constexpr std::string_view kAntigravityNotRunning = "Antigravity is not running";
inline constexpr std::string_view kAntigravityUnreachable = "could not reach the Antigravity server";

struct LanguageServerCandidate {
  std::string pid;
  std::string token;
  std::optional<std::uint16_t> port;

  bool operator==(const LanguageServerCandidate&) const = default;
};

// Whether a process line ("<pid> <program> <arguments>") is a language server: the program's
// file name, without ".exe", is "agy" or starts with "language_server" (15 characters or more).
bool parse_process_lines(std::string_view line);

// An unsigned 16-bit decimal with an optional leading "+"; none for anything else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// Candidates of the process lines that carry a CSRF token, in line order.
std::vector<LanguageServerCandidate> process_candidates(const std::vector<std::string>& lines);
// The pids of every accepted line, duplicates kept.
std::vector<std::string> server_pids(const std::vector<std::string>& lines);
// Candidates of <home>/.gemini/*/daemon/hub_*.json whose pid is a server pid, each pid once.
std::vector<LanguageServerCandidate> daemon_candidates(const std::filesystem::path& home,
                                                       const std::vector<std::string>& pids);
// The process candidates, then the daemon ones whose pid no process candidate has.
std::vector<LanguageServerCandidate> merge_candidates(std::vector<LanguageServerCandidate> listed,
                                                      std::vector<LanguageServerCandidate> daemon);
// The listening ports with the hinted one moved first when it is among them.
std::vector<std::uint16_t> ports_to_try(std::vector<std::uint16_t> listening,
                                        std::optional<std::uint16_t> hinted);

// The GetUserStatus answer with "quotaSummary" := the "response" member of the quota answer
// (null when it has none). An answer that is not an object becomes one.
json::Json join_antigravity_answers(json::Json status, const json::Json& quota);

// One Connect call: a POST of "{}" to <scheme>://127.0.0.1:<port>. The server's certificate is
// its own and is not verified; nothing but the loopback address is ever asked. Errors:
// "connect failed", "HTTP <status>", "invalid JSON".
Result<json::Json> antigravity_rpc_call(std::string_view scheme, std::uint16_t port,
                                        const std::string& token, std::string_view method,
                                        std::chrono::milliseconds timeout);

struct AntigravityOptions {
  std::filesystem::path proc_root = "/proc";
  std::chrono::milliseconds call_timeout{2500};
  asio::thread_pool* pool = nullptr;  // where the blocking calls run; required
};

// The joined answer, or "Antigravity is not installed", "Antigravity is not running", the
// process listing's error, or "could not reach the Antigravity server".
asio::awaitable<Result<json::Json>> read_antigravity(AntigravityOptions options);

// ~/.gemini/bin/agy, ~/.local/bin/agy, then agy on PATH.
std::optional<std::string> antigravity_exe_path();
// The app: /usr/share/antigravity/antigravity, <XDG data>/antigravity/antigravity, the program of
// the Exec line of antigravity.desktop in the XDG application folders, then antigravity on PATH.
std::vector<std::filesystem::path> antigravity_app_candidates();
// An Antigravity folder (~/.antigravity, ~/.gemini/antigravity, /usr/share/antigravity,
// <XDG data>/antigravity), the agy program or the app exists.
bool antigravity_installed();

}  // namespace aviary::providers
