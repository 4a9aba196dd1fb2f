#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// What /proc says about processes, for tests that check what was started and what is left.
namespace aviary::testing {

struct ProcEntry {
  int pid = 0;
  char state = '?';
  int ppid = 0;
  int pgid = 0;
};

inline std::vector<ProcEntry> all_processes() {
  std::vector<ProcEntry> list;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // gone meanwhile
    auto paren = line.rfind(')');           // the name may hold spaces and parentheses
    if (paren == std::string::npos || paren + 2 > line.size()) continue;
    ProcEntry p;
    p.pid = std::stoi(name);
    std::istringstream rest(line.substr(paren + 2));
    rest >> p.state >> p.ppid >> p.pgid;
    list.push_back(p);
  }
  return list;
}

// Our children, zombies included.
inline std::vector<ProcEntry> our_children() {
  std::vector<ProcEntry> found;
  for (const auto& p : all_processes()) {
    if (p.ppid == getpid()) found.push_back(p);
  }
  return found;
}

// Live members of a group. Orphans are reaped by whoever adopted them, so a zombie there counts
// as dead.
inline std::vector<ProcEntry> alive_in_group(int pgid) {
  std::vector<ProcEntry> found;
  for (const auto& p : all_processes()) {
    if (p.pgid == pgid && p.state != 'Z' && p.state != 'X') found.push_back(p);
  }
  return found;
}

inline bool alive(int pid) {
  for (const auto& p : all_processes()) {
    if (p.pid == pid) return p.state != 'Z' && p.state != 'X';
  }
  return false;
}

inline std::string describe(const std::vector<ProcEntry>& list) {
  std::string text;
  for (const auto& p : list) {
    text += "pid " + std::to_string(p.pid) + " state " + p.state + " pgid " +
            std::to_string(p.pgid) + "\n";
  }
  return text;
}

}  // namespace aviary::testing
