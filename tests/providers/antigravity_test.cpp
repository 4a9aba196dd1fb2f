#include "providers/antigravity.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "providers/http.h"
#include "providers/tool_fixture.h"
#include "util/json_read.h"

namespace aviary::providers {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::await_on;
using testing::ToolHome;

TEST(AntigravityLines, CandidatesOfProcessLines) {
  const std::vector<std::string> lines = {
      R"(1234 "/opt/Agy Tools/agy.exe" --csrf_token=0f3a-BC9d --hub-port 52100)",
      R"(1235 "/opt/Agy Tools/agy" --hub-port 52101)",                 // no token
      "1236 /usr/lib/ls/language_server --csrf_token 99 --hub-port=70000",  // port too large
      "1237 C:\\ls\\language_server.exe --csrf_token=aa",
      "1238 /usr/bin/language_serve.exe --csrf_token=aa",
      "1239 /usr/bin/Agy.exe --csrf_token=aa",
      "  1240   /usr/bin/agy --csrf_token=+bad --hub-port=+443",
      "x /usr/bin/agy --csrf_token=aa",
  };
  EXPECT_EQ(process_candidates(lines),
            (std::vector<LanguageServerCandidate>{{"1234", "0f3a-BC9d", 52100},
                                                  {"1236", "99", std::nullopt},
                                                  {"1237", "aa", std::nullopt}}));
  EXPECT_EQ(server_pids(lines), (std::vector<std::string>{"1234", "1235", "1236", "1237", "1240"}));
}

TEST(AntigravityLines, ProgramNames) {
  struct Case {
    const char* line;
    bool accepted;
  };
  for (const Case& c : {Case{"1 language_server", true}, Case{"1 language_server_linux_x64 a", true},
                        Case{"1 /x/language_server.exe", true}, Case{"1 \"/a b/agy\" x", true},
                        Case{"1 agy.exe.exe", true}, Case{"1 /x/agy2", false}, Case{"agy", false}}) {
    EXPECT_EQ(parse_process_lines(c.line), c.accepted) << c.line;
  }
}

TEST(AntigravityLines, PortTexts) {
  EXPECT_EQ(parse_port_text("52100"), 52100);
  EXPECT_EQ(parse_port_text("+443"), 443);
  EXPECT_EQ(parse_port_text("65535"), 65535);
  for (const char* bad : {"65536", "70000", "", "+", "-1", "12a", " 1"}) {
    EXPECT_EQ(parse_port_text(bad), std::nullopt) << bad;
  }
}

TEST(AntigravityPorts, HintedPortFirstOnlyWhenListening) {
  EXPECT_EQ(ports_to_try({53001, 53002}, 53002), (std::vector<std::uint16_t>{53002, 53001}));
  EXPECT_EQ(ports_to_try({53001, 53002}, 53003), (std::vector<std::uint16_t>{53001, 53002}));
  EXPECT_EQ(ports_to_try({53001}, std::nullopt), (std::vector<std::uint16_t>{53001}));
}

TEST(AntigravityAnswer, QuotaSummaryJoinsTheStatus) {
  EXPECT_EQ(join_antigravity_answers(Json::parse(R"({"userStatus":{"a":1},"quotaSummary":3})"),
                                     Json::parse(R"({"response":{"groups":[]},"x":1})")),
            Json::parse(R"({"userStatus":{"a":1},"quotaSummary":{"groups":[]}})"));
  EXPECT_EQ(join_antigravity_answers(Json::object(), Json::parse(R"({"other":1})")),
            Json::parse(R"({"quotaSummary":null})"));
  EXPECT_EQ(join_antigravity_answers(nullptr, Json::array()), Json::parse(R"({"quotaSummary":null})"));
  EXPECT_EQ(join_antigravity_answers(Json::array({1}), Json::parse(R"({"response":1})")),
            Json::parse(R"({"quotaSummary":1})"));
}

TEST(AntigravityDaemon, FilesThatDoAndDoNotCount) {
  ToolHome home;
  auto put = [&](const std::string& name, const std::string& text) { home.put(".gemini/" + name, text); };
  put("b/daemon/hub_1.json", R"({"pid":41,"csrfToken":"tok-4141","httpsPort":0,"httpPort":53000})");
  put("a/daemon/hub_2.json", R"({"pid":42,"csrfToken":"tok-4242","httpPort":53002})");
  put("a/daemon/hub_3.json", R"({"pid":42,"csrfToken":"tok-again","httpPort":53003})");  // repeat
  put("a/daemon/hub_4.json", R"({"pid":43,"csrfToken":"tok-4343"})");                     // not running
  put("a/daemon/hub_5.json", R"({"pid":44,"csrfToken":"short-7"})");                      // 7 chars
  put("a/daemon/hub_6.json", R"({"pid":45,"csrfToken":"with_underscore"})");
  put("a/daemon/hub_7.json", R"({"pid":-46,"csrfToken":"tok-4646"})");
  put("a/daemon/hub_8.json", "not json");
  put("a/daemon/other.json", R"({"pid":47,"csrfToken":"tok-4747"})");
  put("a/daemon/hub_9.txt", R"({"pid":47,"csrfToken":"tok-4747"})");
  put("c/daemon/hub_1.json", R"({"pid":47,"csrfToken":"tok-4747","httpsPort":53443,"httpPort":1})");
  const std::vector<std::string> pids = {"41", "42", "44", "45", "47", "42"};
  EXPECT_EQ(daemon_candidates(home.home(), pids),
            (std::vector<LanguageServerCandidate>{{"42", "tok-4242", 53002},
                                                  {"41", "tok-4141", std::nullopt},
                                                  {"47", "tok-4747", 53443}}));
  // A daemon file never repeats a process-list candidate.
  EXPECT_EQ(merge_candidates({{"47", "listed", 1}}, daemon_candidates(home.home(), pids)).size(), 3u);
  EXPECT_TRUE(daemon_candidates(home.home() / "missing", pids).empty());
}

// A language server on loopback, plain or with a certificate made for the test.
class LanguageServer {
 public:
  explicit LanguageServer(const fs::path* tls_dir = nullptr) {
    if (tls_dir != nullptr) {
      const std::string key = (*tls_dir / "key.pem").string();
      const std::string cert = (*tls_dir / "cert.pem").string();
      const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                               key + " -out " + cert + " >/dev/null 2>&1";
      if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
      server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->Post(R"(/exa\.language_server_pb\.LanguageServerService/(\w+))",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    std::lock_guard hold(mutex_);
                    const std::string method = req.matches[1];
                    seen_.push_back(method + " " + req.get_header_value("X-Codeium-Csrf-Token") +
                                    " " + req.get_header_value("Connect-Protocol-Version") + " " +
                                    req.get_header_value("Content-Type") + " " + req.body);
                    if (req.get_header_value("X-Codeium-Csrf-Token") != token_) {
                      res.status = 403;
                      return;
                    }
                    res.set_content(method == "GetUserStatus" ? status_ : quota_, "application/json");
                  });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LanguageServer() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  std::vector<std::string> seen() {
    std::lock_guard hold(mutex_);
    return seen_;
  }
  void set_quota(std::string body) {
    std::lock_guard hold(mutex_);
    quota_ = std::move(body);
  }
  void set_token_and_status(std::string token, std::string status) {
    std::lock_guard hold(mutex_);
    token_ = std::move(token);
    status_ = std::move(status);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::string token_ = "0f3a-bc9d";
  std::string status_ = R"({"userStatus":{"userTier":{"name":"AI Pro"}}})";
  std::string quota_ = R"({"response":{"groups":[{"displayName":"Gemini"}]}})";
};

// A /proc with one process, this one under its own pid and user, whose command line is an agy;
// its descriptors and socket tables are this process's real ones. More can be added.
class FakeProc {
 public:
  explicit FakeProc(const fs::path& root, const std::string& args) : root_(root / "proc") {
    add(std::to_string(::getpid()), args, ::getuid());
    fs::create_directory_symlink("/proc/" + std::to_string(::getpid()) + "/net", root_ / "net");
  }
  void add(const std::string& pid, const std::string& args, std::uint32_t uid) {
    fs::create_directories(root_ / pid);
    // argv NUL-separated; the arguments are given blank-separated.
    std::string cmdline = "/home/u/Agy Tools/agy";
    cmdline += '\0';
    for (const char c : args) cmdline += c == ' ' ? '\0' : c;
    aviary::testing::write_file(root_ / pid / "cmdline", cmdline);
    const std::string id = std::to_string(uid);
    aviary::testing::write_file(root_ / pid / "status", "Name:\tagy\nUid:\t" + id + "\t" + id +
                                                            "\t" + id + "\t" + id + "\n");
    fs::create_directory_symlink("/proc/" + std::to_string(::getpid()) + "/fd", root_ / pid / "fd");
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

Result<Json> read_with(rt::Runtime& rt, const fs::path& proc_root) {
  AntigravityOptions o;
  o.proc_root = proc_root;
  o.pool = &rt.blocking_pool();
  return await_on(rt, read_antigravity(o));
}

TEST(AntigravityRead, HttpsFailsThenHttpAnswers) {
  ToolHome home;
  // The CSRF token never goes through a proxy, whatever the environment names.
  aviary::testing::EnvGuard http_proxy("http_proxy", "http://127.0.0.1:9");
  aviary::testing::EnvGuard https_proxy("https_proxy", "http://127.0.0.1:9");
  aviary::testing::EnvGuard all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  rt::Runtime rt(2, 4);
  LanguageServer plain;
  FakeProc proc(home.root(), "--csrf_token 0f3a-bc9d --hub-port " + std::to_string(plain.port()));
  auto answer = read_with(rt, proc.root());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"userStatus":{"userTier":{"name":"AI Pro"}},
                                     "quotaSummary":{"groups":[{"displayName":"Gemini"}]}})"));
  auto seen = plain.seen();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GetUserStatus 0f3a-bc9d 1 application/json {}",
                      "RetrieveUserQuotaSummary 0f3a-bc9d 1 application/json {}"}));
}

