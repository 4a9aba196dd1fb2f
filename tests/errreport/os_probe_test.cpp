#include "errreport/os_probe.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace aviary::errreport {
namespace {

TEST(OsProbe, ReleaseTexts) {
  struct {
    std::string release;
    std::string os;
  } rows[] = {
      {"6.1.0-18-amd64", "linux 6.1.0"},
      {"6.8.0-31-generic", "linux 6.8.0"},
      {"5.15.146.1-microsoft-standard-WSL2", "linux 5.15.146"},  // four parts: the first three
      {"6.6.7-host.alice.example", "linux 6.6.7"},               // the local part stays home
      {"v12.3", "linux"},                                        // no three-part number
      {"", "linux"},
      {"!!! ???", "linux"},
      {"release 2 then 10.20.30", "linux 10.20.30"},
      {std::string(30, '1') + ".2.3", "linux " + std::string(24, '1')},  // cut to 24
  };
  for (const auto& r : rows) EXPECT_EQ(os_text_from_release(r.release), r.os) << r.release;
}

TEST(OsProbe, DescribesTheRunningKernelAndMachine) {
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(probe_os_text(), os_text_from_release(u.release));
  EXPECT_TRUE(probe_os_text().starts_with("linux "));
  EXPECT_EQ(machine_arch(), std::string(u.machine).substr(0, 16));
}

}  // namespace
}  // namespace aviary::errreport
