#include "errreport/recorder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <thread>

#include "errreport/sender.h"
#include "support/scratch.h"
#include "util/json_read.h"
#include "util/time.h"

namespace aviary::errreport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kToday = "2030-01-02";
// Nothing listens here: senders that the filing tests start fail at once, on this machine.
const std::string kDeadEndpoint = "http://127.0.0.1:9/functions/v1/apperr-ingest";

// A loopback ingest endpoint that keeps every body it was sent.
class Ingest {
 public:
  Ingest() {
    server_.Post(kIngestPath, [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
      }
      changed_.notify_all();
      res.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Ingest() {
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kIngestPath; }
  // The bodies once at least `n` arrived, or what arrived within the time.
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return bodies_.size() >= n; });
    return bodies_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> bodies_;
};

void wait_for_senders() {
  for (int i = 0; i < 1000 && running_senders() > 0; ++i) std::this_thread::sleep_for(10ms);
}

class Recorder : public ::testing::Test {
 protected:
  Recorder()
      : home_("HOME", (dir_ / "home").string()),
        data_home_("XDG_DATA_HOME", (dir_ / "share").string()),
        state_home_("XDG_STATE_HOME", (dir_ / "state").string()),
        user_("USER", "tester") {
    fs::create_directories(data());
    set_report_endpoint(kDeadEndpoint);
  }
  ~Recorder() override {
    wait_for_senders();
    errreport_lock()->data_folder.reset();
    set_report_endpoint(kDeadEndpoint);
  }

  fs::path data() const { return dir_ / "data"; }
  fs::path quota() const { return data() / kQuotaFileName; }
  fs::path pending() const { return data() / kPendingFileName; }
  void settings(const std::string& bytes) { write_file(data() / "settings.json", bytes); }

  FilingOptions options(bool pending_too = false) const {
    FilingOptions o;
    o.version = "1.0.0";
    o.os = "linux 6.1.0";
    o.arch = "x86_64";
    o.lang = "en";
    o.today = kToday;
    o.data_folder = data();
    o.filter_expected = true;
    o.write_pending = pending_too;
    return o;
  }

  // Files with the pending file on and gives back the report it holds.
  json::Json filed_report(const FilingOptions& o, std::string_view kind, std::string_view message,
                          std::string_view stack = {}) {
    EXPECT_EQ(file_error_report(o, kind, message, stack), FilingOutcome::handed_to_sender)
        << kind << " / " << message;
    auto doc = json::parse(read_file(pending()));
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? *doc : json::Json();
  }

  ScratchDir dir_;
  EnvGuard home_;
  EnvGuard data_home_;
  EnvGuard state_home_;
  EnvGuard user_;
};

TEST_F(Recorder, ExpectedStatesAreFilteredOnlyWhenAsked) {
  struct {
    const char* message;
    bool filtered;
  } rows[] = {
      {"Claude is NOT SIGNED IN", true},
      {"request timed out after 5s", true},
      {"connect: os error 10060", true},
      {"the network is down", true},
      {"ntfy push failed", true},
      {"Connection Refused by peer", true},
      {"usage limit reached", true},
      {"read failed: os error 5", false},
      {"read failed: os error 40", false},
      {"read failed: os error 104", false},
      {"codex: unexpected answer, fields a,b", false},
  };
  int i = 0;
  for (const auto& r : rows) {
    const std::string kind = "filter-" + std::to_string(i++);
    EXPECT_EQ(file_error_report(options(), kind, r.message, ""),
              r.filtered ? FilingOutcome::filtered : FilingOutcome::handed_to_sender)
        << r.message;
  }
  FilingOptions unfiltered = options();
  unfiltered.filter_expected = false;
  EXPECT_EQ(file_error_report(unfiltered, "filter-off", "not signed in", ""),
            FilingOutcome::handed_to_sender);
}

