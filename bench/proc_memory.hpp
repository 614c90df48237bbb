#pragma once
// Memory of this process and of the web engine's helper processes it
// started, read from /proc: PSS in KiB (each shared page counted once
// across all processes that map it, so the figures add up).

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace quarnel::bench {

// The Pss line of /proc/<pid>/smaps_rollup; 0 when the process is gone.
inline long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

// PSS of this process's descendants whose name starts with `prefix`
// ("WebKitWebProces" for the web process; /proc cuts names at 15 bytes).
inline long descendants_pss_kib(const std::string& prefix) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(pid_text);
    name[pid] = line.substr(open + 1, close - open - 1);
    parent[pid] = std::stoi(line.substr(close + 4));
  }
  long total = 0;
  for (const auto& [pid, comm] : name) {
    if (comm.rfind(prefix, 0) != 0) continue;
    bool ours = false;
    for (pid_t p = parent[pid]; p > 1 && !ours; p = parent[p]) ours = p == getpid();
    if (ours) total += pss_kib(pid);
  }
  return total;
}

}  // namespace quarnel::bench
