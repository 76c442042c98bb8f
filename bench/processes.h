// The processes of a program under measurement, from /proc: the program
// and every process below it (a desktop app's web processes sit under the
// sandbox's helpers), with their fields and their proportional memory.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench_data {

// The entries of `dir` named by a number (processes, threads).
inline std::vector<std::string> numbered(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

// The fields of /proc/PID/stat after the command's name, from field 3 on.
inline std::vector<std::string> stat_fields(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

// `root` and every process below it.
inline std::vector<std::string> tree(pid_t root) {
  std::multimap<std::string, std::string> children;
  for (const auto& pid : numbered("/proc")) {
    auto f = stat_fields(pid);
    if (f.size() > 1) children.emplace(f[1], pid);
  }
  std::vector<std::string> out{std::to_string(root)};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [from, to] = children.equal_range(out[i]);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
  }
  return out;
}

// A process's proportional set size in megabytes: its own pages whole and
// each shared page divided among those sharing it, so the figures of a
// program's processes add up to what they hold together. 0 when the
// process is gone.
inline double pss_mb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

// A process's own pages in megabytes (those it shares with no other
// process): unlike its proportional share, it stays the same whatever
// else runs on the machine with the same libraries.
inline double private_mb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  double kb = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) kb += std::stod(line.substr(14));
  }
  return kb / 1024.0;
}

// The program's name of a process (its command, without the arguments).
inline std::string command_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace bench_data
