/*
 * Checks that the strip's position survives a write and a read through a file in a scratch
 * directory, and that a file which cannot be used is copied to a ".bad" name.
 */
#include "desktop/strip_position.h"

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "util/files.h"

namespace aviary::geometry {
namespace {

TEST(StripPosition, WritesWholeAndReadsBack) {
  testing::ScratchDir dir;
  EXPECT_FALSE(read_strip_position(dir.path()));
  write_strip_position(dir.path(), -30, 1004);
  EXPECT_EQ(*files::read_all(dir / kStripPositionFile), R"({"x":-30,"y":1004})");
  EXPECT_EQ(read_strip_position(dir.path()), (Point{-30, 1004}));
  // Neither the earlier read of a missing file nor a good read may leave a ".bad" copy.
  EXPECT_FALSE(std::filesystem::exists(dir / "strip-position.json.bad"));
}

TEST(StripPosition, AnyNumbersAndExtraKeysAreRead) {
  testing::ScratchDir dir;
  ASSERT_TRUE(files::write_all(dir / kStripPositionFile, R"({"y":7.5,"x":1e3,"z":true})"));
  EXPECT_EQ(read_strip_position(dir.path()), (Point{1000, 7.5}));
}

TEST(StripPosition, UnusableFileIsKeptAsideBeforeItIsReplaced) {
  for (const char* text : {"{\"x\":1,", "[1,2]", R"({"x":"1","y":2})", ""}) {
    testing::ScratchDir dir;
    ASSERT_TRUE(files::write_all(dir / kStripPositionFile, text));
    EXPECT_FALSE(read_strip_position(dir.path())) << text;
    // The copy is already there after the read alone, before anything is written. The check after
    // the write shows that the new position does not replace it.
    EXPECT_EQ(*files::read_all(dir / "strip-position.json.bad"), text);
    write_strip_position(dir.path(), 5, 6);
    EXPECT_EQ(*files::read_all(dir / "strip-position.json.bad"), text);
  }
}

}  // namespace
}  // namespace aviary::geometry
