/*
 * Checks that a private folder is created with mode 0700, that an existing wider one is narrowed,
 * and that anything not plainly our own folder is refused with a reason. Each case is staged in a
 * scratch folder and judged by the result and by the mode on disk.
 */
#include "platform/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/scratch.h"

namespace aviary::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // lstat looks at the path itself, so a link would show its own mode and not that of its target.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(PrivateDir, MakesMissingFoldersPrivateAndNarrowsAnOpenOne) {
  testing::ScratchDir scratch;
  const fs::path made = scratch.path() / "cache" / "app" / "run";
  auto got = ensure_private_dir(made);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, made);
  EXPECT_EQ(mode_of(made), 0700u);

  const fs::path open = scratch.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  // An existing folder is tightened from 0777 to 0700 and accepted, not refused for having been
  // open.
  ASSERT_TRUE(ensure_private_dir(open));
  EXPECT_EQ(mode_of(open), 0700u);
}

TEST(PrivateDir, RefusesLinksFilesRelativePathsAndOtherUsersFolders) {
  testing::ScratchDir scratch;
  const fs::path target = scratch.path() / "elsewhere";
  fs::create_directory(target);
  const fs::path link = scratch.path() / "link";
  fs::create_directory_symlink(target, link);
  auto linked = ensure_private_dir(link);
  ASSERT_FALSE(linked);
  // The link is refused although its target is a real folder of ours.
  EXPECT_NE(linked.error().find("is not a folder of its own"), std::string::npos);

  const fs::path file = scratch.path() / "file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  EXPECT_FALSE(ensure_private_dir(file));
  EXPECT_FALSE(ensure_private_dir("relative/run"));

  // Only root can hand a folder to another user to stage the planted case.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  const fs::path theirs = scratch.path() / "theirs";
  fs::create_directory(theirs);
  // Giving the folder away leaves ownership as the one thing wrong with it.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  auto refused = ensure_private_dir(theirs);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos);
}

}  // namespace
}  // namespace aviary::platform
