#include "update/update_commands.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "commands/command_fixture.h"
#include "platform/fake/fake_process.h"
#include "platform/process.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/fd_list.h"
#include "support/procs.h"
#include "support/scratch.h"
#include "update/package_archive.h"
#include "update/update_fixture.h"

namespace aviary::update {
namespace {

namespace fs = std::filesystem;
using commands::testing::CommandFixture;

using testing::base64;
using testing::fixture;

const std::string& kNew = testing::kNewPackage;
const std::string& kOld = testing::kOldPackage;

// A loopback release server: /update.json is the manifest, /pkg/<name> a fixture package.
class ReleaseServer {
 public:
  ReleaseServer() {
    server_.Get("/update.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard hold(mutex_);
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/pkg/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      ++downloads;
      res.set_content(fixture(req.matches[1]), "application/gzip");
    });
    server_.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard hold(mutex_);
      res.set_redirect(redirect_);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the listening starts is lost, and the join would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void set_manifest(std::string body, int status = 200) {
    std::lock_guard hold(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
  }

  // A manifest offering `version` whose linux-x86_64 build is `package` signed by `sig`.
  void offer(const std::string& version, const std::string& package, const std::string& sig) {
    offer_at(version, url("/pkg/" + package), sig);
  }

  // The same with the package's address as given.
  void offer_at(const std::string& version, const std::string& address, const std::string& sig) {
    json::Json m = {
        {"version", version},
        {"notes", "Sharper gauges."},
        {"pub_date", "2026-12-30T10:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", address}, {"signature", base64(fixture(sig))}}}}}};
    set_manifest(json::write(m));
  }

  // Where /moved sends its asker.
  void redirect_to(std::string location) {
    std::lock_guard hold(mutex_);
    redirect_ = std::move(location);
  }

  std::atomic<int> downloads{0};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string manifest_ = "{}";
  int manifest_status_ = 200;
  std::string redirect_;
};

// A per-user install of 1.0.0 in a scratch folder, as install.sh leaves it.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    root_ = scratch_.path() / "brimwick-aviary";
    fs::create_directories(root_ / "1.0.0" / "bin");
    write_program(root_ / "1.0.0" / "bin" / "brimwick-aviary", "1.0.0");
    fs::create_directory_symlink("1.0.0", root_ / "current");
    config_.endpoint = server_.url("/update.json");
    config_.public_key = fixture("test.pub");
    config_.current_version = "1.0.0";
    config_.install = locate_install(root_ / "1.0.0" / "bin" / "brimwick-aviary");
    config_.processes = &platform::system_processes();
    EXPECT_TRUE(sodium_init() >= 0);
    EXPECT_EQ(config_.install.kind, InstallKind::per_user);
  }

  static void write_program(const fs::path& at, const std::string& version) {
    std::ofstream(at) << "#!/bin/sh\necho \"brimwick-aviary " << version << "\"\n";
    fs::permissions(at, fs::perms::owner_all);
  }

  std::string check_reply() {
    EXPECT_TRUE(fx_.app.bindings.bind_async(
        "check_update",
        [this](commands::AppHandle& a, commands::Args) { return check_update(a, config_); }));
    auto a = fx_.call("check_update");
    return a ? (a->ok ? a->body : "rejected: " + a->body) : "";
  }

  std::string install_rejection() {
    EXPECT_TRUE(fx_.app.bindings.bind_async(
        "install_update",
        [this](commands::AppHandle& a, commands::Args) { return install_update(a, config_); }));
    return fx_.rejected("install_update");
  }

  json::Json install_ok() {
    EXPECT_TRUE(fx_.app.bindings.bind_async(
        "install_update",
        [this](commands::AppHandle& a, commands::Args) { return install_update(a, config_); }));
    return fx_.ok("install_update");
  }

  fs::path current_target() const { return fs::read_symlink(root_ / "current"); }

  // Only the running version and its link, with nothing left over from an install.
  void expect_untouched() {
    EXPECT_EQ(current_target(), "1.0.0");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.0.0", "current"}));
    EXPECT_TRUE(fx_.shell.restarted_into.empty());
  }

  std::string run_launcher() {
    platform::RunRequest r;
    r.spec.argv = {(root_ / "current" / "bin" / "brimwick-aviary").string()};
    r.timeout = std::chrono::seconds(60);
    auto out = platform::system_processes().run_blocking(r);
    return out ? out->out.head : out.error();
  }

  ~UpdateTest() override {
    if (closing_ >= 0) ::close(closing_);
  }

  int closing_ = -1;
  aviary::testing::ScratchDir scratch_;
  fs::path root_;
  ReleaseServer server_;
  CommandFixture fx_;
  UpdaterConfig config_;
};

