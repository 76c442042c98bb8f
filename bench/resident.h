// The running benchmark's own resident memory, as the kernel counts it.
#pragma once

#include <unistd.h>

#include <cstdio>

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

}  // namespace bench_data
