// The sync status through a running command host (in-memory keyring: the
// status read under the Db lock, two keyring lookups, the view written as
// JSON, the job handed to the blocking pool and back), in turns with the
// onboarding call through the same host. Goal: at most 1.5 times. The
// counter "libsecret_us" is what one existence lookup costs through the
// Secret Service of this session (the no-service answer when none runs),
// the part the in-memory keyring leaves out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/sync/keyring.h"
#include "app/sync/system/system_keyring.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;

void expect(testing_support::Pipe& host, const std::string& call, const char* start) {
  host.send(call);
  auto first = host.line();
  if (!first || first->rfind(start, 0) != 0) {
    std::fprintf(stderr, "sync_bench: unexpected answer to %s: %s\n", call.c_str(), first ? first->c_str() : "-");
    std::abort();
  }
}

double libsecret_micros() {
  app::secrets::use_keyring(app::secrets::system_keyring());
  const std::string service = app::secrets::sync_service();
  constexpr int kTimes = 20;
  auto t0 = Clock::now();
  for (int i = 0; i < kTimes; ++i) benchmark::DoNotOptimize(app::secrets::exists(service, "key"));
  auto t1 = Clock::now();
  app::secrets::use_keyring(nullptr);
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / kTimes;
}

void SyncStatus(benchmark::State& st) {
  testing_support::TempDir tmp;
  testing_support::Pipe host({CORVANE_HOST_PROGRAM, "--db", (tmp / "corvane.sqlite").string()},
                             {{"CORVANE_LANG", "en"}});
  const std::string status = R"({"id":1,"cmd":"sync_status"})";
  const std::string onboarding = R"({"id":2,"cmd":"onboarding"})";
  expect(host, R"({"id":0,"host":"keyring","put":"key","hex":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"})",
         R"({"id":0,"ok")");
  expect(host, status, R"({"id":1,"ok":{"attention")");
  expect(host, onboarding, R"({"id":2,"ok")");

  Clock::duration in_sync{}, yardstick{};
  for (auto _ : st) {
    auto t0 = Clock::now();
    host.send(status);
    auto a = host.line();
    auto t1 = Clock::now();
    host.send(onboarding);
    auto b = host.line();
    auto t2 = Clock::now();
    if (!a || !b) std::abort();
    in_sync += t1 - t0;
    yardstick += t2 - t1;
  }
  st.counters["ratio"] = static_cast<double>(in_sync.count()) / static_cast<double>(yardstick.count());
  st.counters["goal"] = 1.5;
  st.counters["libsecret_us"] = libsecret_micros();
}
BENCHMARK(SyncStatus)->Unit(benchmark::kMicrosecond);

}  // namespace
