/*
 * Checks the file helpers against a real folder: reading with an optional size cap, replacing
 * through a temporary file, writing in place, copying, and keeping a bad file aside. The tests
 * share one fixture under several alias names, which makes separate suites with the same helpers.
 * Most check three things after a call: the result or its error text, the bytes on disk, and the
 * names left in the folder, which would reveal a forgotten temporary file. Some change
 * process-wide state (umask, file size limit, a signal action) and must put it back before they go
 * on to their checks.
 */
#include "util/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "support/planted.h"

namespace aviary::files {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running side by side apart; suite and test name separate
    // the tests within one process.
    dir_ = fs::temp_directory_path() / ("aviary-files-" + std::to_string(::getpid()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    // An earlier run that died before TearDown may have left a folder under the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload reports a failed removal without throwing.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Names in the test folder, sorted: shows stray temporary files.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and callers compare the whole vector.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must match the temporary name that replace_atomically picks; TempFileIsNamePidTmpBesideTarget
  // pins that name.
  static std::string pid_temp_name(const std::string& name) {
    return name + "." + std::to_string(::getpid()) + ".tmp";
  }

  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // ASSERT needs a void function and returns from put alone, so the calling test still
    // continues.
    ASSERT_TRUE(out.good()) << path;
  }

  // A file that can't be opened also reads as "", so a check for empty content needs entries() to
  // show that the file exists.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Binary content longer than one read chunk, with NULs and every byte value.
  static std::string binary_blob(std::size_t size) {
    std::string bytes(size, '\0');
    // 7 is odd, so each full run of 256 bytes holds every value once. Adding i / 256 shifts the
    // next run by one (byte 0 is 0, byte 256 is 1), so swapped or repeated neighbouring runs show
    // up.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return bytes;
  }

  fs::path dir_;
};

using FilesRead = FilesTest;
using FilesReplace = FilesTest;
using FilesWrite = FilesTest;
using FilesCopy = FilesTest;

TEST_F(FilesRead, ReturnsExactBytes) {
  const std::string blob = binary_blob(200'000);
  put(dir_ / "blob.bin", blob);
  auto got = read_all(dir_ / "blob.bin");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->size(), blob.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print 200,000 binary bytes.
  EXPECT_TRUE(*got == blob);

  put(dir_ / "empty", "");
  auto empty = read_all(dir_ / "empty");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");
}

TEST_F(FilesRead, ReportsMissingFileAndFolder) {
  auto missing = read_all(dir_ / "missing.json");
  ASSERT_FALSE(missing.ok());
  // The message carries the bare file name, not the folder path.
  EXPECT_EQ(missing.error(), "could not read missing.json: No such file or directory");

  auto folder = read_all(dir_);
  ASSERT_FALSE(folder.ok());
  // rfind with position 0 tests for a prefix; the system's reason after it is left open here.
  EXPECT_EQ(folder.error().rfind("could not read " + dir_.filename().string() + ": ", 0), 0u)
      << folder.error();
}

// A FIFO, a device or a folder in place of a file is an error at once, never a wait for a writer.
TEST_F(FilesRead, RefusesWhatIsNotARegularFile) {
  // No writer opens this FIFO, so a plain blocking open for reading would wait.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {dir_ / "fifo", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir_ / "folder", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Reads on another thread so that the wait can time out. The second argument replaces the file
    // name in the error, which is why each case expects "store.json".
    auto reading = std::async(std::launch::async, [&] { return read_all(c.path, "store.json"); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Lets a reader stuck in open() go, so the test fails instead of hanging.
      const int fd = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the read waited";
    }
    auto got = reading.get();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "could not read store.json: " + c.reason);
  }
}

TEST_F(FilesRead, SizeCapRefusesLargerFiles) {
  put(dir_ / "store.json", std::string(1000, 'x'));
  // The cap is inclusive: 1000 bytes pass a cap of 1000 and fail one of 999.
  auto at_cap = read_all(dir_ / "store.json", 1000);
  ASSERT_TRUE(at_cap.ok()) << at_cap.error();
  EXPECT_EQ(at_cap->size(), 1000u);

  auto over = read_all(dir_ / "store.json", 999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "could not read store.json: larger than 999 bytes");

  // /proc shows a size of 0: the cap holds while reading too.
  auto proc = read_all("/proc/self/status", "status", 16);
  ASSERT_FALSE(proc.ok());
  EXPECT_EQ(proc.error(), "could not read status: larger than 16 bytes");
}

// Every writer over each plant: the store comes out a regular 0600 file with the new bytes, and
// nothing is written through a link.
TEST_F(FilesReplace, PlantedLinksAndStaleTempsChangeNothingOutside) {
  const fs::path target = dir_ / "store.json";
  const fs::path victim = dir_ / "victim";
  struct Writer {
    const char* name;
    // Where this writer puts its temporary file, so that the plant lands exactly in its way.
    fs::path temp;
    // Reduces the different result types to success or failure. For keep_aside that is ok(), not
    // the bool it carries.
    std::function<bool()> write;
  };
  const Writer writers[] = {
      {"replace_atomically", dir_ / pid_temp_name("store.json"),
       [&] { return replace_atomically(target, "new").ok(); }},
      {"replace_atomically_via", dir_ / "store.json.tmp",
       [&] { return replace_atomically_via(target, dir_ / "store.json.tmp", "new").ok(); }},
      {"keep_aside", dir_ / pid_temp_name("store.json"),
       [&] { return keep_aside(target, "new").ok(); }},
      {"copy_over", dir_ / pid_temp_name("store.json"), [&] {
         // Rewritten on each call, as copy_over needs a source to read.
         put(dir_ / "source", "new");
         return copy_over(dir_ / "source", target).ok();
       }}};
  for (const auto& writer : writers) {
    for (const auto& c : testing::kPlants) {
      SCOPED_TRACE(std::string(writer.name) + " with " + c.name);
      std::error_code ec;
      // Clears the result of the previous round; remove deletes a link itself, not the file it
      // points to.
      fs::remove(target, ec);
      testing::plant(c.plant, target, writer.temp, victim);
      ASSERT_TRUE(writer.write());
      testing::expect_safe_store(target, writer.temp, victim, "new");
    }
  }
}

// The mode is set on the file itself, whatever the umask would have made of it.
TEST_F(FilesReplace, ModeDoesNotDependOnTheUmask) {
  // This mask would turn a requested 0600 into 0400. It applies to the whole process, so it is
  // restored before the first ASSERT, which could leave the test early.
  const mode_t old = ::umask(0277);
  auto done = replace_atomically(dir_ / "store.json", "new");
  ::umask(old);
  ASSERT_TRUE(done.ok()) << done.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "store.json").c_str(), &st), 0);
  // 07777 drops the file type but keeps the setuid, setgid and sticky bits, so those must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FilesReplace, CreatesOwnerOnlyFileWithoutLeftovers) {
  const fs::path target = dir_ / "data.json";
  const std::string blob = binary_blob(300'000);
  auto done = replace_atomically(target, blob);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(slurp(target) == blob);
  EXPECT_EQ(entries(), std::vector<std::string>{"data.json"});

  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FilesReplace, ReplacesExistingContent) {
  const fs::path target = dir_ / "data.json";
  // Longer than the new content, so leftover old bytes would show.
  put(target, std::string(5000, 'o'));
  auto done = replace_atomically(target, "new");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(slurp(target), "new");

  // Empty content is a valid replacement, not an error or a no-op.
  auto emptied = replace_atomically(target, "");
  ASSERT_TRUE(emptied.ok()) << emptied.error();
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"data.json"});
}

