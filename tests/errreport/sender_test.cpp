/*
 * Tests the upload of error reports, the background sender and the start-up path against servers
 * on loopback. Ingest records what a client posts and answers with a chosen status, while
 * SilentPeer takes connections and stays quiet. The upload tests call upload_error_report directly
 * and read its result. The Sender tests set the process-wide endpoint, put a pending file in a
 * scratch folder, start the sender and then wait, because the upload and the file's deletion
 * happen in the background. Endpoint and data folder outlive a test, so they are put back
 * afterwards.
 */
#include "errreport/sender.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "errreport/os_probe.h"
#include "errreport/recorder.h"
#include "runtime/identity.h"
#include "support/scratch.h"

namespace aviary::errreport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Left as the endpoint between tests, so that a stray upload fails on loopback instead of going to
// the default host.
const std::string kDeadEndpoint = "http://127.0.0.1:9/functions/v1/apperr-ingest";

struct Received {
  std::string method;
  std::string path;
  std::string content_type;
  bool had_expect = false;
  std::string body;
};

// A loopback ingest endpoint answering every request with a set status and body.
class Ingest {
 public:
  // Binding happens before the thread starts, so url() already has its port when the constructor
  // returns, and a client that connects early waits in the backlog.
  explicit Ingest(int status = 204, std::string answer = {}) {
    server_.Post(
        kIngestPath, [this, status, answer](const httplib::Request& req, httplib::Response& res) {
          {
            // The request is recorded before the answer goes out, so a client that has its answer
            // can rely on finding it in received_.
            std::lock_guard lock(mutex_);
            received_.push_back({req.method, req.path, req.get_header_value("Content-Type"),
                                 req.has_header("Expect"), req.body});
          }
          changed_.notify_all();
          res.status = status;
          if (!answer.empty()) res.set_content(answer, "text/plain");
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // A stop() that comes before the thread has entered its accept loop could be lost, and join()
  // would then block forever; hence the wait for is_running().
  ~Ingest() {
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kIngestPath; }
  // Returns a copy of what has arrived once there are n requests or the limit runs out. A timeout
  // is not reported, so callers check the size.
  std::vector<Received> wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return received_.size() >= n; });
    return received_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

// Accepts connections (the kernel completes them from the backlog) and never answers.
class SilentPeer {
 public:
  // The zeroed sin_port lets the kernel pick a free port, which getsockname then writes back into
  // addr.
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "could not listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kIngestPath; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Gives up silently after about 10 s (1000 polls of 10 ms).
void wait_for_senders() {
  for (int i = 0; i < 1000 && running_senders() > 0; ++i) std::this_thread::sleep_for(10ms);
}

bool wait_until_gone(const fs::path& p) {
  for (int i = 0; i < 1000 && fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
  return !fs::exists(p);
}

// The 500 row pins the cut of long answers: of 250 characters sent, the error keeps the first 200,
// which is 150 x and 50 y.
TEST(UploadErrorReport, SuccessIsAny2xx) {
  struct {
    int status;
    std::string answer;
    bool ok;
    std::string error;
  } rows[] = {
      {204, "", true, ""},
      {200, "fine", true, ""},
      {299, "", true, ""},
      {302, "", false, "HTTP 302: "},  // redirects are not followed
      {400, "bad report", false, "HTTP 400: bad report"},
      {500, std::string(150, 'x') + std::string(100, 'y'), false,
       "HTTP 500: " + std::string(150, 'x') + std::string(50, 'y')},
  };
  for (const auto& r : rows) {
    Ingest ingest(r.status, r.answer);
    auto sent = upload_error_report("{\"a\":1}", ingest.url());
    EXPECT_EQ(sent.ok(), r.ok) << r.status;
    if (!sent.ok()) {
      EXPECT_EQ(sent.error(), r.error) << r.status;
    }
  }
}

TEST(UploadErrorReport, SendsTheBodyUnchangedWithOnlyTheJsonHeader) {
  Ingest ingest;
  // Long enough that a client would otherwise ask for "100-continue" first.
  std::string body = R"({"message":"caf\u00e9 \n","x":")" + std::string(4000, 'p') + "\"}";
  ASSERT_TRUE(upload_error_report(body, ingest.url()).ok());
  auto got = ingest.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, kIngestPath);
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_FALSE(got[0].had_expect);
  EXPECT_EQ(got[0].body, body);
}

TEST(UploadErrorReport, NoPeerFailsWithAText) {
  auto sent = upload_error_report("{}", kDeadEndpoint);
  ASSERT_FALSE(sent.ok());
  EXPECT_FALSE(sent.error().empty());
  EXPECT_FALSE(upload_error_report("{}", "ftp://127.0.0.1:9/x").ok());  // http and https only
}

TEST(UploadErrorReport, APeerThatNeverAnswersIsLeftAfterFiveSeconds) {
  SilentPeer peer;
  const auto start = std::chrono::steady_clock::now();
  auto sent = upload_error_report("{}", peer.url());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(sent.ok());
  // The lower bound shows that the call really waited for an answer instead of failing at once;
  // the upper one leaves slack for a slow machine.
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 8s);
}

TEST(ReportEndpoint, DefaultsToTheBuildHostOverHttps) {
  const std::string d = default_report_endpoint();
  EXPECT_TRUE(d.starts_with("https://")) << d;
  EXPECT_TRUE(d.ends_with("/functions/v1/apperr-ingest")) << d;
  // Longer than the same URL with no host, so the host part is not empty.
  EXPECT_GT(d.size(), std::string("https:///functions/v1/apperr-ingest").size());
  set_report_endpoint("http://127.0.0.1:1/x");
  EXPECT_EQ(report_endpoint(), "http://127.0.0.1:1/x");
  set_report_endpoint("");
  EXPECT_EQ(report_endpoint(), d);
  set_report_endpoint(kDeadEndpoint);
}

class Sender : public ::testing::Test {
 protected:
  Sender()
      : home_("HOME", (dir_ / "home").string()),
        state_home_("XDG_STATE_HOME", (dir_ / "state").string()) {
    fs::create_directories(data());
  }
  ~Sender() override {
    // Must come first: a running sender may still use the endpoint and the scratch folder, which
    // goes away with the members after this body.
    wait_for_senders();
    set_report_endpoint(kDeadEndpoint);
    errreport_lock()->data_folder.reset();
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path pending() const { return data() / kPendingFileName; }

  // Declared before the guards because their initialisers use its path; it is also destroyed after
  // them.
  ScratchDir dir_;
  EnvGuard home_;
  EnvGuard state_home_;
};

TEST_F(Sender, ASuccessfulUploadDeletesItsPendingFile) {
  Ingest ingest;
  set_report_endpoint(ingest.url());
  write_file(pending(), "{\"k\":\"mine\"}");
  ASSERT_TRUE(start_report_sender("{\"k\":\"mine\"}", pending()));
  EXPECT_EQ(ingest.wait_for(1).size(), 1u);
  EXPECT_TRUE(wait_until_gone(pending()));
}

TEST_F(Sender, AFailedUploadKeepsThePendingFile) {
  for (int status : {400, 500}) {
    Ingest ingest(status);
    set_report_endpoint(ingest.url());
    write_file(pending(), "{\"k\":1}");
    ASSERT_TRUE(start_report_sender("{\"k\":1}", pending()));
    EXPECT_EQ(ingest.wait_for(1).size(), 1u);
    // Without this wait the file could still exist merely because the sender had not finished.
    wait_for_senders();
    EXPECT_TRUE(fs::exists(pending())) << status;
  }
}

TEST_F(Sender, APendingFileOfAnotherReportIsNotDeleted) {
  Ingest ingest;
  set_report_endpoint(ingest.url());
  write_file(pending(), "{\"k\":\"later panic\"}");
  // The file's text differs from the report being sent, so even a successful upload must leave it
  // alone.
  ASSERT_TRUE(start_report_sender("{\"k\":\"earlier panic\"}", pending()));
  EXPECT_EQ(ingest.wait_for(1).size(), 1u);
  wait_for_senders();
  EXPECT_EQ(read_file(pending()), "{\"k\":\"later panic\"}");
}

TEST_F(Sender, StartUpSendsTheLastRunsPendingReportAsItWas) {
  Ingest ingest;
  set_report_endpoint(ingest.url());
  // A known starting value, so the last check proves that the call replaced it with the probed
  // text.
  errreport_lock()->os = kOsName;
  // Not scrubbed again: it was scrubbed when it was filed.
  const std::string report = R"({"kind":"panic","message":"/home/someone 3"})";
  write_file(pending(), report);
  // Runs on the test's own thread: the pending file must be gone on return, though the upload may
  // still be under way.
  errreport_init_thread(data());
  EXPECT_FALSE(fs::exists(pending()));
  auto got = ingest.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, report);
  EXPECT_EQ(errreport_lock()->os, probe_os_text());
}

TEST_F(Sender, StartUpDropsAPendingReportThatIsOptedOutOrNotJson) {
  Ingest ingest;
  set_report_endpoint(ingest.url());
  // The first row has a valid report but an opt-out behind a UTF-8 byte order mark; the other two
  // allow sending but hold text that does not parse.
  struct {
    std::string settings;
    std::string report;
  } rows[] = {
      {"\xEF\xBB\xBF{\"errorReports\":false}", R"({"kind":"panic"})"},
      {"{}", "not json at all"},
      {"{}", "{\"kind\":"},
  };
  for (const auto& r : rows) {
    write_file(data() / "settings.json", r.settings);
    write_file(pending(), r.report);
    errreport_init_thread(data());
    EXPECT_FALSE(fs::exists(pending())) << r.report;
  }
  errreport_init_thread(data());  // nothing pending: nothing to do
  // Passing means sitting out the full 500 ms; one check covers all the calls above, since they
  // share this server.
  EXPECT_TRUE(ingest.wait_for(1, 500ms).empty());
}

TEST_F(Sender, StartErrorReportingFillsTheStateAndProbesTheOs) {
  start_error_reporting(data());
  {
    // The guard ends with this block, so it is not held while the loop below waits for the probe's
    // result.
    auto s = errreport_lock();
    EXPECT_EQ(s->version, identity::kVersion);
    EXPECT_EQ(s->arch, machine_arch());
    EXPECT_EQ(s->data_folder, data());
  }
  const std::string probed = probe_os_text();
  for (int i = 0; i < 500 && errreport_lock()->os != probed; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(errreport_lock()->os, probed);

  // A second start changes nothing: no second probe, no plain os text in between.
  start_error_reporting(data() / "other");
  // Checked at once, without polling, so a restart that reset the text would show.
  EXPECT_EQ(errreport_lock()->os, probed);
  EXPECT_EQ(errreport_lock()->data_folder, data());
}

}  // namespace
}  // namespace aviary::errreport
