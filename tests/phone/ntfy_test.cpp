/*
 * Checks how a notification goes out over HTTP: the exact bytes of the request, which statuses
 * count as delivered, which topics are refused before anything is sent, and when the client stops
 * waiting. Tests call ntfy_send through a blocking helper or through the command, and point it at
 * a server run inside the test. One server records requests and answers or stalls; the other uses
 * raw sockets to hold a body back. Server threads and the test thread share their state, so it
 * sits behind a mutex.
 */
#include "phone/ntfy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_fixture.h"
#include "phone/phone_commands.h"
#include "platform/fake/fake_secrets.h"
#include "providers/api_peer.h"
#include "support/loopback_http.h"

namespace aviary::phone {
namespace {

using namespace std::chrono_literals;
using aviary::testing::run_sync;

struct Posted {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;
};

// A loopback ntfy service: records each request and answers with the set status, or holds its
// answer back until it stops.
class NtfyPeer {
 public:
  // One handler takes POST and GET on any path, so a request with the wrong method or target is
  // recorded and fails a comparison instead of ending in a 404.
  NtfyPeer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      bool stall = false;
      {
        // The lock ends before the stall: hold() blocks, and a handler that kept the mutex would
        // block seen() and answer() on the test thread too.
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.target, req.body, req.headers});
        stall = stall_;
        res.status = status_;
      }
      if (stall) {
        http_.hold();
        return;
      }
      res.set_content(R"({"id":"x"})", "application/json");
    };
    http_.server().Post(".*", handle);
    http_.server().Get(".*", handle);
    http_.start();
  }
  // Stops the server before the members go. http_ is declared first and so destroyed last, after
  // the mutex and the list its handler uses.
  ~NtfyPeer() { http_.stop(); }
  std::string root() const { return http_.base(); }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void stall() {
    std::lock_guard lock(mutex_);
    stall_ = true;
  }
  std::vector<Posted> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  aviary::testing::LoopbackHttp http_;
  mutable std::mutex mutex_;
  bool stall_ = false;
  int status_ = 200;
  std::vector<Posted> seen_;
};

Result<std::string> send(rt::Runtime& rt, const std::string& root, const std::string& topic,
                         const std::string& title = "t", const std::string& message = "m") {
  return run_sync(rt, ntfy_send(root, topic, title, message));
}

TEST(Ntfy, ExactRequestForABC) {
  rt::Runtime rt(1, 1);
  NtfyPeer peer;
  auto sent = send(rt, peer.root(), "a", "b", "c");
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, "null");
  ASSERT_EQ(peer.seen().size(), 1u);
  // A copy, not a reference: seen() returns a temporary vector that is gone at the end of this
  // statement.
  const Posted p = peer.seen()[0];
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.target, "/");
  EXPECT_EQ(p.body, R"({"message":"c","title":"b","topic":"a"})");
  EXPECT_EQ(p.body.size(), 39u);
  auto header = [&](const char* name) {
    auto it = p.headers.find(name);
    return it == p.headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  for (const char* absent :
       {"Authorization", "User-Agent", "Priority", "Tags", "X-Title", "Title"}) {
    EXPECT_EQ(header(absent), "<none>") << absent;
  }
}

TEST(Ntfy, BodyEscapesTitleAndMessage) {
  EXPECT_EQ(ntfy_body("t", "", ""), R"({"message":"","title":"","topic":"t"})");
  EXPECT_EQ(ntfy_body("t", "say \"hi\"\\",
                      "line\nnext\t\x01"
                      "\u00e9"),
            R"({"message":"line\nnext\t\u0001)"
            "\u00e9"
            R"(","title":"say \"hi\"\\","topic":"t"})");
}

