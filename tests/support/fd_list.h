#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Descriptors opened without close-on-exec, as the web engine's files, sockets and debugging
// listener are; none may reach a child.
class LeakyDescriptors {
 public:
  LeakyDescriptors() {
    fds_.push_back(::open("/dev/null", O_RDONLY));
    int p[2];
    if (::pipe(p) == 0) fds_.insert(fds_.end(), {p[0], p[1]});
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ::listen(listener, 1);
    }
    fds_.push_back(listener);
  }
  ~LeakyDescriptors() {
    for (int fd : fds_) ::close(fd);
  }
  LeakyDescriptors(const LeakyDescriptors&) = delete;
  LeakyDescriptors& operator=(const LeakyDescriptors&) = delete;
  bool ok() const {
    return fds_.size() == 4 && std::all_of(fds_.begin(), fds_.end(), [](int fd) { return fd > 2; });
  }

 private:
  std::vector<int> fds_;
};

}  // namespace aviary::testing