TEST_F(UpdateTest, CheckRepliesWithTheNewerVersionOrNone) {
  server_.offer("1.0.1", kNew, "good.minisig");
  EXPECT_EQ(check_reply(),
            R"({"current":"1.0.0","latest":"1.0.1","newer":true,"notes":"Sharper gauges."})");
  server_.offer("1.0.0", kNew, "good.minisig");
  EXPECT_EQ(check_reply(), R"({"current":"1.0.0","latest":null,"newer":false})");
  server_.offer("0.9.0", kOld, "old.minisig");
  EXPECT_EQ(check_reply(), R"({"current":"1.0.0","latest":null,"newer":false})");
  EXPECT_TRUE(fx_.noted().empty());
  EXPECT_EQ(server_.downloads, 0);
}

TEST_F(UpdateTest, AMissingPlatformGivesNoBuild) {
  server_.set_manifest(R"({"version":"1.0.1","notes":"","platforms":{"darwin-aarch64":)"
                       R"({"url":"https://example.invalid/x","signature":"x"}}})");
  EXPECT_EQ(check_reply(), R"({"current":"1.0.0","latest":null,"newer":false,"noBuild":true})");
  EXPECT_TRUE(fx_.noted().empty());
  EXPECT_NE(install_rejection().find("no build for linux-x86_64"), std::string::npos);
  EXPECT_TRUE(fx_.noted().empty());
}

TEST_F(UpdateTest, AnUnreadableManifestRejectsWithoutAReport) {
  const std::pair<std::string, int> answers[] = {{"not json", 200},
                                                 {R"({"notes":"x","platforms":{}})", 200},
                                                 {R"({"version":"one","platforms":{}})", 200},
                                                 {R"({"version":"1.0.1"})", 200},
                                                 {R"({"version":"1.0.1","platforms":{}})", 500}};
  for (const auto& [body, status] : answers) {
    server_.set_manifest(body, status);
    EXPECT_EQ(check_reply(), "rejected: " + std::string(kNoReleaseText)) << body;
  }
  EXPECT_TRUE(fx_.noted().empty());
}

TEST_F(UpdateTest, AnUnreachableEndpointIsOneUpdateCheckReport) {
  {
    // A port bound but not listening: connections to it are refused at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    config_.endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/update.json";
    closing_ = fd;
  }
  const std::string reply = check_reply();
  EXPECT_EQ(reply.rfind("rejected: Could not reach the update server", 0), 0u) << reply;
  const auto noted = fx_.noted();
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].kind, "update-check");
  EXPECT_EQ("rejected: " + noted[0].message, reply);
}

TEST_F(UpdateTest, UnconfiguredUpdatesRejectBothCommands) {
  config_.endpoint.clear();
  EXPECT_EQ(check_reply(), "rejected: updates are not configured in this build");
  EXPECT_EQ(install_rejection(), "updates are not configured in this build");
  EXPECT_TRUE(fx_.noted().empty());
}

TEST_F(UpdateTest, InstallsASignedNewerReleaseAndRestartsIntoIt) {
  for (const char* sig : {"good.minisig", "legacy.minisig"}) {
    SCOPED_TRACE(sig);
    fs::remove_all(root_ / "1.0.1");
    fs::remove(root_ / "current");
    fs::create_directory_symlink("1.0.0", root_ / "current");
    server_.offer("1.0.1", kNew, sig);
    EXPECT_EQ(install_ok(), nullptr);
    EXPECT_EQ(current_target(), "1.0.1");
    EXPECT_EQ(fx_.shell.restarted_into, root_ / "current" / "bin" / "brimwick-aviary");
    EXPECT_EQ(run_launcher(), "brimwick-aviary 1.0.1\n");
    EXPECT_TRUE(fs::exists(root_ / "1.0.0" / "bin" / "brimwick-aviary"));
  }
  EXPECT_TRUE(fx_.noted().empty());
}

