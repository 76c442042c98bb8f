// Serving the pages' files from the program. Each request decompresses the
// asset's one Brotli stream into its answer and nothing is kept between
// requests, so the yardstick is that decompression alone: the same 33
// streams decoded into buffers of their sizes. Goal: serving all 33 assets
// within 1.2x of it, the serving's own work (lookup, answer, type, policy)
// staying small beside the work it must do.
//
// The earlier yardstick, opening and reading the 33 files from the page
// folder, was set when the page scripts were stubs of a few bytes, where a
// system call costs more than decoding; with the real scripts (about half
// a megabyte of text) decoding costs several times a read from the page
// cache, whatever the server does. It is still shown, as "vs_files".
//
// Subject and yardsticks run in turns in the same loop and the ratio is
// reported as the counter "ratio" beside "goal"; the time column is the
// subject's alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <brotli/decode.h>

#include "app/pages/assets.h"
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

double decode_all() {
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pages::kAssetCount; ++i) {
    const pages::Asset& a = pages::kAssets[i];
    std::string out(a.size, '\0');
    std::size_t size = a.size;
    BrotliDecoderDecompress(a.packed_size, a.packed, &size, reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ServeAllAssets(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const pages::Asset& a : pages::assets()) bytes += a.size;
  double subject = 0, yardstick = 0, files = 0;
  for (auto _ : state) {
    files += read_all();
    yardstick += decode_all();
    const double t = serve_all();
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 1.2;
  state.counters["vs_files"] = subject / files;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ServeAllAssets)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