TEST(Ntfy, StatusDecidesDelivery) {
  rt::Runtime rt(1, 2);
  NtfyPeer peer;
  // Delivery flips between 399 and 400, so a redirect counts as delivered.
  const std::pair<int, bool> table[] = {{200, true},  {201, true},  {204, true},  {302, true},
                                        {399, true},  {400, false}, {404, false}, {429, false},
                                        {500, false}, {503, false}, {599, false}};
  for (const auto& [status, delivered] : table) {
    peer.answer(status);
    auto sent = send(rt, peer.root(), "alerts");
    EXPECT_EQ(sent.ok(), delivered) << status;
    if (!sent) {
      EXPECT_NE(sent.error().find(std::to_string(status)), std::string::npos) << sent.error();
    }
  }
  EXPECT_EQ(peer.seen().size(), std::size(table));  // one attempt each, no retry
}

TEST(Ntfy, TopicsAreCheckedBeforeAnyRequest) {
  rt::Runtime rt(1, 1);
  NtfyPeer peer;
  // The explicit length in the last entry keeps the zero byte; without it the string would end at
  // "a", which is a valid topic.
  const std::vector<std::string> invalid = {
      "", "a b", "a.b", "a/b", "a:b", "a+b", "caf\u00e9", "a\nb", std::string("a\0b", 3)};
  for (const std::string& topic : invalid) {
    auto sent = send(rt, peer.root(), topic);
    ASSERT_FALSE(sent.ok()) << topic;
    EXPECT_EQ(sent.error(), "invalid topic");
  }
  EXPECT_TRUE(peer.seen().empty());
  const std::vector<std::string> valid = {"alerts_2-b", std::string(2000, 'Z'), "0"};
  for (const std::string& topic : valid) {
    EXPECT_TRUE(send(rt, peer.root(), topic).ok()) << topic.size();
  }
  EXPECT_EQ(peer.seen().size(), 3u);
}

TEST(Ntfy, UnreachableServiceIsARejection) {
  rt::Runtime rt(1, 1);
  // Nothing is expected to listen on this port, so the connection fails and the failure comes back
  // as an error text.
  auto sent = send(rt, "http://127.0.0.1:9", "alerts");
  ASSERT_FALSE(sent.ok());
  EXPECT_FALSE(sent.error().empty());
}

TEST(Ntfy, SilentServiceEndsAtTenSeconds) {
  EXPECT_EQ(kNtfyTimeout, 10s);
  rt::Runtime rt(1, 1);
  NtfyPeer peer;
  peer.stall();
  const auto start = std::chrono::steady_clock::now();
  auto sent = send(rt, peer.root(), "alerts");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent.ok());
  // The lower bound shows that the time limit ended the wait and not an early failure; the upper
  // one leaves room for a slow machine.
  EXPECT_GE(took, 9900ms);
  EXPECT_LT(took, 60s);
}

// A service that sends its status and headers at once, then holds the body back (and the
// connection open) until it stops. Raw, so that it can send 1xx blocks before the final one.
class HeldBodyPeer {
 public:
  // Port 0 from the zeroed address lets the kernel pick a free port, and getsockname writes it
  // back into addr. Listening starts before the constructor returns, so a client can connect
  // before serve() reaches accept.
  explicit HeldBodyPeer(std::string head) : head_(std::move(head)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(addr.sin_port);
    // Started in the body because serve() uses the mutex and condition variable, which are
    // declared after thread_ and exist by now.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag and the notify release a serve() that waits with its connection
  // open, the shutdown wakes one still blocked in accept, and the listener is closed after the
  // join so that its descriptor number cannot be reused under the thread.
  ~HeldBodyPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    // The whole request: its headers, then the body its Content-Length gives.
    std::string request;
    char buf[4096];
    for (;;) {
      const auto end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = request.find("Content-Length: ");
        // Sixteen is the length of "Content-Length: " and four that of the blank line's bytes.
        // With the headers ending at offset 150 and a length of 39, reading stops at 193 bytes.
        const std::size_t length =
            at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
        if (request.size() >= end + 4 + length) break;
      }
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    (void)!::write(conn, head_.data(), head_.size());
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
    ::close(conn);
  }

