// Reading a 32-byte sync key from the keyring through the platform layer,
// against a bare libsecret lookup of the same item. Goal: within 2x, since
// the lock check may add one search and nothing more.
//
// Run it beside a Secret Service of its own:
//   scripts/with-keyring build/rel/bench/secret_bench
// Both run in turns in the same iteration; the time column is the
// platform layer's alone.
#include <benchmark/benchmark.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shim/cv.h"

namespace {

constexpr const char* kService = "bench.corvane";
constexpr const char* kAccount = "sync-key";

const SecretSchema* schema() {
  static const SecretSchema* made =
      secret_schema_new(CORVANE_GROUP ".Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return made;
}

double through_shim() {
  std::uint8_t key[32];
  const auto t0 = std::chrono::steady_clock::now();
  const intptr_t n = cv_secret_get(kService, kAccount, key, sizeof key);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (n != 32) std::abort();
  return t;
}

double bare_lookup() {
  const auto t0 = std::chrono::steady_clock::now();
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kService, "account",
                                                          kAccount, nullptr);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!value) std::abort();
  secret_value_unref(value);
  return t;
}

void BM_SecretGet(benchmark::State& state) {
  if (!std::getenv("CORVANE_KEYRING")) {
    state.SkipWithError("run under scripts/with-keyring");
    return;
  }
  std::vector<std::uint8_t> key(32, 0x5a);
  if (cv_secret_set(kService, kAccount, key.data(), intptr_t(key.size())) != 0) {
    state.SkipWithError("the keyring refused the key");
    return;
  }
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += bare_lookup();
    const double t = through_shim();
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 2;
  cv_secret_delete(kService, kAccount);
}
BENCHMARK(BM_SecretGet)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