TEST_F(UpdateTest, NothingNewerAnswersNoUpdateWithoutADownload) {
  server_.offer("1.0.0", kNew, "good.minisig");
  EXPECT_EQ(install_rejection(), "no update");
  EXPECT_EQ(server_.downloads, 0);
  expect_untouched();
}

TEST_F(UpdateTest, RefusedPackagesAreReportedAndInstallNothing) {
  struct Case {
    const char* what;
    std::string package;
    std::string sig;
    std::string want;
    std::uint64_t max_package_bytes = UpdaterConfig{}.max_package_bytes;
  };
  // Signed with our key, and still not unpacked.
  config_.max_unpacked_bytes = 1024 * 1024;
  const Case cases[] = {
      {"a device node", "unsafe-device.tar.gz", "unsafe-device.minisig", "not a regular file"},
      {"a FIFO", "unsafe-fifo.tar.gz", "unsafe-fifo.minisig", "not a regular file"},
      {"a hard link", "unsafe-hardlink.tar.gz", "unsafe-hardlink.minisig", "hard link"},
      {"a symlink out", "unsafe-symlink-out.tar.gz", "unsafe-symlink-out.minisig",
       "points outside"},
      {"a symlink out through another", "unsafe-through-link.tar.gz", "unsafe-through-link.minisig",
       "points outside"},
      {"a file beside the folder", "unsafe-outside.tar.gz", "unsafe-outside.minisig",
       "outside its folder"},
      {"more than the unpacked cap", "unsafe-bomb.tar.gz", "unsafe-bomb.minisig",
       "unpacks to more than 1048576 bytes"},
      {"more than the download cap", kNew, "good.minisig", "too large", 100},
      {"signed by another key", kNew, "wrong-key.minisig", "different key"},
      {"signature of another file", kNew, "old.minisig", "does not match"},
      // A tampered manifest offering an old, validly signed package as 1.0.1.
      {"rollback", kOld, "old.minisig", "version 0.9.0, not newer than 1.0.0"},
      {"rollback with the comment edited", kOld, "edited-comment.minisig",
       "trusted comment was altered"},
      {"no signed version", kNew, "no-version.minisig", "names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_.max_package_bytes = c.max_package_bytes;
    server_.offer("1.0.1", c.package, c.sig);
    const int before = static_cast<int>(fx_.noted().size());
    const std::string text = install_rejection();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    const auto noted = fx_.noted();
    ASSERT_EQ(static_cast<int>(noted.size()), before + 1);
    EXPECT_EQ(noted.back().kind, "update-install");
    EXPECT_EQ(noted.back().message, text);
    expect_untouched();
  }
}

// The manifest is not signed: a package address in it is fetched only over https, or over plain
// http from the loopback literal, and a redirect never leads to plain http.
TEST_F(UpdateTest, PackageAddressesOutsideTheTransportRuleAreRefused) {
  // A refusal that came too late would wait for these addresses, not fail at once.
  config_.download_timeout = std::chrono::seconds(10);
  const std::string port = server_.url("").substr(std::string("http://127.0.0.1:").size());
  const std::string pkg = "/pkg/" + kNew;
  struct Case {
    std::string address;
    std::string redirect;  // where /moved sends the download
    std::string want;
  };
  const std::string refused = "package address is not an https address";
  const Case cases[] = {
      {"http://127.0.0.1:x@192.0.2.2:18767/pkg.tar.gz", "", refused},
      {"http://127.0.0.1:" + port + "@192.0.2.2:18767/pkg.tar.gz", "", refused},
      {"http://192.0.2.2:18767/pkg.tar.gz", "", refused},
      {"http://localhost:" + port + pkg, "", refused},
      {"http://127.0.0.2:" + port + pkg, "", refused},
      {"http://127.0.0.1.example.invalid:" + port + pkg, "", refused},
      {"http://user@127.0.0.1:" + port + pkg, "", refused},
      {"http://user:secret@127.0.0.1:" + port + pkg, "", refused},
      {"https://user:secret@192.0.2.2/pkg.tar.gz", "", refused},
      {"ftp://127.0.0.1:" + port + pkg, "", refused},
      {"file:///etc/passwd", "", refused},
      {"127.0.0.1:" + port + pkg, "", refused},
      {"not an address", "", refused},
      // The first request is allowed; where it is sent on is not.
      {server_.url("/moved"), server_.url(pkg), "could not download the update"},
      {server_.url("/moved"), "http://127.0.0.1:x@192.0.2.2:18767/pkg.tar.gz",
       "could not download the update"},
      {server_.url("/moved"), "ftp://127.0.0.1:" + port + pkg, "could not download the update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " -> " + c.redirect);
    server_.offer_at("1.0.1", c.address, "good.minisig");
    server_.redirect_to(c.redirect);
    const std::string text = install_rejection();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_EQ(server_.downloads, 0);
    expect_untouched();
  }
  // The same loopback server, addressed as the rule allows, does serve the package.
  server_.offer_at("1.0.1", "HTTP://127.0.0.1:" + port + pkg, "good.minisig");
  EXPECT_EQ(install_ok(), nullptr);
  EXPECT_EQ(server_.downloads, 1);
  EXPECT_EQ(run_launcher(), "brimwick-aviary 1.0.1\n");
}

// Whatever modes and owner a package asks for, what it installs is at most 0755 and the user's,
// and a symlink that stays inside it is kept. A umask of 0 shows the modes do not rest on the
// user's umask.
TEST_F(UpdateTest, InstalledFilesAreNeverWiderThan0755) {
  server_.offer("1.0.1", "modes.tar.gz", "modes.minisig");
  const mode_t old_umask = ::umask(0);
  const json::Json installed = install_ok();
  ::umask(old_umask);
  EXPECT_EQ(installed, nullptr);
  const fs::path v = root_ / "1.0.1";
  const std::pair<fs::path, unsigned> want[] = {
      {v, 0755},
      {v / "bin" / "brimwick-aviary", 0755},
      {v / "share", 0755},
      {v / "share" / "data", 0644},
      {v / "share" / "tool", 0755},
  };
  // The package names another owner for what it adds; run as root, an unpack would restore it.
  for (const auto& [path, mode] : want) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_uid, ::getuid()) << path;
    EXPECT_EQ(st.st_gid, ::getgid()) << path;
  }
  EXPECT_EQ(fs::read_symlink(v / "share" / "program"), "../bin/brimwick-aviary");
  EXPECT_EQ(run_launcher(), "brimwick-aviary 1.0.1\n");
}

