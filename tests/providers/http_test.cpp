#include "providers/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "providers/api_peer.h"
#include "support/eventually.h"
#include "support/loopback_http.h"

namespace aviary::http {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run_sync;

// A loopback server with a few fixed routes.
class Peer {
 public:
  Peer() {
    httplib::Server& server = http_.server();
    server.Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_auth_ = req.get_header_value("Authorization");
      last_custom_ = req.get_header_value("X-Custom");
      res.set_content(R"({"a":1})", "application/json");
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.body, "text/plain");
    });
    server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", base() + "/ok");
    });
    server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kMaxBodyBytes + 1, 'x'), "text/plain");
    });
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      slow_entered_ = true;
      http_.hold();
      res.set_content("late", "text/plain");
    });
    // The headers and a first chunk at once, the rest never.
    server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("a", 1);
        http_.hold();
        sink.done();
        return true;
      });
    });
    http_.start();
  }
  ~Peer() { http_.stop(); }
  std::string base() const { return http_.base(); }
  bool slow_entered() const { return slow_entered_; }
  // Lets held answers go and stops the server.
  void stop() { http_.stop(); }
  std::string last_auth() {
    std::lock_guard lock(mutex_);
    return last_auth_;
  }
  std::string last_custom() {
    std::lock_guard lock(mutex_);
    return last_custom_;
  }

 private:
  testing::LoopbackHttp http_;
  std::mutex mutex_;
  std::string last_auth_, last_custom_;
  std::atomic<bool> slow_entered_{false};
};

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

TEST(Http, GetAndPostCarryHeadersAndBodies) {
  Peer peer;
  Request r = get(peer.base() + "/ok");
  r.headers = {{"X-Custom", "v"}};
  r.authorization = "Bearer secret";
  Response res = perform(r);
  ASSERT_TRUE(res.ok()) << res.description;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"a":1})");
  EXPECT_EQ(peer.last_auth(), "Bearer secret");
  EXPECT_EQ(peer.last_custom(), "v");

  Request post = get(peer.base() + "/echo");
  post.method = "POST";
  post.body = "payload";
  post.headers = {{"Content-Type", "text/plain"}};
  Response echoed = perform(post);
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body, "payload");
}

TEST(Http, RedirectsAreNotFollowedUnlessAsked) {
  Peer peer;
  Response res = perform(get(peer.base() + "/moved"));
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.status, 302);
  // Asked, a redirect may only lead to https.
  Request follow = get(peer.base() + "/moved");
  follow.follow_redirects = true;
  EXPECT_FALSE(perform(follow).ok());
}

TEST(Http, FailureClasses) {
  Peer peer;
  Request slow = get(peer.base() + "/slow");
  slow.timeout = 100ms;
  EXPECT_EQ(perform(slow).failure, Failure::timed_out);
  EXPECT_EQ(perform(get("http://127.0.0.1:9/")).failure, Failure::could_not_connect);
  Response huge = perform(get(peer.base() + "/huge"));
  EXPECT_EQ(huge.failure, Failure::other);
  EXPECT_EQ(huge.description, "the answer is too large");
  EXPECT_EQ(perform(get("gopher://127.0.0.1/")).failure, Failure::other);

  Request injected = get(peer.base() + "/ok");
  injected.authorization = "Bearer a\r\nX-Evil: 1";
  Response refused = perform(injected);
  EXPECT_EQ(refused.failure, Failure::could_not_start);
  EXPECT_EQ(refused.description.find("X-Evil"), std::string::npos);
}

TEST(Http, StatusOnlyAnswersEndAtTheHeaders) {
  Peer peer;
  for (const char* path : {"/huge", "/trickle", "/ok"}) {
    Request r = get(peer.base() + path);
    r.read_body = false;
    r.timeout = 5s;
    const auto start = std::chrono::steady_clock::now();
    Response res = perform(r);
    ASSERT_TRUE(res.ok()) << path << ": " << res.description;
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.body, "") << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << path;
  }
  // Read whole, the endless body runs into the limit.
  Request whole = get(peer.base() + "/trickle");
  whole.timeout = 200ms;
  EXPECT_EQ(perform(whole).failure, Failure::timed_out);
}

TEST(Http, SendRunsOffTheRuntimeAndCanBeCancelled) {
  rt::Runtime rt(1, 1);
  Peer peer;
  Response res = run_sync(rt, send(get(peer.base() + "/ok")));
  EXPECT_EQ(res.status, 200);

  // A wait given up early aborts the transfer instead of holding the runtime.
  Request slow = get(peer.base() + "/slow");
  slow.timeout = 10s;
  const auto start = std::chrono::steady_clock::now();
  auto none = run_sync(rt, rt::with_timeout(send(slow), 100ms));
  EXPECT_FALSE(none.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A request still in flight when its caller's runtime goes away: the request thread finishes
// later and must not complete a wait on the io_context that no longer exists.
TEST(Http, ARequestOutlivingItsRuntimeTouchesNothingOfIt) {
  Peer peer;
  auto runtime = std::make_unique<rt::Runtime>(1, 1);
  Request slow = get(peer.base() + "/slow");
  slow.timeout = 30s;
  asio::co_spawn(runtime->executor(), send(slow), asio::detached);
  ASSERT_TRUE(eventually([&] { return peer.slow_entered(); }, 60s));
  runtime.reset();
  peer.stop();
  // The request thread ends once it has its answer and has handed it over.
  EXPECT_TRUE(eventually([] { return request_threads_running() == 0; }, 60s));

  // A new runtime on the same process still gets its answers.
  rt::Runtime again(1, 1);
  Peer other;
  EXPECT_EQ(run_sync(again, send(get(other.base() + "/ok"))).status, 200);
}

// The answer's hand-over wakes the caller and then lets go of its io_context: a runtime taken down
// as soon as its caller has the answer must not be touched by that last step.
TEST(Http, ARuntimeGoneRightAfterItsAnswerIsNotTouchedByTheHandOver) {
  Peer peer;
  for (int i = 0; i < 300; ++i) {
    auto runtime = std::make_unique<rt::Runtime>(1, 1);
    ASSERT_EQ(run_sync(*runtime, send(get(peer.base() + "/ok"))).status, 200);
    runtime.reset();
  }
  EXPECT_TRUE(eventually([] { return request_threads_running() == 0; }, 60s));
}

}  // namespace
}  // namespace aviary::http
