#pragma once

#include <sstream>
#include <string>
#include <vector>

// Reads what tests/support/list_fds.cpp reports. Its path comes as AVIARY_LIST_FDS.
namespace aviary::testing {

struct FdList {
  std::vector<int> fds;
  int pdeathsig = -1;
  std::string text;  // the whole report, for failure messages
};

inline FdList parse_fd_list(const std::string& text) {
  FdList list;
  list.text = text;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "fd") {
      int fd = -1;
      std::string target;
      in >> fd >> target;
      list.fds.push_back(fd);
    } else if (word == "pdeathsig") {
      in >> list.pdeathsig;
    }
  }
  return list;
}

inline const std::vector<int> kStdioOnly{0, 1, 2};

}  // namespace aviary::testing