// A non-empty folder at the target makes the rename fail, for root too.
TEST_F(FilesReplace, FailedRenameKeepsTargetAndRemovesTemp) {
  const fs::path target = dir_ / "data.json";
  fs::create_directory(target);
  put(target / "inside", "kept");

  // Both ways of naming the temporary file must clean up after the failed rename.
  for (bool via : {false, true}) {
    SCOPED_TRACE(via ? "via" : "pid temp");
    auto done = via ? replace_atomically_via(target, dir_ / "data.json.partial", "new")
                    : replace_atomically(target, "new");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().rfind("could not write data.json: ", 0), 0u) << done.error();
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(slurp(target / "inside"), "kept");
    EXPECT_EQ(entries(), std::vector<std::string>{"data.json"});
  }
}

TEST_F(FilesReplace, MissingFolderFailsWithoutStrayFiles) {
  const fs::path target = dir_ / "absent" / "data.json";
  auto done = replace_atomically(target, "new");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "could not write data.json: No such file or directory");
  // The parent folder is not created on the caller's behalf.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  EXPECT_TRUE(entries().empty());
}

// The open fails only if the temporary file really is "<name>.<pid>.tmp" in the same folder.
TEST_F(FilesReplace, TempFileIsNamePidTmpBesideTarget) {
  const fs::path target = dir_ / "data.json";
  put(target, "old");
  const fs::path blocker = dir_ / pid_temp_name("data.json");
  fs::create_directory(blocker);

  auto done = replace_atomically(target, "new");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().rfind("could not write data.json: ", 0), 0u) << done.error();
  EXPECT_EQ(slurp(target), "old");
  // Something that was already there is not ours to delete.
  EXPECT_TRUE(fs::is_directory(blocker));
}

