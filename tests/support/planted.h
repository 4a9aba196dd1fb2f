#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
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

// What may stand in place of a store that is read whole: a FIFO (whose open would wait for a
// writer), a folder, or a sound document padded past the store's size cap.
enum class Blocker { fifo, folder, oversized };

struct BlockerCase {
  Blocker blocker;
  const char* name;
};

inline constexpr BlockerCase kBlockers[] = {
    {Blocker::fifo, "a FIFO"},
    {Blocker::folder, "a folder"},
    {Blocker::oversized, "a file over the size cap"},
};

// `sound` is a document the store would accept; padded with blanks it passes the cap.
inline void put_blocker(Blocker what, const std::filesystem::path& store, std::string_view sound,
                        std::uint64_t cap) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(store, ec);
  fs::create_directories(store.parent_path());
  switch (what) {
    case Blocker::fifo:
      ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
      break;
    case Blocker::folder:
      fs::create_directory(store);
      break;
    case Blocker::oversized: {
      std::ofstream out(store, std::ios::binary);
      out << sound << std::string(cap + 1 - sound.size(), ' ');
      break;
    }
  }
}

// Whether the blocker is still there as it was put: nothing replaced or lost.
inline bool blocker_intact(Blocker what, const std::filesystem::path& store, std::uint64_t cap) {
  struct stat st {};
  if (::lstat(store.c_str(), &st) != 0) return false;
  switch (what) {
    case Blocker::fifo:
      return S_ISFIFO(st.st_mode);
    case Blocker::folder:
      return S_ISDIR(st.st_mode);
    case Blocker::oversized:
      return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == cap + 1;
  }
  return false;
}

// Runs `call` and fails the test unless it is done within a second. A call stuck in the open of
// a FIFO at `store` is let go (by a writer that comes and goes), so the test ends either way.
template <class F>
void expect_prompt(const std::filesystem::path& store, F call) {
  const auto started = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within a second";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int fd = ::open(store.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace aviary::testing