// The certificate check is waived for the loopback literal alone, and only when asked.
TEST(AntigravityRead, OnlyTheLoopbackLiteralSkipsTheCertificateCheck) {
  ToolHome home;
  const fs::path tls = home.root();
  LanguageServer secure(&tls);
  const std::string path = "/exa.language_server_pb.LanguageServerService/GetUserStatus";
  struct Case {
    std::string host;
    bool waive;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},
      {"127.0.0.1", false, false},
      {"localhost", true, false},
      // The host is localhost: "127.0.0.1:1" is user info.
      {"127.0.0.1:1@localhost", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + (c.waive ? " waived" : " checked"));
    http::Request request;
    request.method = "POST";
    request.url = "https://" + c.host + ":" + std::to_string(secure.port()) + path;
    request.headers = {{"X-Codeium-Csrf-Token", "0f3a-bc9d"}};
    request.body = "{}";
    request.timeout = std::chrono::milliseconds(2500);
    request.self_signed_loopback = c.waive;
    const http::Response answer = http::perform(request);
    EXPECT_EQ(answer.ok() && answer.status == 200, c.answered) << answer.description;
  }
}

TEST(AntigravityRead, SelfSignedHttpsIsAccepted) {
  ToolHome home;
  rt::Runtime rt(2, 4);
  const fs::path tls = home.root();
  LanguageServer secure(&tls);
  FakeProc proc(home.root(), "--csrf_token=0f3a-bc9d");
  secure.set_quota(R"({"other":true})");
  auto answer = read_with(rt, proc.root());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["quotaSummary"], nullptr);
  EXPECT_EQ(secure.seen().size(), 2u);
}

