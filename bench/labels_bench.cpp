// Label scanning of 1 MB of text. Goal: a hostile page packed with labels in
// one long word ("(#a)(#a)...") scans within 20x of prose of the same size;
// the word check around each "#" must not read the whole word again.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "core/labels.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string repeated(const std::string& chunk) {
  std::string out;
  out.reserve(kSize + chunk.size());
  while (out.size() < kSize) out += chunk;
  return out;
}

void scan(benchmark::State& state, const std::string& page) {
  const labels::Range whole{0, page.size()};
  for (auto _ : state) {
    auto spots = labels::spots_in(page, std::span<const labels::Range>(&whole, 1));
    benchmark::DoNotOptimize(spots);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_SpotsInProse(benchmark::State& state) {
  static const std::string page =
      repeated("Call the bank about the card #money, then buy milk (#home) and bread. ");
  scan(state, page);
}
BENCHMARK(BM_SpotsInProse)->Unit(benchmark::kMillisecond);

void BM_SpotsInOneLongWord(benchmark::State& state) {
  static const std::string page = repeated("(#a)");
  scan(state, page);
}
BENCHMARK(BM_SpotsInOneLongWord)->Unit(benchmark::kMillisecond);

}  // namespace