TEST_F(UpdateTest, ASystemPackageIsLeftToThePackageManager) {
  config_.install = locate_install("/usr/bin/brimwick-aviary");
  ASSERT_EQ(config_.install.kind, InstallKind::system_package);
  server_.offer("1.0.1", kNew, "good.minisig");
  EXPECT_EQ(check_reply(),
            R"({"current":"1.0.0","latest":"1.0.1","newer":true,"notes":"Sharper gauges."})");
  EXPECT_NE(install_rejection().find("system's package manager"), std::string::npos);
  EXPECT_EQ(server_.downloads, 0);
  EXPECT_TRUE(fx_.noted().empty());
  expect_untouched();
}

TEST_F(UpdateTest, AKillDuringTheUnpackLeavesTheRunningVersionInPlace) {
  server_.offer("1.0.1", kNew, "good.minisig");
  // Unpacks part of the package, then dies as a killed installer would.
  const fs::path dying_tar = scratch_.path() / "dying-tar";
  std::ofstream(dying_tar) << "#!/bin/sh\n[ \"$1\" = --extract ] || exec /bin/tar \"$@\"\n"
                              "mkdir -p \"$6/brimwick-aviary-1.0.1/bin\"\n"
                              "echo partial > \"$6/brimwick-aviary-1.0.1/bin/brimwick-aviary\"\n"
                              "kill -9 $$\n";
  fs::permissions(dying_tar, fs::perms::owner_all);
  config_.tar_program = dying_tar.string();
  EXPECT_NE(install_rejection().find("could not unpack"), std::string::npos);
  EXPECT_EQ(current_target(), "1.0.0");
  EXPECT_FALSE(fs::exists(root_ / "1.0.1"));
  EXPECT_EQ(run_launcher(), "brimwick-aviary 1.0.0\n");

  // A staging folder left by a process killed outright does not stop the next install.
  fs::create_directories(root_ / ".staging-1.0.1-99999" / "unpacked");
  config_.tar_program = "/bin/tar";
  EXPECT_EQ(install_ok(), nullptr);
  EXPECT_EQ(run_launcher(), "brimwick-aviary 1.0.1\n");
  EXPECT_FALSE(fs::exists(root_ / ".staging-1.0.1-99999"));
}

