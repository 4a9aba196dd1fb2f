/*
 * Writes small files into a scratch directory and checks what read_file and read_file_strict make
 * of them: a Json value or an exact error text. The fixture gives each test an empty directory of
 * its own, and file() puts raw bytes there and hands back the path for a reader to open. Where a
 * loop runs both readers, they must give the same result; they part over repeated keys.
 */
#include "util/json_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace aviary::json {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kBom = "\xEF\xBB\xBF";

class JsonFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("aviary_json_file_" + std::to_string(::getpid()) + "_" + info->name());
    // Clears what an earlier process with the same id may have left; a directory that does not
    // exist is no error here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // Binary mode keeps the bytes exact. The temporary stream closes at the end of this statement,
    // so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

TEST_F(JsonFile, SkipsEveryLeadingBom) {
  const Json expected = {{"a", 1}};
  for (int boms = 0; boms <= 2; ++boms) {
    std::string bytes;
    for (int i = 0; i < boms; ++i) bytes += kBom;
    const auto path = file("doc.json", bytes + R"({"a":1})");
    // Default arguments are lost through a function pointer, so the Bom argument is spelled out
    // here, though read_file can be called without it.
    for (const auto& reader : {read_file, read_file_strict}) {
      const auto r = reader(path, Bom::skip);
      ASSERT_TRUE(r.ok()) << boms << " BOMs: " << r.error();
      EXPECT_EQ(*r, expected);
    }
  }
}

TEST_F(JsonFile, KeepLeavesTheBomToFailTheParse) {
  EXPECT_TRUE(read_file(file("plain.json", "[1]"), Bom::keep).ok());
  for (const auto& bytes : {kBom + "[1]", kBom + kBom + "[1]"}) {
    const auto path = file("bom.json", bytes);
    for (const auto& reader : {read_file, read_file_strict}) {
      const auto r = reader(path, Bom::keep);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "could not parse " + path.string() +
                               ": invalid JSON at line 1, column 1: the text starts with a byte "
                               "order mark");
    }
  }
}

TEST_F(JsonFile, OnlyLeadingBomsAreRemoved) {
  const auto inner = read_file(file("inner.json", kBom + "[\"" + kBom + "x\"]"));
  ASSERT_TRUE(inner.ok()) << inner.error();
  EXPECT_EQ((*inner)[0], kBom + "x");

  // After the BOMs come only white space and another BOM: not a document.
  EXPECT_FALSE(read_file(file("late.json", kBom + " " + kBom + "{}")).ok());
  // Two marks and nothing else leave no text, which gives the same error as an empty file.
  EXPECT_THAT(read_file(file("bom_only.json", kBom + kBom)).error(),
              HasSubstr("the text is empty"));
}

TEST_F(JsonFile, ReadFailuresSayWhy) {
  const fs::path missing = dir_ / "missing.json";
  for (const auto& reader : {read_file, read_file_strict}) {
    EXPECT_EQ(reader(missing, Bom::skip).error(),
              "could not read " + missing.string() + ": No such file or directory");
    EXPECT_EQ(reader(dir_, Bom::skip).error(),
              "could not read " + dir_.string() + ": Is a directory");
  }
}

TEST_F(JsonFile, StrictReadingRejectsRepeatedKeys) {
  const auto path = file("dup.json", R"({"a":1,"a":2})");
  EXPECT_EQ(read_file_strict(path).error(),
            "could not parse " + path.string() + R"(: duplicate key "a" in the top-level object)");
  // The ordinary reader takes the same file and keeps the later value, 2.
  const auto lenient = read_file(path);
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_EQ((*lenient)["a"], 2);
}

TEST_F(JsonFile, EmptyFileIsAParseError) {
  const auto path = file("empty.json", "");
  EXPECT_EQ(read_file(path).error(),
            "could not parse " + path.string() + ": invalid JSON: the text is empty");
}

}  // namespace
}  // namespace aviary::json
