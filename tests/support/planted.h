#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace aviary::testing {

// What another program (or an earlier crash) may leave where a store is about to be replaced.
enum class Plant { link_at_temp, link_at_target, stale_open_temp };

struct PlantCase {
  Plant plant;
  const char* name;
};

inline constexpr PlantCase kPlants[] = {
    {Plant::link_at_temp, "a link at the temporary name"},
    {Plant::link_at_target, "a link at the target"},
    {Plant::stale_open_temp, "a stale temporary file of mode 0644"},
};

inline constexpr std::string_view kVictimBytes = "not yours to change";

// The links point at `victim`, a file outside the store that must keep kVictimBytes.
inline void plant(Plant what, const std::filesystem::path& target,
                  const std::filesystem::path& temp, const std::filesystem::path& victim) {
  namespace fs = std::filesystem;
  std::ofstream(victim, std::ios::binary) << kVictimBytes;
  std::error_code ec;
  switch (what) {
    case Plant::link_at_temp:
      fs::remove(temp, ec);
      fs::create_symlink(victim, temp);
      break;
    case Plant::link_at_target:
      fs::remove(target, ec);
      fs::create_symlink(victim, target);
      break;
    case Plant::stale_open_temp:
      std::ofstream(temp, std::ios::binary) << "stale";
      fs::permissions(temp, fs::perms(0644));
      break;
  }
}

// The store came out a regular owner-only file with `expected`, the temporary name is gone and
// the victim is untouched.
inline void expect_safe_store(const std::filesystem::path& target,
                              const std::filesystem::path& temp,
                              const std::filesystem::path& victim, std::string_view expected) {
  namespace fs = std::filesystem;
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(victim), kVictimBytes);
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0) << target;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << target << " is not a regular file";
  EXPECT_EQ(st.st_mode & 07777, 0600u) << target;
  EXPECT_EQ(bytes(target), expected);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp, ec))) << temp << " was left behind";
}

}  // namespace aviary::testing