// tar runs as the user with nothing restored but the files, and ends with the app (a kill -9 of
// the app takes tar with it, as the kill test below shows).
TEST_F(UpdateTest, TarListsFirstThenUnpacksTiedToTheApp) {
  server_.offer("1.0.1", kNew, "good.minisig");
  platform::FakeProcesses recorded;
  recorded.on_run("/bin/tar", [](const platform::RunRequest& r) {
    return platform::system_processes().run_blocking(r);
  });
  config_.processes = &recorded;
  EXPECT_EQ(install_ok(), nullptr);
  const auto runs = recorded.runs();
  ASSERT_EQ(runs.size(), 2u);
  const auto& argv_list = runs[0].spec.argv;
  for (std::string_view option : kListingOptions) {
    EXPECT_NE(std::find(argv_list.begin(), argv_list.end(), option), argv_list.end()) << option;
  }
  const auto& argv_extract = runs[1].spec.argv;
  for (std::string_view option : {"--extract", "--no-same-owner", "--no-same-permissions"}) {
    EXPECT_NE(std::find(argv_extract.begin(), argv_extract.end(), option), argv_extract.end())
        << option;
  }
  for (const auto& r : runs) {
    EXPECT_TRUE(r.spec.end_with_us);
    EXPECT_EQ(r.kill_scope, platform::KillScope::group);
    EXPECT_EQ(r.spec.add, (std::vector<std::pair<std::string, std::string>>{{"LC_ALL", "C"}}));
  }
  EXPECT_EQ(run_launcher(), "brimwick-aviary 1.0.1\n");
}

// Each tar run in turn is the lister, which tells what it was given: descriptors 0, 1 and 2 and
// none of ours (the web engine's among them), and a parent-death signal.
TEST_F(UpdateTest, TarGetsOnlyTheStandardStreams) {
  aviary::testing::LeakyDescriptors leaks;
  ASSERT_TRUE(leaks.ok());
  server_.offer("1.0.1", kNew, "good.minisig");
  for (const std::string step : {"--list", "--extract"}) {
    SCOPED_TRACE(step);
    const fs::path report = scratch_.path() / ("fds" + step);
    const fs::path wrapper = scratch_.path() / ("tar" + step);
    std::ofstream(wrapper) << "#!/bin/sh\n[ \"$1\" = " << step << " ] || exec /bin/tar \"$@\"\n"
                           << "AVIARY_FD_LIST='" << report.string() << "'\n"
                           << "export AVIARY_FD_LIST\nexec '" << AVIARY_LIST_FDS << "'\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    config_.tar_program = wrapper.string();
    install_rejection();  // the lister lists and unpacks nothing
    auto text = files::read_all(report);
    ASSERT_TRUE(text.ok()) << text.error();
    const auto seen = aviary::testing::parse_fd_list(*text);
    EXPECT_EQ(seen.fds, aviary::testing::kStdioOnly) << seen.text;
    EXPECT_EQ(seen.pdeathsig, SIGKILL) << seen.text;
    expect_untouched();
  }
}

constexpr const char* kHolderEnv = "AVIARY_UPDATE_HOLDER";

// Run as a child of the test below, as the app: installs with a tar that, once it unpacks, writes
// its id into the file $AVIARY_UPDATE_HOLDER names and then keeps on writing.
TEST_F(UpdateTest, HoldsAnUnpackForTheKillTest) {
  const char* told = std::getenv(kHolderEnv);
  if (told == nullptr) GTEST_SKIP() << "runs only as the child of the kill -9 test";
  server_.offer("1.0.1", kNew, "good.minisig");
  const fs::path writing_tar = scratch_.path() / "writing-tar";
  const std::string to = told;
  std::ofstream(writing_tar) << "#!/bin/sh\n[ \"$1\" = --extract ] || exec /bin/tar \"$@\"\n"
                             << "echo $$ > '" << to << ".part' && mv '" << to << ".part' '" << to
                             << "'\nwhile :; do echo more >> \"$6/written\"; sleep 0.05; done\n";
  fs::permissions(writing_tar, fs::perms::owner_all);
  config_.tar_program = writing_tar.string();
  install_rejection();  // the test kills us before tar is given up on
}

