// The running benchmark's own resident memory, as the kernel counts it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bench_data {

// Resident memory in megabytes (Linux); 0 when it cannot be read.
inline double resident_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Starts counting the peak of resident memory afresh from what is resident
// now (Linux); false when the kernel does not allow it.
inline bool restart_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool wrote = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && wrote;
}

// The peak of resident memory in megabytes since the process started or
// restart_peak last ran (Linux); 0 when it cannot be read.
inline double peak_mb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0 && std::sscanf(line + 6, "%ld", &kib) == 1) break;
  std::fclose(f);
  return kib < 0 ? 0 : static_cast<double>(kib) * 1024.0 / 1e6;
}

}  // namespace bench_data
