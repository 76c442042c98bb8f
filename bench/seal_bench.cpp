// Sealing and opening a 4 MiB sync file against the bare XChaCha20-Poly1305
// encryption and decryption of the same bytes. Goal: within 1.1x.
//
// Subject and yardstick run alternately in the same loop, so both see the
// same machine load; "ratio" is the subject's total time over the
// yardstick's, next to "goal". Both allocate their outputs.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <numeric>
#include <vector>

#include "core/sync/keys/sealed.h"

namespace {

namespace crypt = corvane::sync::crypt;

constexpr std::size_t kSize = std::size_t{4} << 20;

template <class Work>
double seconds(Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SealAndOpen(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, 32> account{};
  std::iota(account.begin(), account.end(), 0);
  const crypt::Keys keys = crypt::derive_keys(account);
  std::vector<std::uint8_t> plain(kSize);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
  std::array<std::uint8_t, 24> nonce{};
  const std::string_view ad = "CVN\x02 header and name";
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += seconds([&] {
      std::vector<std::uint8_t> sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
      unsigned long long n = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), plain.size(),
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                 nullptr, nonce.data(), keys.files_key.data());
      std::vector<std::uint8_t> opened(plain.size());
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &n, nullptr, sealed.data(), sealed.size(),
                                                     reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                     nonce.data(), keys.files_key.data()) != 0)
        std::abort();
      benchmark::DoNotOptimize(opened.data());
    });
    const double t = seconds([&] {
      auto sealed = crypt::seal(keys, "f-1.cvn", plain);
      if (!sealed) std::abort();
      auto opened = crypt::open_sealed(keys, "f-1.cvn", *sealed);
      if (!opened) std::abort();
      benchmark::DoNotOptimize(opened->data());
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 1.1;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize * 2));
}

BENCHMARK(BM_SealAndOpen)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
