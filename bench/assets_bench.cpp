// Serving the pages' files from the program against reading the same files
// from the page folder. Goal: serving all 33 assets (each one Brotli stream
// decompressed into its answer) within 1.2x of opening and reading the 33
// files. Subject and yardstick run in turns in the same loop and the ratio
// is reported as the counter "ratio" beside "goal"; the time column is the
// subject's alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/pages/pages.h"

namespace {

std::string read_whole(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return out;
}

double serve_all() {
  const auto t0 = std::chrono::steady_clock::now();
  for (const pages::Asset& a : pages::assets()) {
    pages::Response r = pages::serve(a.key);
    benchmark::DoNotOptimize(r.body.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double read_all() {
  const auto t0 = std::chrono::steady_clock::now();
  for (const pages::Asset& a : pages::assets()) {
    std::string bytes = read_whole(CORVANE_UI_DIR + std::string(a.key));
    benchmark::DoNotOptimize(bytes.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ServeAllAssets(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const pages::Asset& a : pages::assets()) bytes += a.size;
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += read_all();
    const double t = serve_all();
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 1.2;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ServeAllAssets)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
