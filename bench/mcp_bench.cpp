// The MCP server on ten years of data: the round trip of a `list_day` tool
// call (open the store, hand out today's routines, read and print one
// day) against a `ping` round trip over the same pipe to the same running
// `corvane mcp`. Goal: a tool call within 10 pings.
//
// Both are timed alternately in one loop, so they see the same machine
// load; the counters report the medians, their ratio and the goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ten_years.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One round trip: the reply's time in microseconds; a missing or wrong
// reply stops the benchmark.
double round_trip(benchmark::State& st, testing_support::Pipe& server, const std::string& line,
                  std::string_view expect) {
  auto t0 = Clock::now();
  std::optional<std::string> reply;
  if (server.send(line)) reply = server.line();
  auto t1 = Clock::now();
  if (!reply || reply->find(expect) == std::string::npos) {
    st.SkipWithError(("no good reply to " + line + ": " + reply.value_or("(none)")).c_str());
    return 0;
  }
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

void ListDayAgainstPing(benchmark::State& st) {
  testing_support::TempDir folder;
  std::filesystem::path db = bench_data::ten_years_copy(folder.path());
  testing_support::Pipe server({CORVANE_PROGRAM, "mcp"}, {{"CORVANE_DB", db.string()}});
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // A busy day late in the ten years.
  const std::string list_day =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_day","arguments":{"date":"2025-11-20"}}})";
  // The first call migrates and warms the file; it is not counted.
  round_trip(st, server, list_day, R"("isError":false)");
  std::vector<double> pings, calls;
  for (auto _ : st) {
    pings.push_back(round_trip(st, server, ping, R"("result":{})"));
    calls.push_back(round_trip(st, server, list_day, R"("isError":false)"));
  }
  double p = median(pings), c = median(calls);
  st.counters["ping_us"] = p;
  st.counters["list_day_us"] = c;
  st.counters["ratio"] = p > 0 ? c / p : 0;
  st.counters["goal"] = 10;
  server.close_input();
  server.wait();
}
BENCHMARK(ListDayAgainstPing)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
