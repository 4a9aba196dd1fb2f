#include "update/package_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "support/scratch.h"

namespace aviary::update {
namespace {

namespace fs = std::filesystem;

using Row = std::tuple<EntryType, std::string, std::uint64_t, std::string>;

std::vector<Row> rows(const std::vector<ArchiveEntry>& entries) {
  std::vector<Row> out;
  for (const auto& e : entries) out.emplace_back(e.type, e.path, e.size, e.link_target);
  std::sort(out.begin(), out.end());
  return out;
}

std::string run_tar(std::vector<std::string> args) {
  platform::RunRequest r;
  r.spec.argv = {"/bin/tar"};
  r.spec.argv.insert(r.spec.argv.end(), args.begin(), args.end());
  r.spec.add = {{"LC_ALL", "C"}};
  r.timeout = std::chrono::seconds(60);
  auto out = platform::system_processes().run_blocking(r);
  EXPECT_TRUE(out && out->status.code == 0) << (out ? out->err.head : out.error());
  return out ? out->out.head : "";
}

// Names that would split a plain listing in the wrong place: spaces, " -> ", quotes,
// backslashes, line breaks, tabs and bytes beyond ASCII.
TEST(ReadTarListing, ReadsGnuTarsOwnListingOfAwkwardNames) {
  aviary::testing::ScratchDir scratch;
  const fs::path top = scratch.path() / "top";
  fs::create_directories(top / "sub dir");
  const std::vector<std::string> files = {"plain",     "a -> b",    "say \"hi\"",  "back\\slash",
                                          "new\nline", "tab\there", "k\xc3\xa4ki", " lead"};
  for (const auto& name : files) std::ofstream(top / name) << name;
  fs::create_symlink("say \"hi\" -> x", top / "link -> y");
  fs::create_symlink("sub dir", top / "to sub");
  const std::string archive = (scratch.path() / "p.tar.gz").string();
  run_tar({"-C", scratch.path().string(), "-czf", archive, "top"});

  std::vector<std::string> listing_args(std::begin(kListingOptions), std::end(kListingOptions));
  listing_args.insert(listing_args.end(), {"--file", archive});
  auto entries = read_tar_listing(run_tar(listing_args));
  ASSERT_TRUE(entries) << entries.error();

  std::vector<Row> want = {{EntryType::folder, "top", 0, ""},
                           {EntryType::folder, "top/sub dir", 0, ""},
                           {EntryType::symlink, "top/link -> y", 0, "say \"hi\" -> x"},
                           {EntryType::symlink, "top/to sub", 0, "sub dir"}};
  for (const auto& name : files) want.emplace_back(EntryType::file, "top/" + name, name.size(), "");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rows(*entries), want);
  EXPECT_TRUE(check_package_entries(*entries, "top", 1000).ok());
}

TEST(ReadTarListing, RefusesSpecialEntriesAndLinesItCannotRead) {
  const std::string when = " 0/0 0 1970-01-01 00:00 ";
  struct Case {
    std::string line;
    std::string want;  // in the error
  };
  const Case cases[] = {
      {"hrw-r--r--" + when + "\"top/passwd\" link to \"etc/passwd\"", "hard link"},
      {"crw-rw-rw- 0/0 1,3 1970-01-01 00:00 \"top/null\"", "not a regular file"},
      {"brw-rw---- 0/0 8,0 1970-01-01 00:00 \"top/disk\"", "not a regular file"},
      {"prw-r--r--" + when + "\"top/pipe\"", "not a regular file"},
      {"srwxr-xr-x" + when + "\"top/sock\"", "not a regular file"},
      {"Crw-r--r--" + when + "\"top/contiguous\"", "not a regular file"},
      {"V---------" + when + "\"label\"--Volume Header--", "not a regular file"},
      // forms that are not tar's
      {"-rw-r--r--" + when + "top/unquoted", "could not be read"},
      {"-rw-r--r--" + when + "\"top/unterminated", "could not be read"},
      {"-rw-r--r--" + when + "\"top/a\" trailing", "could not be read"},
      {"-rw-r--r--" + when + "\"top/\\q\"", "could not be read"},
      {"-rw-r--r--" + when + "\"top/nul\\000\"", "could not be read"},
      {"-rw-r--r--" + when + "\"top/ends\\", "could not be read"},
      {"-rw-r--r-- 0/0 12x 1970-01-01 00:00 \"top/a\"", "could not be read"},
      {"-rw-r--r-- 0/0 99999999999999999999 1970-01-01 00:00 \"top/a\"", "could not be read"},
      {"-rw-r--r-- \"top/a\"", "could not be read"},
      {"-rw \"top/a\"", "could not be read"},
      {"lrwxrwxrwx" + when + "\"top/l\"", "could not be read"},
      {"lrwxrwxrwx" + when + "\"top/l\" -> target", "could not be read"},
      {"-rw-r--r--" + when + "\"top/f\" -> \"x\"", "could not be read"},
      {"\"top/a\"", "could not be read"},
  };
  for (const auto& c : cases) {
    auto r = read_tar_listing("drwxr-xr-x" + when + "\"top/\"\n" + c.line + "\n");
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << c.line << ": " << r.error();
  }
  auto escapes = read_tar_listing(
      "-rw-r--r-- 0/0 3 1970-01-01 00:00 \"top/\\a\\b\\f\\r\\v\\?\\303\\244\\7\"\n");
  ASSERT_TRUE(escapes) << escapes.error();
  EXPECT_EQ(escapes->at(0).path, "top/\a\b\f\r\v?\xc3\xa4\a");
  EXPECT_EQ(escapes->at(0).size, 3u);
  EXPECT_TRUE(read_tar_listing("").ok());
}

ArchiveEntry folder(std::string path) { return {EntryType::folder, std::move(path), 0, ""}; }
ArchiveEntry file(std::string path, std::uint64_t size = 1) {
  return {EntryType::file, std::move(path), size, ""};
}
ArchiveEntry link(std::string path, std::string target) {
  return {EntryType::symlink, std::move(path), 0, std::move(target)};
}

TEST(CheckPackageEntries, AcceptsOnlyWhatStaysInsideTheTopFolderWithinTheCap) {
  const std::vector<ArchiveEntry> base = {folder("top"), folder("top/bin"),
                                          file("top/bin/app", 40)};
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> extra;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"the program alone", {}, ""},
      {"links that stay inside",
       {link("top/bin/again", "app"), link("top/lib", "bin/./app"), folder("top/a/b"),
        link("top/a/b/up", "../../bin/app"), link("top/a/b/top", "../.."),
        link("top/chain", "lib")},
       ""},
      {"files up to the cap", {file("top/data", 60)}, ""},
      {"files past the cap", {file("top/data", 61)}, "more than 100 bytes"},
      {"a size that would wrap the sum", {file("top/data", ~std::uint64_t{0})}, "more than"},
      {"beside the top folder", {file("other/file")}, "outside its folder"},
      {"a file at the top", {file("planted")}, "outside its folder"},
      {"absolute", {file("/top/etc")}, "outside its folder"},
      {"a .. step", {file("top/../escaped")}, "outside its folder"},
      {"a . step", {file("top/./bin/x")}, "outside its folder"},
      {"an empty step", {file("top//x")}, "outside its folder"},
      {"a name twice", {file("top/bin/app")}, "twice"},
      {"link out by ..", {link("top/out", "../..")}, "points outside"},
      {"link out from deep", {folder("top/a"), link("top/a/out", "../../x")}, "points outside"},
      {"absolute link", {link("top/out", "/etc")}, "points outside"},
      {"empty link", {link("top/out", "")}, "points outside"},
      {"link through a link", {link("top/a", "."), link("top/b", "a/..")}, "points outside"},
      {"a file under a link",
       {link("top/share", "bin"), file("top/share/planted")},
       "under a symlink"},
  };
  for (const auto& c : cases) {
    auto entries = base;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const auto r = check_package_entries(entries, "top", 100);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_NE(r.error().find(c.want), std::string::npos) << c.what << ": " << r.error();
    }
  }
  for (const auto& top : {file("top"), link("top", "bin")}) {
    const auto r = check_package_entries({top}, "top", 100);
    ASSERT_FALSE(r.ok()) << top.path;
    EXPECT_NE(r.error().find("outside its folder"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace aviary::update
