#include "providers/proc_scan.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace aviary::providers {
namespace {

using namespace std::string_literals;

TEST(ProcessLine, QuotesAProgramWithABlankAndJoinsTheArguments) {
  EXPECT_EQ(process_line("1234", "/opt/Agy Tools/agy\0--csrf_token\0ab-12\0"s),
            R"(1234 "/opt/Agy Tools/agy" --csrf_token ab-12)");
  EXPECT_EQ(process_line("7", "/usr/bin/agy\0--hub-port=5\0"s), "7 /usr/bin/agy --hub-port=5");
  // A kernel thread has no command line.
  EXPECT_EQ(process_line("2", ""), "");
}

// Two listeners (one on every address, one on loopback), a connection and a short line.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:CF08 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41234 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5511 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0100007F:CF08 0100007F:D2A0 01 00000000:00000000 00:00000000 00000000  1000        0 41300 1 0000000000000000 20 4 30 10 -1\n"
    "   3: garbage\n";
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:CF09 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41235 1 0000000000000000 100 0 0 10 0\n";

TEST(ListeningSockets, OnlyListenersWithTheirInodesAndPorts) {
  EXPECT_EQ(parse_listening_sockets(kTcp),
            (std::vector<ListeningSocket>{{41234, 0xCF08}, {5511, 8080}}));
  EXPECT_EQ(parse_listening_sockets(kTcp6), (std::vector<ListeningSocket>{{41235, 0xCF09}}));
  EXPECT_TRUE(parse_listening_sockets("").empty());
}

TEST(ListeningSockets, DescriptorLinks) {
  EXPECT_EQ(socket_inode("socket:[41234]"), 41234u);
  for (const char* link : {"pipe:[41234]", "socket:[]", "socket:[12a]", "/dev/null", "socket:[1"}) {
    EXPECT_EQ(socket_inode(link), std::nullopt) << link;
  }
}

// The real /proc of this process: a server listening here is found through our descriptors.
TEST(ListeningSockets, FindsTheServerOfThisProcess) {
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto ports = listening_ports(std::to_string(::getpid()));
  server.stop();
  t.join();
  EXPECT_NE(std::find(ports.begin(), ports.end(), port), ports.end());
  EXPECT_TRUE(listening_ports("not-a-pid").empty());
}

TEST(ProcessLines, ListsThisProcess) {
  const auto listing = list_process_lines();
  ASSERT_FALSE(listing.error);
  const std::string mine = std::to_string(::getpid()) + " ";
  EXPECT_TRUE(std::any_of(listing.lines.begin(), listing.lines.end(), [&](const std::string& l) {
    return l.rfind(mine, 0) == 0 && l.find("local_reader_tests") != std::string::npos;
  }));
  EXPECT_TRUE(list_process_lines("/nonexistent-proc").error.has_value());
  // Another user's view of the same /proc holds none of our processes.
  const auto other = list_process_lines("/proc", ::getuid() + 1);
  EXPECT_FALSE(std::any_of(other.lines.begin(), other.lines.end(), [&](const std::string& l) {
    return l.rfind(mine, 0) == 0;
  }));
}

TEST(ProcessLines, StatusUidReadsTheRealUser) {
  struct Case {
    std::string_view status;
    std::optional<std::uint32_t> uid;
  };
  const Case cases[] = {
      {"Name:\tagy\nUmask:\t0022\nUid:\t1000\t1001\t1000\t1000\nGid:\t5\n", 1000},
      {"Uid: 0 0 0 0", 0},
      {"Name:\tagy\n", std::nullopt},
      {"Uid:\t\n", std::nullopt},
      {"Uid:\t-1\t0\n", std::nullopt},
      {"Uid:\t99999999999\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(status_uid(c.status), c.uid) << c.status;
}

}  // namespace
}  // namespace aviary::providers