TEST_F(Recorder, OptOutIsOnlyTheJsonValueFalse) {
  struct {
    std::string settings;
    bool enabled;
  } rows[] = {
      {R"({"errorReports":false})", false},
      {kBom + R"({"errorReports":false})", false},  // a byte-order mark does not hide the opt-out
      {kBom + kBom + R"( {"errorReports":false} )", false},
      {R"({"errorReports":"false"})", true},
      {R"({"errorReports":null})", true},
      {R"({"errorReports":0})", true},
      {R"({"errorReports":true})", true},
      {R"({"theme":"dark"})", true},
      {R"([false])", true},
      {R"({"errorReports":)", true},
  };
  int i = 0;
  for (const auto& r : rows) {
    settings(r.settings);
    EXPECT_EQ(error_reports_enabled(data()), r.enabled) << r.settings;
    const std::string kind = "optout-" + std::to_string(i++);
    EXPECT_EQ(file_error_report(options(), kind, "boom", ""),
              r.enabled ? FilingOutcome::handed_to_sender : FilingOutcome::disabled)
        << r.settings;
  }
  fs::remove(data() / "settings.json");
  EXPECT_TRUE(error_reports_enabled(data()));
}

TEST_F(Recorder, ReportFieldsAreCleanedAndCut) {
  FilingOptions o = options(true);
  o.where = "!!!";
  json::Json r = filed_report(o, "", "first");
  EXPECT_EQ(r["kind"], "unknown");
  EXPECT_EQ(r["context"], json::Json({{"edition", "direct"}}));

  o.where = "strip page";
  r = filed_report(o, "codex read!", "second");
  EXPECT_EQ(r["kind"], "codexread");
  EXPECT_EQ(r["context"]["where"], "strippage");

  o.where.reset();
  r = filed_report(o, std::string(50, 'k'), "third");
  EXPECT_EQ(r["kind"], std::string(40, 'k'));
  EXPECT_EQ(r["context"], json::Json({{"edition", "direct"}}));

  const std::string letters = "z" + std::string(499, 'q');  // letters only: no rule touches it
  r = filed_report(o, "cut", letters + "x");
  EXPECT_EQ(r["message"], letters.substr(0, 499) + kEllipsis);
  r = filed_report(o, "cut", letters);
  EXPECT_EQ(r["message"], letters);
  r = filed_report(o, "blank", " \t\n ");
  EXPECT_EQ(r["message"], "(no message)");
  EXPECT_EQ(r["stack"], "");

  FilingOptions long_fields = options(true);
  long_fields.arch = std::string(20, 'a');
  long_fields.os = std::string(70, 'o');
  long_fields.lang = std::string(17, 'l');
  long_fields.version = std::string(31, 'v');
  r = filed_report(long_fields, "fields", "fourth");
  EXPECT_EQ(r["arch"], std::string(15, 'a') + kEllipsis);
  EXPECT_EQ(r["os"], std::string(59, 'o') + kEllipsis);
  EXPECT_EQ(r["lang"], std::string(15, 'l') + kEllipsis);
  EXPECT_EQ(r["version"], std::string(29, 'v') + kEllipsis);
}

TEST_F(Recorder, NoteErrorSendsOneCompactScrubbedReport) {
  Ingest ingest;
  set_report_endpoint(ingest.url());
  {
    auto s = errreport_lock();
    s->version = "1.0.0";
    s->os = "linux 6.1.0";
    s->arch = "x86_64";
    s->lang = "de";
    s->data_folder = data();
  }
  settings(kBom + R"({"ntfyTopic":"alerts-9f3k"})");
  note_error("cache write!", "  failed to write /home/tester/x 3 times for alerts-9f3k  ",
             "Error: boom\n    at f (/home/tester/a.js:1:2)\n  at g (" + (dir_ / "home").string() +
                 "/b.js:30:4)\n",
             "main");
  auto bodies = ingest.wait_for(1);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(
      bodies[0],
      R"j({"arch":"x86_64","context":{"edition":"direct","where":"main"},"kind":"cachewrite",)j"
      R"j("lang":"de","message":"failed to write ~/x <n> times for <secret>",)j"
      R"j("os":"linux 6.1.0","product":"brimwick-aviary",)j"
      R"j("stack":"at f (~/a.js:1:2)\nat g (~/b.js:30:4)","version":"1.0.0"})j");
  EXPECT_EQ(read_file(quota()), R"({"count":1,"day":")" + today_date_text() + R"("})");
  EXPECT_FALSE(fs::exists(pending()));  // only panics keep a pending report
}