TEST(AntigravityRead, HintedPortIsAskedFirst) {
  ToolHome home;
  rt::Runtime rt(2, 4);
  LanguageServer first;
  LanguageServer hinted;
  FakeProc proc(home.root(), "--csrf_token=0f3a-bc9d --hub-port=" + std::to_string(hinted.port()));
  ASSERT_TRUE(read_with(rt, proc.root()));
  EXPECT_EQ(hinted.seen().size(), 2u);
  EXPECT_TRUE(first.seen().empty());
}

TEST(AntigravityRead, AnotherUsersServerIsNeverRead) {
  ToolHome home;
  rt::Runtime rt(2, 4);
  LanguageServer theirs;
  theirs.set_token_and_status("aaaa-1111", R"({"userStatus":{"name":"someone else"}})");
  LanguageServer ours;
  // Theirs comes first in pid order, and would answer its own token.
  FakeProc proc(home.root(), "--csrf_token=0f3a-bc9d --hub-port=" + std::to_string(ours.port()));
  proc.add("1", "--csrf_token=aaaa-1111 --hub-port=" + std::to_string(theirs.port()),
           ::getuid() + 1);
  auto answer = read_with(rt, proc.root());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["userStatus"], Json::parse(R"({"userTier":{"name":"AI Pro"}})"));
  EXPECT_TRUE(theirs.seen().empty());

  // With only theirs running, ours is not running.
  FakeProc alone(home.root() / "alone", "--hub-port=1");
  alone.add("1", "--csrf_token=aaaa-1111 --hub-port=" + std::to_string(theirs.port()),
            ::getuid() + 1);
  home.put(".antigravity/argv.json", "{}");
  EXPECT_EQ(read_with(rt, alone.root()).error(), "Antigravity is not running");
  EXPECT_TRUE(theirs.seen().empty());
}

