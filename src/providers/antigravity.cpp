#include "providers/antigravity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/data_folder.h"
#include "platform/search_path.h"
#include "providers/http.h"
#include "providers/proc_scan.h"
#include "runtime/runtime.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/regex.h"
#include "util/text.h"

namespace aviary::providers {

namespace {

namespace fs = std::filesystem;

const regex::Fixed kTokenPattern(R"(--csrf_token[=\s]+([a-fA-F0-9-]+))");
const regex::Fixed kPortPattern(R"(--hub-port[=\s]+(\d+))");
const regex::Fixed kPidPattern(R"(^\s*(\d+)\s)");
const regex::Fixed kExePattern(R"re(^\s*\d+\s+(?:"([^"]+)"|(\S+)))re");
const regex::Fixed kDaemonToken(R"(^[A-Za-z0-9-]{8,200}$)");

constexpr std::string_view kServicePath = "/exa.language_server_pb.LanguageServerService/";
constexpr std::uintmax_t kMaxDaemonFileBytes = 64 * 1024;

// Group 1 of the first match; none without a match or when the pattern cannot be used.
std::optional<std::string> first_group(const regex::Fixed& pattern, std::string_view subject) {
  const auto& re = pattern.get();
  if (!re) return std::nullopt;
  auto m = regex::find(*re, subject);
  if (!m || !*m || !(*m)->has(1)) return std::nullopt;
  return std::string((*m)->group(1));
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string home_text() { return platform::home_dir().value_or(""); }

fs::path xdg_data_home() {
  if (const char* d = std::getenv("XDG_DATA_HOME"); d != nullptr && d[0] == '/') return d;
  return fs::path(home_text()) / ".local" / "share";
}

std::vector<fs::path> sorted_entries(const fs::path& dir, bool folders) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const bool is_dir = it->is_directory(type_ec);
    if (type_ec) continue;
    if (folders == is_dir) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uint16_t> daemon_port(const json::Json& doc) {
  const auto https = doc.find("httpsPort");
  const auto member = https != doc.end() ? https : doc.find("httpPort");
  if (member == doc.end() || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) {
    const auto v = member->get<std::uint64_t>();
    if (v >= 1 && v <= 65535) return static_cast<std::uint16_t>(v);
    return std::nullopt;
  }
  const auto v = member->get<std::int64_t>();
  if (v >= 1 && v <= 65535) return static_cast<std::uint16_t>(v);
  return std::nullopt;
}

std::optional<LanguageServerCandidate> daemon_candidate(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxDaemonFileBytes) return std::nullopt;
  auto bytes = files::read_all(file);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto pid = doc->find("pid");
  if (pid == doc->end() || !pid->is_number_integer()) return std::nullopt;
  std::string pid_text;
  if (pid->is_number_unsigned()) {
    pid_text = std::to_string(pid->get<std::uint64_t>());
  } else if (pid->get<std::int64_t>() >= 0) {
    pid_text = std::to_string(pid->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  const auto token = doc->find("csrfToken");
  if (token == doc->end() || !token->is_string()) return std::nullopt;
  const std::string& token_text = token->get_ref<const std::string&>();
  const auto& re = kDaemonToken.get();
  if (!re) return std::nullopt;
  auto ok = regex::search(*re, token_text);
  if (!ok || !*ok) return std::nullopt;
  return LanguageServerCandidate{pid_text, token_text, daemon_port(*doc)};
}

constexpr std::array<std::string_view, 2> kSchemes = {"https", "http"};

// One attempt on a port and scheme: both calls at once, one on a thread of its own. Only plain
// values: rt::on_blocking does not carry a functor that owns memory through g++ 12 intact.
struct Attempt {
  std::string_view scheme;
  std::uint16_t port;
  const std::string* token;  // the candidate's, alive while the attempt is awaited
  std::chrono::milliseconds limit;

  Result<json::Json> operator()() const {
    auto quota = std::async(std::launch::async, [this] {
      return antigravity_rpc_call(scheme, port, *token, "RetrieveUserQuotaSummary", limit);
    });
    auto status = antigravity_rpc_call(scheme, port, *token, "GetUserStatus", limit);
    auto summary = quota.get();
    if (!status || !summary) return err("no answer");
    return join_antigravity_answers(std::move(*status), *summary);
  }
};

}  // namespace

bool parse_process_lines(std::string_view line) {
  const auto& re = kExePattern.get();
  if (!re) return false;
  auto m = regex::find(*re, line);
  if (!m || !*m) return false;
  std::string_view exe = (*m)->has(1) ? (*m)->group(1) : (*m)->group(2);
  exe = strip_quotes(exe);
  if (const auto slash = exe.find_last_of("/\\"); slash != std::string_view::npos) {
    exe.remove_prefix(slash + 1);
  }
  while (exe.size() >= 4 && exe.substr(exe.size() - 4) == ".exe") exe.remove_suffix(4);
  exe = strip_quotes(exe);
  return exe == "agy" || (exe.size() >= 15 && exe.substr(0, 15) == "language_server");
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

std::vector<LanguageServerCandidate> process_candidates(const std::vector<std::string>& lines) {
  std::vector<LanguageServerCandidate> out;
  for (const std::string& line : lines) {
    if (!parse_process_lines(line)) continue;
    auto pid = first_group(kPidPattern, line);
    if (!pid) continue;
    auto token = first_group(kTokenPattern, line);
    if (!token) continue;
    std::optional<std::uint16_t> port;
    if (auto p = first_group(kPortPattern, line)) port = parse_port_text(*p);
    out.push_back({std::move(*pid), std::move(*token), port});
  }
  return out;
}

std::vector<std::string> server_pids(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!parse_process_lines(line)) continue;
    std::string_view rest = text::trim_white_space(line);
    const auto end = rest.find_first_of(" \t");
    out.emplace_back(rest.substr(0, end));
  }
  return out;
}

std::vector<LanguageServerCandidate> daemon_candidates(const fs::path& home,
                                                       const std::vector<std::string>& pids) {
  std::vector<LanguageServerCandidate> out;
  for (const fs::path& folder : sorted_entries(home / ".gemini", true)) {
    for (const fs::path& file : sorted_entries(folder / "daemon", false)) {
      const std::string name = file.filename().string();
      if (name.size() <= 4 || !text::is_valid_utf8(name) || !name.starts_with("hub_") ||
          !name.ends_with(".json")) {
        continue;
      }
      auto candidate = daemon_candidate(file);
      if (!candidate) continue;
      if (std::find(pids.begin(), pids.end(), candidate->pid) == pids.end()) continue;
      const bool seen = std::any_of(out.begin(), out.end(),
                                    [&](const auto& c) { return c.pid == candidate->pid; });
      if (!seen) out.push_back(std::move(*candidate));
    }
  }
  return out;
}

std::vector<LanguageServerCandidate> merge_candidates(std::vector<LanguageServerCandidate> listed,
                                                      std::vector<LanguageServerCandidate> daemon) {
  const std::size_t listed_count = listed.size();
  for (auto& d : daemon) {
    const bool taken = std::any_of(listed.begin(), listed.begin() + listed_count,
                                   [&](const auto& c) { return c.pid == d.pid; });
    if (!taken) listed.push_back(std::move(d));
  }
  return listed;
}

std::vector<std::uint16_t> ports_to_try(std::vector<std::uint16_t> listening,
                                        std::optional<std::uint16_t> hinted) {
  if (!hinted) return listening;
  const auto it = std::find(listening.begin(), listening.end(), *hinted);
  if (it == listening.end()) return listening;
  listening.erase(it);
  listening.insert(listening.begin(), *hinted);
  return listening;
}

json::Json join_antigravity_answers(json::Json status, const json::Json& quota) {
  if (!status.is_object()) status = json::Json::object();
  json::Json summary = nullptr;
  if (quota.is_object()) {
    if (auto it = quota.find("response"); it != quota.end()) summary = *it;
  }
  status["quotaSummary"] = std::move(summary);
  return status;
}

Result<json::Json> antigravity_rpc_call(std::string_view scheme, std::uint16_t port,
                                        const std::string& token, std::string_view method,
                                        std::chrono::milliseconds timeout) {
  const Error no_answer = err("connect failed");
  if (scheme != "https" && scheme != "http") return no_answer;
  http::Request request;
  request.method = "POST";
  // Only the IPv4 loopback address: certificate checks are off for this one host alone.
  request.url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port) +
                std::string(kServicePath) + std::string(method);
  request.headers = {{"Content-Type", "application/json"},
                     {"Connect-Protocol-Version", "1"},
                     {"X-Codeium-Csrf-Token", token}};
  request.body = "{}";
  request.timeout = timeout;
  request.self_signed_loopback = true;
  const http::Response answer = http::perform(request);
  if (!answer.ok()) return no_answer;
  if (answer.status < 200 || answer.status > 299) {
    return err("HTTP " + std::to_string(answer.status));
  }
  auto parsed = json::parse(answer.body);
  if (!parsed) return err("invalid JSON");
  return std::move(*parsed);
}

asio::awaitable<Result<json::Json>> read_antigravity(AntigravityOptions options) {
  ProcessLines listing = list_process_lines(options.proc_root);
  if (listing.error) {
    if (antigravity_installed()) co_return err(*listing.error);
    co_return err(std::string(kAntigravityNotInstalled));
  }
  std::vector<LanguageServerCandidate> candidates = process_candidates(listing.lines);
  if (auto home = platform::home_dir()) {
    candidates = merge_candidates(std::move(candidates),
                                  daemon_candidates(*home, server_pids(listing.lines)));
  }
  if (candidates.empty()) {
    co_return err(
        std::string(antigravity_installed() ? kAntigravityNotRunning : kAntigravityNotInstalled));
  }
  if (options.pool == nullptr) co_return err("antigravity: no thread pool for the calls");

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::vector<std::uint16_t> ports =
        ports_to_try(listening_ports(candidates[i].pid, options.proc_root), candidates[i].port);
    for (std::size_t p = 0; p < ports.size(); ++p) {
      for (std::size_t k = 0; k < kSchemes.size(); ++k) {
        Attempt attempt{kSchemes[k], ports[p], &candidates[i].token, options.call_timeout};
        auto answer = co_await rt::on_blocking(*options.pool, std::move(attempt));
        if (answer) co_return std::move(*answer);
      }
    }
  }
  co_return err(std::string(kAntigravityUnreachable));
}

std::optional<std::string> antigravity_exe_path() {
  const std::string home = home_text();
  return platform::find_on_path({home + "/.gemini/bin/agy", home + "/.local/bin/agy"}, {"agy"});
}

// A desktop entry is a few lines.
constexpr std::uint64_t kMaxDesktopEntryBytes = 64 * 1024;

std::vector<fs::path> antigravity_app_candidates() {
  std::vector<fs::path> out = {"/usr/share/antigravity/antigravity",
                               xdg_data_home() / "antigravity" / "antigravity"};
  std::vector<fs::path> app_dirs = {xdg_data_home() / "applications"};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view one = list.substr(0, colon);
    if (!one.empty() && one.front() == '/') app_dirs.push_back(fs::path(one) / "applications");
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  for (const fs::path& dir : app_dirs) {
    // Through the file helper: never a wait on a FIFO, and not inherited by the children.
    const auto entry = files::read_all(dir / "antigravity.desktop", kMaxDesktopEntryBytes);
    if (!entry) continue;
    std::istringstream in(*entry);
    std::string line;
    bool found = false;
    while (!found && std::getline(in, line)) {
      if (!line.starts_with("Exec=")) continue;
      std::string_view exec = std::string_view(line).substr(5);
      std::string program;
      if (!exec.empty() && exec.front() == '"') {
        program = std::string(exec.substr(1, exec.find('"', 1) - 1));
      } else {
        program = std::string(exec.substr(0, exec.find_first_of(" \t")));
      }
      if (!program.empty() && program.front() == '/') {
        out.emplace_back(program);
      } else if (auto on_path = platform::find_on_path({}, {program});
                 on_path && !program.empty()) {
        out.emplace_back(*on_path);
      }
      found = true;
    }
    if (found) break;
  }
  if (auto on_path = platform::find_on_path({}, {"antigravity"})) out.emplace_back(*on_path);
  return out;
}

bool antigravity_installed() {
  const fs::path home = home_text();
  const std::vector<fs::path> folders = {home / ".antigravity", home / ".gemini" / "antigravity",
                                         "/usr/share/antigravity", xdg_data_home() / "antigravity"};
  for (const fs::path& f : folders) {
    // Without a home the home-based names are relative: they would name the current folder.
    if (f.is_absolute() && path_exists(f)) return true;
  }
  if (antigravity_exe_path()) return true;
  for (const fs::path& app : antigravity_app_candidates()) {
    if (app.is_absolute() && path_exists(app)) return true;
  }
  return false;
}

}  // namespace aviary::providers