TEST_F(Recorder, NothingIsFiledBeforeStartUpSetTheDataFolder) {
  Ingest ingest;
  set_report_endpoint(ingest.url());
  note_error("early", "failed before start-up");
  errreport_lock()->data_folder = fs::path();  // no home: no data folder either
  note_error("early", "failed without a home");
  EXPECT_EQ(running_senders(), 0u);
  EXPECT_TRUE(ingest.wait_for(1, 300ms).empty());
  EXPECT_TRUE(fs::is_empty(data()));
}

TEST_F(Recorder, NoteErrorFromInsideTheReporterLockReturnsAtOnce) {
  // A caller that already holds the lock (directly or in a failure raised there) must not wait
  // on it forever; the failure is dropped instead.
  auto state = errreport_lock();
  state->data_folder = data();
  note_error("locked", "failed while holding the lock");
  EXPECT_TRUE(filing_on_this_thread());
  EXPECT_FALSE(fs::exists(quota()));
}

TEST_F(Recorder, DailyLimitOfTwenty) {
  const std::string today = R"({"count":19,"day":")" + kToday + R"("})";
  write_file(quota(), today);
  EXPECT_EQ(file_error_report(options(), "quota", "one more", ""), FilingOutcome::handed_to_sender);
  EXPECT_EQ(read_file(quota()), R"({"count":20,"day":")" + kToday + R"("})");
  EXPECT_EQ(file_error_report(options(), "quota", "one too many", ""),
            FilingOutcome::over_daily_limit);
  EXPECT_EQ(read_file(quota()), R"({"count":20,"day":")" + kToday + R"("})");

  // A report stopped by the limit is not remembered: it can be filed on the next day.
  FilingOptions tomorrow = options();
  tomorrow.today = "2030-01-03";
  EXPECT_EQ(file_error_report(tomorrow, "quota", "one too many", ""),
            FilingOutcome::handed_to_sender);
  EXPECT_EQ(read_file(quota()), R"({"count":1,"day":"2030-01-03"})");
}

TEST_F(Recorder, AnUnusableQuotaFileCountsAsZero) {
  const std::string rows[] = {
      "not json",
      R"({"count":19,"day":"2030-01-01"})",
      R"({"count":-3,"day":"2030-01-02"})",
      R"({"count":"19","day":"2030-01-02"})",
      R"({"count":19.5,"day":"2030-01-02"})",
      R"({"count":4294967296,"day":"2030-01-02"})",
      R"({"day":"2030-01-02"})",
      R"([19,"2030-01-02"])",
  };
  int i = 0;
  for (const auto& content : rows) {
    write_file(quota(), content);
    const std::string kind = "quota-file-" + std::to_string(i++);
    EXPECT_EQ(file_error_report(options(), kind, "x", ""), FilingOutcome::handed_to_sender)
        << content;
    EXPECT_EQ(read_file(quota()), R"({"count":1,"day":"2030-01-02"})") << content;
  }
}

TEST_F(Recorder, OneReportPerFailurePerRun) {
  const auto o = options();
  EXPECT_EQ(file_error_report(o, "dup", "HTTP 500 after 3 tries", ""),
            FilingOutcome::handed_to_sender);
  EXPECT_EQ(file_error_report(o, "dup", "HTTP 502 after 4 tries", ""), FilingOutcome::duplicate);
  EXPECT_EQ(file_error_report(o, "dup", "  HTTP 503 after 12 tries ", ""),
            FilingOutcome::duplicate);
  FilingOptions next_day = o;
  next_day.today = "2030-01-05";
  EXPECT_EQ(file_error_report(next_day, "dup", "HTTP 501 after 1 tries", ""),
            FilingOutcome::duplicate);  // remembered for the run, across days
  EXPECT_EQ(read_file(quota()), R"({"count":1,"day":"2030-01-02"})");

  // Another kind, another first stack line or other words are other failures.
  EXPECT_EQ(file_error_report(o, "dup-2", "HTTP 500 after 3 tries", ""),
            FilingOutcome::handed_to_sender);
  EXPECT_EQ(file_error_report(o, "dup", "HTTP 500 after 3 tries", "at f (a.js:1:2)\nat g"),
            FilingOutcome::handed_to_sender);
  EXPECT_EQ(file_error_report(o, "dup", "HTTP 500 after 3 tries", "at f (a.js:1:2)\nat h"),
            FilingOutcome::duplicate);
  EXPECT_EQ(file_error_report(o, "dup", "HTTP 500 after 3 retries", ""),
            FilingOutcome::handed_to_sender);
}