// Ignores SIGXFSZ and caps the file size, so writes past the cap fail with EFBIG.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    struct sigaction ignore {};
    // By default SIGXFSZ ends the process; ignored, it lets write return an error instead.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit capped = old_limit_;
    // Lowers just the soft limit. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  // Lifts the cap before restoring the signal action, so that no write can meet the cap with the
  // old action in place.
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  // A copy would restore the saved state a second time, possibly while another cap is active.
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  struct sigaction old_action_ {};
  rlimit old_limit_{};
};

// The first write is cut short at the cap, the next one fails: a partial temp file to clean up.
TEST_F(FilesReplace, FailedWriteKeepsTargetAndRemovesTemp) {
  const fs::path target = dir_ / "data.json";
  put(target, "old");
  // Declared outside the block so that the cap is gone before the checks run; the limit would also
  // hold for test output sent to a file.
  Result<void> done;
  {
    FileSizeCap cap(4096);
    // 1,048,576 bytes against a cap of 4096: the temporary file can take 4096 bytes before a write
    // fails.
    done = replace_atomically(target, std::string(1 << 20, 'n'));
  }
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "could not write data.json: File too large");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"data.json"});
}

TEST_F(FilesReplace, ViaUsesTheGivenTempAndRemovesIt) {
  const fs::path target = dir_ / "data.json";
  put(target, "old");
  auto done = replace_atomically_via(target, dir_ / "data.json.partial", "new");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"data.json"});

  // A folder at the given temporary path blocks the open, and the target must keep the content
  // from the first call.
  fs::create_directory(dir_ / "data.json.partial");
  auto blocked = replace_atomically_via(target, dir_ / "data.json.partial", "newer");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(slurp(target), "new");
}

TEST_F(FilesWrite, CreatesAndTruncatesInPlace) {
  const fs::path path = dir_ / "log.txt";
  auto first = write_all(path, std::string(10'000, 'a'));
  ASSERT_TRUE(first.ok()) << first.error();
  // Without truncation, 9,995 of the old bytes would follow "short".
  auto second = write_all(path, "short");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(slurp(path), "short");
  EXPECT_EQ(entries(), std::vector<std::string>{"log.txt"});

  auto missing = write_all(dir_ / "absent" / "log.txt", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "could not write log.txt: No such file or directory");
}

// Unlike the replacing writers, which put a regular file where the link was, write_all opens the
// path itself and so has to fail on a link.
TEST_F(FilesWrite, RefusesToWriteThroughALink) {
  put(dir_ / "victim", "kept");
  fs::create_symlink(dir_ / "victim", dir_ / "log.txt");
  auto done = write_all(dir_ / "log.txt", "new");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "could not write log.txt: Too many levels of symbolic links");
  EXPECT_EQ(slurp(dir_ / "victim"), "kept");
}

TEST_F(FilesCopy, ReplacesExistingDestination) {
  const std::string blob = binary_blob(100'000);
  put(dir_ / "from.bin", blob);
  put(dir_ / "to.bin", "previous content that is longer than nothing");
  auto done = copy_over(dir_ / "from.bin", dir_ / "to.bin");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(slurp(dir_ / "to.bin") == blob);
  EXPECT_TRUE(slurp(dir_ / "from.bin") == blob);
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(entries(), (std::vector<std::string>{"from.bin", "to.bin"}));
}

TEST_F(FilesCopy, MissingSourceLeavesDestination) {
  put(dir_ / "to.bin", "kept");
  auto done = copy_over(dir_ / "from.bin", dir_ / "to.bin");
  ASSERT_FALSE(done.ok());
  // The error names the source and says "read": the copy fails before the destination is touched.
  EXPECT_EQ(done.error(), "could not read from.bin: No such file or directory");
  EXPECT_EQ(slurp(dir_ / "to.bin"), "kept");
}

using FilesKeepAside = FilesTest;

// The bool in the result tells whether a copy was newly stored: true for first content, false when
// the file already holds the same bytes, true again when they differ. Different content replaces
// the earlier copy, so one file remains.
TEST_F(FilesKeepAside, OneCopyPerDistinctContent) {
  const fs::path bad = dir_ / "store.json.bad";
  auto first = keep_aside(bad, "{broken");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  auto again = keep_aside(bad, "{broken");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  auto other = keep_aside(bad, "{broken too");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(*other);
  EXPECT_EQ(slurp(bad), "{broken too");
  EXPECT_EQ(entries(), (std::vector<std::string>{"store.json.bad"}));
}

// A failed write is an error, distinct from the false that means already kept.
TEST_F(FilesKeepAside, UnwritableFolderFails) {
  auto kept = keep_aside(dir_ / "absent" / "store.json.bad", "x");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error(), "could not write store.json.bad: No such file or directory");
}

}  // namespace
}  // namespace aviary::files
