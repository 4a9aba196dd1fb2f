/*
 * Each test runs the position store against a scratch directory: it puts JSON into the position
 * file by hand or through the store's own writers, then checks the file or what the readers make
 * of it. read_panel_position gives an optional document, and both starts_pinned and stored_bar_top
 * take that optional as it stands, so a start can chain them without testing for a missing file
 * first.
 */
#include "shell/panel_position.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scratch.h"
#include "util/json_read.h"

namespace aviary::shell {
namespace {

using aviary::testing::ScratchDir;
using aviary::testing::read_file;
using aviary::testing::write_file;

// Dereferences the parse result unchecked, so use it only where the file must hold valid JSON.
// Comparing parsed values keeps the tests independent of the spacing the writer chooses.
json::Json file_doc(const ScratchDir& dir) {
  return *json::parse(read_file(dir / kPanelPositionFile));
}

TEST(PanelPosition, EveryMoveWriteKeepsTheBarTop) {
  ScratchDir dir;
  write_file(dir / kPanelPositionFile, R"({"x":1,"y":2,"bt":31})");
  write_panel_position(dir.path(), 640, 371, 31);
  EXPECT_EQ(file_doc(dir), json::Json::parse(R"({"x":640,"y":371,"bt":31})"));
  // A start reading it back places the window's top edge, not the bar, at y less the bar top.
  EXPECT_EQ(stored_bar_top(read_panel_position(dir.path())), 31.0);
  // JSON has no NaN, so an unknown bar top is stored as null. The key stays, but the earlier 31
  // must not survive, and stored_bar_top reads null as no value.
  write_panel_position(dir.path(), 5, 6, NAN);
  EXPECT_EQ(file_doc(dir), json::Json::parse(R"({"x":5,"y":6,"bt":null})"));
}

TEST(PanelPosition, ReplacingTheBarTopKeepsOtherKeys) {
  ScratchDir dir;
  write_file(dir / kPanelPositionFile, R"({"x":10,"y":20,"lx":3})");
  replace_panel_bar_top(dir.path(), 12.5);
  EXPECT_EQ(file_doc(dir), json::Json::parse(R"({"x":10,"y":20,"lx":3,"bt":12.5})"));
  // Not an object: left alone.
  write_file(dir / kPanelPositionFile, "[1,2]");
  replace_panel_bar_top(dir.path(), 3);
  // Compares the raw text, since a file left alone must match byte for byte.
  EXPECT_EQ(read_file(dir / kPanelPositionFile), "[1,2]");
  // No file: none is made.
  remove_panel_position(dir.path());
  replace_panel_bar_top(dir.path(), 3);
  EXPECT_FALSE(std::filesystem::exists(dir / kPanelPositionFile));
}

TEST(PanelPosition, UnreadableFilesCountAsNone) {
  ScratchDir dir;
  EXPECT_EQ(read_panel_position(dir.path()), std::nullopt);
  // Cut off after the colon, as a half-written file would be.
  write_file(dir / kPanelPositionFile, "{\"x\":");
  EXPECT_EQ(read_panel_position(dir.path()), std::nullopt);
  // A byte-order mark is not skipped here.
  write_file(dir / kPanelPositionFile, "\xEF\xBB\xBF{\"x\":1,\"y\":2}");
  EXPECT_EQ(read_panel_position(dir.path()), std::nullopt);
}

TEST(StartsPinned, NeedsANumericPair) {
  struct Case {
    const char* text;
    bool pinned;
  };
  // A pair counts only when both halves come from the same names: "lx" 5 with "y" 7 is not pinned,
  // though two numbers are there.
  for (auto c : {Case{R"({"lx":5,"ly":7})", true}, Case{R"({"x":5,"y":7})", true},
                 Case{R"({"x":5})", false}, Case{R"({"x":"5","y":7})", false},
                 Case{R"({"lx":5,"y":7})", false}, Case{"[5,7]", false}, Case{"null", false}}) {
    EXPECT_EQ(starts_pinned(json::Json::parse(c.text)), c.pinned) << c.text;
  }
  EXPECT_FALSE(starts_pinned(std::nullopt));
}

TEST(StoredBarTop, OnlyFiniteAndNotNegative) {
  // Zero is the lowest bar top accepted, so it must come back as 0.0 and not be mistaken for a
  // missing value.
  EXPECT_EQ(stored_bar_top(json::Json::parse(R"({"bt":0})")), 0.0);
  EXPECT_EQ(stored_bar_top(json::Json::parse(R"({"bt":-1})")), std::nullopt);
  EXPECT_EQ(stored_bar_top(json::Json::parse(R"({"bt":null})")), std::nullopt);
  EXPECT_EQ(stored_bar_top(json::Json::parse(R"({"bt":"4"})")), std::nullopt);
}

}  // namespace
}  // namespace aviary::shell