TEST(AntigravityRead, StatesWithoutAServer) {
  ToolHome home;
  rt::Runtime rt(2, 4);
  {
    // Listening, but the token is not the server's: every attempt is refused.
    LanguageServer server;
    FakeProc proc(home.root() / "a", "--csrf_token=dead-beef");
    auto answer = read_with(rt, proc.root());
    EXPECT_EQ(answer.error(), "could not reach the Antigravity server");
  }
  {
    // An agy without a token is no candidate.
    FakeProc proc(home.root() / "b", "--hub-port=1");
    EXPECT_EQ(read_with(rt, proc.root()).error(), "Antigravity is not installed");
    home.put(".antigravity/argv.json", "{}");
    EXPECT_EQ(read_with(rt, proc.root()).error(), "Antigravity is not running");
    EXPECT_TRUE(read_with(rt, home.root() / "no-proc").error().find("no-proc") !=
                std::string::npos);
  }
}

TEST(AntigravityInstall, ProgramAndAppPlaces) {
  ToolHome home;
  aviary::testing::EnvGuard data("XDG_DATA_HOME", (home.home() / "data").string());
  aviary::testing::EnvGuard dirs("XDG_DATA_DIRS", (home.root() / "share").string());
  EXPECT_EQ(antigravity_exe_path(), std::nullopt);
  testing::make_executable(home.home() / ".local/bin/agy", "#!/bin/sh\n");
  EXPECT_EQ(antigravity_exe_path(), (home.home() / ".local/bin/agy").string());
  EXPECT_TRUE(antigravity_installed());

  aviary::testing::write_file(home.root() / "share/applications/antigravity.desktop",
                              "[Desktop Entry]\nName=Antigravity\nExec=\"/opt/Anti Gravity/antigravity\" %F\n");
  const auto apps = antigravity_app_candidates();
  ASSERT_GE(apps.size(), 3u);
  EXPECT_EQ(apps[0], "/usr/share/antigravity/antigravity");
  EXPECT_EQ(apps[1], home.home() / "data/antigravity/antigravity");
  EXPECT_EQ(apps[2], "/opt/Anti Gravity/antigravity");
}

}  // namespace
}  // namespace aviary::providers
