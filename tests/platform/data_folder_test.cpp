#include "platform/data_folder.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace aviary::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(MakeDataDir, OwnerOnlyWhenMadeAndWhenFoundWider) {
  testing::ScratchDir dir;
  const mode_t old = ::umask(022);

  make_data_dir(dir / "share/aviary");
  EXPECT_EQ(mode_of(dir / "share/aviary"), 0700u);
  EXPECT_EQ(mode_of(dir / "share"), 0755u);  // the parents are the user's own business

  fs::create_directory(dir / "old");
  fs::permissions(dir / "old", fs::perms(0755));
  make_data_dir(dir / "old");
  EXPECT_EQ(mode_of(dir / "old"), 0700u);

  // A folder the user put elsewhere on purpose is used as it is.
  fs::create_directory(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms(0755));
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  make_data_dir(dir / "linked");
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);

  make_data_dir({});  // no home: nothing to make
  ::umask(old);
}

}  // namespace
}  // namespace aviary::platform