  std::string head_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

// The time limit ends with the final header block; the body is never waited for.
TEST(Ntfy, HeadersWithAHeldBodyAnswerAtOnce) {
  rt::Runtime rt(1, 1);
  // Promises 100 bytes that are never sent, so a client that reads the body would hang.
  const std::string held = "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    std::string head;
    std::optional<std::string> refused;  // the status a rejection names
  };
  // The last two send an interim 103 first. The result must follow the final status, so 103 then
  // 500 is a rejection that names 500.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n" + held, std::nullopt},
      {"HTTP/1.1 503 Service Unavailable\r\n" + held, "503"},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n" + held, std::nullopt},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 500 Oops\r\n" + held, "500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, c.head.find('\r')));
    HeldBodyPeer peer(c.head);
    const auto start = std::chrono::steady_clock::now();
    auto sent = send(rt, peer.root(), "alerts");
    // Half the ten-second limit, so a client that ran into the timeout cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited for the body";
    if (c.refused) {
      ASSERT_FALSE(sent.ok());
      EXPECT_NE(sent.error().find(*c.refused), std::string::npos) << sent.error();
    } else {
      ASSERT_TRUE(sent.ok()) << sent.error();
      EXPECT_EQ(*sent, "null");
    }
  }
}

TEST(Ntfy, CommandReadsItsArgumentsInOrderBeforeTheTopic) {
  NtfyPeer peer;
  commands::testing::CommandFixture fx;
  platform::FakeSecrets secrets;
  ASSERT_TRUE(bind_phone_commands(fx.app, {&secrets, peer.root()}).ok());
  EXPECT_EQ(fx.ok("ntfy_send", R"({"topic":"a","title":"b","message":"c"})"), nullptr);
  ASSERT_EQ(peer.seen().size(), 1u);
  EXPECT_EQ(peer.seen()[0].body, R"({"message":"c","title":"b","topic":"a"})");

  // Two faults at once, a missing title and a topic with a space. The error names the title, so
  // the arguments are read before the topic is checked.
  const std::string missing_title =
      fx.rejected("ntfy_send", R"({"topic":"not valid","message":"c"})");
  EXPECT_EQ(missing_title.rfind("invalid args `title` for command `ntfy_send`", 0), 0u)
      << missing_title;
  const std::string number_message =
      fx.rejected("ntfy_send", R"({"topic":"a","title":"b","message":3})");
  EXPECT_EQ(number_message.rfind("invalid args `message` for command `ntfy_send`", 0), 0u);
  EXPECT_EQ(fx.rejected("ntfy_send", R"({"topic":"a b","title":"b","message":"c"})"),
            "invalid topic");
  peer.answer(500);
  EXPECT_FALSE(fx.rejected("ntfy_send", R"({"topic":"a","title":"b","message":"c"})").empty());
  // The first send and the one answered with 500; the three calls rejected in between reached no
  // server.
  EXPECT_EQ(peer.seen().size(), 2u);
}

TEST(Ntfy, RootIsTheBuildsSetting) {
  {
    aviary::testing::EnvGuard unset("AVIARY_TEST_NTFY_ROOT", std::nullopt);
    EXPECT_EQ(ntfy_root(), AVIARY_NTFY_ROOT);
    EXPECT_EQ(ntfy_root().rfind("https://", 0), 0u);
  }
  aviary::testing::EnvGuard peer("AVIARY_TEST_NTFY_ROOT", "http://127.0.0.1:9");
#ifdef AVIARY_TEST_API_OVERRIDE
  EXPECT_EQ(ntfy_root(), "http://127.0.0.1:9");  // test builds only
#else
  EXPECT_EQ(ntfy_root(), AVIARY_NTFY_ROOT);
#endif
}

}  // namespace
}  // namespace aviary::phone