TEST_F(Recorder, OnlyPendingFilingsWriteThePendingFileAndTheLastOneWins) {
  EXPECT_EQ(file_error_report(options(), "plain", "not kept", ""), FilingOutcome::handed_to_sender);
  EXPECT_FALSE(fs::exists(pending()));
  json::Json first = filed_report(options(true), "panic", "first panic");
  EXPECT_EQ(first["message"], "first panic");
  json::Json second = filed_report(options(true), "panic", "second panic");
  EXPECT_EQ(second["message"], "second panic");
}

TEST_F(Recorder, ASenderRemovesThePendingFileOnlyWhileItHoldsItsOwnReport) {
  write_file(pending(), "{\"b\":2}");
  remove_pending_if_holds(pending(), "{\"a\":1}");  // an earlier report's sender
  EXPECT_EQ(read_file(pending()), "{\"b\":2}");
  remove_pending_if_holds(pending(), "{\"b\":2}");
  EXPECT_FALSE(fs::exists(pending()));

  write_file(pending(), "kept");
  EXPECT_EQ(take_pending(pending()), "kept");
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_EQ(take_pending(pending()), std::nullopt);
}

// Runs `fn(i)` on `n` threads that all start at once.
std::vector<FilingOutcome> at_once(int n, const std::function<FilingOutcome(int)>& fn) {
  std::vector<FilingOutcome> out(static_cast<std::size_t>(n));
  std::latch start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      out[static_cast<std::size_t>(i)] = fn(i);
    });
  }
  for (auto& t : threads) t.join();
  return out;
}

long handed(const std::vector<FilingOutcome>& v) {
  return std::count(v.begin(), v.end(), FilingOutcome::handed_to_sender);
}

TEST_F(Recorder, ConcurrentFilingsKeepTheDailyLimit) {
  for (int round = 0; round < 4; ++round) {
    FilingOptions o = options();
    o.today = "2031-01-0" + std::to_string(round + 1);
    auto outcomes = at_once(32, [&](int i) {
      return file_error_report(o, "race-" + std::to_string(round),
                               "failure x" + std::string(static_cast<std::size_t>(i) + 1, 'y'), "");
    });
    EXPECT_EQ(handed(outcomes), static_cast<long>(kDailyReportLimit)) << round;
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), FilingOutcome::over_daily_limit), 12);
    EXPECT_EQ(read_file(quota()), R"({"count":20,"day":")" + o.today + R"("})") << round;
    wait_for_senders();
  }
}

TEST_F(Recorder, ConcurrentFilingsOfOneFailureFileItOnce) {
  for (int round = 0; round < 4; ++round) {
    FilingOptions o = options();
    o.today = "2032-01-0" + std::to_string(round + 1);
    auto outcomes = at_once(24, [&](int i) {
      // Digits differ per thread; the failure is the same.
      return file_error_report(o, "same-" + std::to_string(round),
                               "HTTP 500 after " + std::to_string(i) + " tries", "");
    });
    EXPECT_EQ(handed(outcomes), 1) << round;
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), FilingOutcome::duplicate), 23);
    EXPECT_EQ(read_file(quota()), R"({"count":1,"day":")" + o.today + R"("})") << round;
  }
}

TEST(ReportText, CutAndClean) {
  struct {
    std::string text;
    std::size_t limit;
    std::string cut;
  } cuts[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab" + kEllipsis},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9" + kEllipsis},  // characters
      {"", 5, ""},
  };
  for (const auto& c : cuts) EXPECT_EQ(cut_report_text(c.text, c.limit), c.cut) << c.text;

  EXPECT_EQ(clean_report_label("codex read!", 40), "codexread");
  EXPECT_EQ(clean_report_label("a-b.c:d_e f\xC3\xA9g", 40), "a-b.c:d_efg");
  EXPECT_EQ(clean_report_label("!a!b!c!d", 2), "ab");
}

TEST(ReportText, TodayIsTheUtcDayKey) {
  const std::string today = today_date_text();
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
  const auto now = timeutil::unix_millis();
  EXPECT_TRUE(today == timeutil::utc_day_key(now) ||
              today == timeutil::utc_day_key(now - 60'000));  // a day may just have begun
}

}  // namespace
}  // namespace aviary::errreport
