// The folder carrier against the bare system calls it stands on. Goals:
// listing a place of 20 devices with 2,000 files each, and getting 1,000
// files of 64 KiB, each within 2x of readdir, open and read of the same
// folders and names.
//
// Subject and yardstick run alternately in the same loop, so both see the
// same machine load; "ratio" is the subject's total time over the
// yardstick's, next to "goal". The place is made once per run in a
// temporary folder (about 64 MiB).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "core/sync/carrier/folder.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
namespace sync = corvane::sync;

constexpr int kDevices = 20;
constexpr int kFiles = 2000;
constexpr int kBigPerDevice = 50;  // 20 x 50 = 1,000 files of 64 KiB
constexpr std::size_t kBig = 64 << 10;

std::string device(int i) {
  char id[17];
  std::snprintf(id, sizeof id, "%016x", 0x1000 + i);
  return id;
}

struct Place {
  testing_support::TempDir dir;
  std::vector<std::string> big;  // names of the 64 KiB files
  Place() {
    const std::string content(kBig, 'x');
    for (int d = 0; d < kDevices; ++d) {
      const fs::path folder = dir.path() / "devices" / device(d);
      fs::create_directories(folder);
      for (int n = 1; n <= kFiles; ++n) {
        std::ofstream out(folder / (std::to_string(n) + ".cvn"), std::ios::binary);
        if (n <= kBigPerDevice) {
          out << content;
          big.push_back(sync::file_name(device(d), n));
        } else {
          out << "small";
        }
      }
    }
    std::ofstream(dir.path() / "manifest.cvn") << "manifest";
  }
};

const Place& place() {
  static const Place p;
  return p;
}

template <class Work>
double seconds(Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> bare_names(const fs::path& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

void BM_List(benchmark::State& state) {
  const Place& p = place();
  sync::Folder folder{p.dir.path()};
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += seconds([&] {
      std::vector<std::string> all = bare_names(p.dir.path());
      for (const std::string& dev : bare_names(p.dir.path() / "devices"))
        for (std::string& name : bare_names(p.dir.path() / "devices" / dev)) all.push_back(std::move(name));
      if (all.size() != kDevices * kFiles + 2) std::abort();
      benchmark::DoNotOptimize(all.data());
    });
    const double t = seconds([&] {
      auto names = folder.list();
      if (!names || names->size() != kDevices * kFiles + 1) std::abort();
      benchmark::DoNotOptimize(names->data());
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 2;
}

void BM_Get(benchmark::State& state) {
  const Place& p = place();
  sync::Folder folder{p.dir.path()};
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += seconds([&] {
      for (const std::string& name : p.big) {
        const int fd = ::open((p.dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) std::abort();
        std::vector<std::uint8_t> bytes(kBig + 1);
        std::size_t done = 0;
        for (ssize_t got; (got = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;)
          done += static_cast<std::size_t>(got);
        ::close(fd);
        if (done != kBig) std::abort();
        benchmark::DoNotOptimize(bytes.data());
      }
    });
    const double t = seconds([&] {
      for (const std::string& name : p.big) {
        auto bytes = folder.get(name);
        if (!bytes || !*bytes || (*bytes)->size() != kBig) std::abort();
        benchmark::DoNotOptimize((*bytes)->data());
      }
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 2;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.big.size() * kBig));
}

BENCHMARK(BM_List)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
