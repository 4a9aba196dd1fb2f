// A child that tells what it inherited: each open descriptor with what it points at, and its
// parent-death signal. It writes to standard output and, when AVIARY_FD_LIST names a file, there
// too (for children whose output goes nowhere).
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  std::string report;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || std::stoi(name) == own) continue;
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    report +=
        "fd " + name + " " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
  }
  ::closedir(dir);
  int signal = 0;
  ::prctl(PR_GET_PDEATHSIG, &signal);
  report += "pdeathsig " + std::to_string(signal) + "\n";
  std::fputs(report.c_str(), stdout);
  if (const char* file = std::getenv("AVIARY_FD_LIST")) {
    const std::string temp = std::string(file) + ".part";
    if (std::FILE* out = std::fopen(temp.c_str(), "w")) {
      std::fputs(report.c_str(), out);
      std::fclose(out);
      std::rename(temp.c_str(), file);  // whole, for a reader that polls for it
    }
  }
  return 0;
}
