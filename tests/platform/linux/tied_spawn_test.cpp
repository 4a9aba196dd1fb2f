#include "platform/linux/tied_spawn.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "platform/process.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/procs.h"

namespace aviary::platform {
namespace {

using namespace std::chrono_literals;
using ::aviary::testing::alive;
using ::aviary::testing::all_processes;
using ::aviary::testing::eventually;

int group_of(int pid) {
  for (const auto& p : all_processes()) {
    if (p.pid == pid) return p.pgid;
  }
  return 0;
}

constexpr std::string_view kSleeperMark = "sleeper ";

// The sleeper's id among gtest's own lines; co_spawn needs a result it can default-construct.
asio::awaitable<std::optional<int>> sleeper_of(Child& holder) {
  for (;;) {
    auto line = co_await holder.read_line(4096);
    if (!line.ok() || !*line) co_return std::nullopt;
    if ((*line)->starts_with(kSleeperMark))
      co_return std::stoi((*line)->substr(kSleeperMark.size()));
  }
}

// Run as a child of the test below: starts a sleeper that ends with us from a thread that is gone
// at once, tells its id and then waits to be killed.
TEST(EndWithUsHolder, Holder) {
  if (std::getenv("AVIARY_END_WITH_US_HOLDER") == nullptr) {
    GTEST_SKIP() << "runs only as the child of the parent-death test";
  }
  asio::io_context io;
  std::unique_ptr<Child> sleeper;
  std::thread([&] {
    SpawnSpec spec;
    spec.argv = {"/bin/sleep", "300"};
    spec.end_with_us = true;
    auto child = system_processes().spawn(spec, io.get_executor());
    ASSERT_TRUE(child.ok()) << child.error();
    sleeper = std::move(*child);
  }).join();
  ASSERT_NE(sleeper, nullptr);
  // The signal would come with the end of the spawning thread, if that thread were the parent.
  std::this_thread::sleep_for(200ms);
  const std::string line = std::string(kSleeperMark) + std::to_string(sleeper->pid()) + "\n";
  ASSERT_EQ(::write(STDOUT_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::this_thread::sleep_for(300s);
}

// A kill -9 of the app leaves nothing of a child that ends with it: the child is in a group of its
// own, so only its parent-death signal can reach it.
TEST(EndWithUs, ChildDiesWithTheProcessNotWithTheThreadThatStartedIt) {
  rt::Runtime rt(1, 1);
  SpawnSpec spec;
  spec.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
               "--gtest_filter=EndWithUsHolder.Holder"};
  spec.add = {{"AVIARY_END_WITH_US_HOLDER", "1"}};
  auto holder = system_processes().spawn(spec, rt.executor());
  ASSERT_TRUE(holder.ok()) << holder.error();
  auto told = asio::co_spawn(rt.executor(), sleeper_of(**holder), asio::use_future);
  ASSERT_EQ(told.wait_for(60s), std::future_status::ready);
  const auto got = told.get();
  ASSERT_TRUE(got) << "the holder did not tell its sleeper";
  const int sleeper = *got;

  EXPECT_TRUE(alive(sleeper));
  EXPECT_EQ(group_of(sleeper), sleeper);
  (*holder)->kill();
  EXPECT_TRUE(eventually([&] { return !alive(sleeper); }, 60s));
  if (alive(sleeper)) ::kill(sleeper, SIGKILL);
  holder->reset();
}

}  // namespace
}  // namespace aviary::platform