// A kill -9 of the app in the middle of an unpack ends tar too, and all it started.
TEST(UpdateKill, AKillOfTheAppEndsItsTar) {
  aviary::testing::ScratchDir scratch;
  const fs::path told = scratch.path() / "tar-pid";
  rt::Runtime rt(1, 1);
  platform::SpawnSpec spec;
  spec.argv = {fs::read_symlink("/proc/self/exe").string(),
               "--gtest_filter=UpdateTest.HoldsAnUnpackForTheKillTest"};
  // The holder's own scratch folders are left by the kill; they go with ours.
  spec.add = {{kHolderEnv, told.string()}, {"TMPDIR", scratch.path().string()}};
  spec.stdin_mode = platform::StdinMode::null;
  auto holder = platform::system_processes().spawn(spec, rt.executor());
  ASSERT_TRUE(holder.ok()) << holder.error();
  ASSERT_TRUE(
      aviary::testing::eventually([&] { return fs::exists(told); }, std::chrono::minutes(1)))
      << "the holder's tar never started";
  const int tar = std::stoi(files::read_all(told).value_or("0"));
  ASSERT_GT(tar, 0);
  EXPECT_TRUE(aviary::testing::alive(tar));
  (*holder)->kill();
  EXPECT_TRUE(aviary::testing::eventually(
      [&] { return aviary::testing::alive_in_group(tar).empty(); }, std::chrono::minutes(1)))
      << aviary::testing::describe(aviary::testing::alive_in_group(tar));
  if (!aviary::testing::alive_in_group(tar).empty()) ::kill(-tar, SIGKILL);
  holder->reset();
}

TEST_F(UpdateTest, ASecondInstallWhileOneRunsIsRefused) {
  server_.offer("1.0.1", kNew, "good.minisig");
  // Unpacks only once the test lets it, and says when it got there.
  const fs::path started = scratch_.path() / "tar-started";
  const fs::path go = scratch_.path() / "tar-go";
  const fs::path held_tar = scratch_.path() / "held-tar";
  std::ofstream(held_tar) << "#!/bin/sh\ntouch '" << started.string() << "'\n"
                          << "while [ ! -e '" << go.string() << "' ]; do sleep 0.02; done\n"
                          << "exec /bin/tar \"$@\"\n";
  fs::permissions(held_tar, fs::perms::owner_all);
  config_.tar_program = held_tar.string();
  ASSERT_TRUE(fx_.app.bindings.bind_async(
      "install_update",
      [this](commands::AppHandle& a, commands::Args) { return install_update(a, config_); }));
  std::promise<commands::Answer> first;
  auto first_answer = first.get_future();
  ASSERT_TRUE(commands::dispatch(fx_.app, commands::Call{"install_update", "{}", "popover"},
                                 [&first](commands::Answer a) { first.set_value(std::move(a)); }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(started));
  EXPECT_EQ(fx_.rejected("install_update"), "an update is already being installed");
  std::ofstream(go) << "";
  ASSERT_EQ(first_answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_TRUE(first_answer.get().ok);
  EXPECT_EQ(current_target(), "1.0.1");
}

TEST(LocateInstall, TellsPerUserSystemAndOtherCopiesApart) {
  aviary::testing::ScratchDir scratch;
  const fs::path root = scratch.path() / "brimwick-aviary";
  fs::create_directories(root / "1.0.0" / "bin");
  EXPECT_EQ(locate_install(root / "1.0.0" / "bin" / "brimwick-aviary").kind,
            InstallKind::unmanaged);  // no "current" link yet
  fs::create_directory_symlink("1.0.0", root / "current");
  const auto per_user = locate_install(root / "1.0.0" / "bin" / "brimwick-aviary");
  EXPECT_EQ(per_user.kind, InstallKind::per_user);
  EXPECT_EQ(per_user.root, root);
  EXPECT_EQ(locate_install("/usr/bin/brimwick-aviary").kind, InstallKind::system_package);
  EXPECT_EQ(locate_install("/work/build/dev/src/app/brimwick-aviary").kind, InstallKind::unmanaged);
  EXPECT_EQ(locate_install("").kind, InstallKind::unmanaged);
}

}  // namespace
}  // namespace aviary::update
