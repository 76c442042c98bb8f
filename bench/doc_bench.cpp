// Loading the synced document: a saved document of 100,000 registers (the
// text, finish time and creation time of the ten-year database's tasks,
// recorded 5,000 to a change as the sync round publishes them) read back
// into memory, against libsodium's SHA-256 over the same bytes. Goal: at
// most 4 times that hash, which loading pays twice (the chunk's checksum
// and each change's hash), through libcrypto's where it is faster.
//
// Reading a packed document: the values of 10,000 keys picked at random
// from the same document with its changes packed, against the same reads
// of it plain. A round reads the keys a take-in touched, which lie
// anywhere in years of changes. Goal: at most 20 times the plain reads
// (about a hundred milliseconds for those ten thousand).
//
// The subject and its yardstick run in turns in one loop, so both see the
// same machine load; the counter "ratio" stands next to "goal".
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <random>
#include <nlohmann/json.hpp>

#include "bench/ten_years.h"
#include "core/crdt/doc.h"
#include "core/store/db.h"

namespace {

namespace crdt = corvane::crdt;

constexpr std::size_t kRegisters = 100'000;
constexpr std::size_t kPerChange = 5'000;

std::vector<crdt::Write> registers() {
  auto db = store::Connection::open(bench_data::ten_years().string(), SQLITE_OPEN_READONLY);
  if (!db) std::abort();
  auto q = db->prepare("SELECT id, text, done_at, added_at FROM task ORDER BY id");
  if (!q) std::abort();
  std::vector<crdt::Write> out;
  std::int64_t ms = 1'700'000'000'000;
  while (out.size() < kRegisters && *q->step()) {
    // A uid as sync gives one: 24 hexadecimal digits.
    char uid[25];
    std::snprintf(uid, sizeof uid, "%024llx", static_cast<unsigned long long>(q->int64(0)) * 0x9E3779B97F4A7C15ull);
    const nlohmann::json text = q->text(1);
    const nlohmann::json done = q->is_null(2) ? nlohmann::json(nullptr) : nlohmann::json(q->int64(2));
    const nlohmann::json added = q->int64(3);
    for (auto [field, val] : {std::pair{"s", &text}, std::pair{"done", &done}, std::pair{"added", &added}}) {
      if (out.size() == kRegisters) break;
      out.push_back({std::string("t ") + uid + " " + field,
                     std::to_string(++ms) + " 3f2a9c01d4e5b6a7 " + val->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
  }
  if (out.size() < kRegisters) std::abort();
  return out;
}

const crdt::Bytes& saved() {
  static const crdt::Bytes bytes = [] {
    std::vector<crdt::Write> regs = registers();
    crdt::Document d;
    for (std::size_t at = 0, n = 0; at < regs.size(); at += kPerChange, ++n) {
      crdt::Actor actor{};
      actor.fill(static_cast<std::uint8_t>(n + 1));
      actor[16] = 0;
      std::span<const crdt::Write> slice(regs.data() + at, std::min(kPerChange, regs.size() - at));
      if (!d.commit(actor, slice)) std::abort();
    }
    return d.save();
  }();
  return bytes;
}

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LoadSaved(benchmark::State& state) {
  const crdt::Bytes& bytes = saved();
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += seconds([&] {
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, bytes.data(), bytes.size());
      benchmark::DoNotOptimize(digest);
    });
    const double t = seconds([&] {
      auto d = crdt::Document::load(bytes);
      if (!d || d->size() == 0) std::abort();
      benchmark::DoNotOptimize(d);
    });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 4.0;
  state.counters["MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_LoadSaved)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PackedReads(benchmark::State& state) {
  auto plain = crdt::Document::load(saved());
  auto packed = crdt::Document::load(saved());
  if (!plain || !packed) std::abort();
  packed->pack();
  const std::vector<std::string> keys = plain->keys();
  std::mt19937_64 rng(74);
  std::vector<std::string> picked;
  for (int i = 0; i < 10'000; ++i) picked.push_back(keys[rng() % keys.size()]);
  auto read_all = [&](const crdt::Document& d) {
    std::size_t n = 0;
    for (const std::string& k : picked) n += d.values(k).size();
    if (n != picked.size()) std::abort();
  };
  double subject = 0, yardstick = 0;
  for (auto _ : state) {
    yardstick += seconds([&] { read_all(*plain); });
    crdt::forget_unpacked();
    const double t = seconds([&] { read_all(*packed); });
    subject += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject / yardstick;
  state.counters["goal"] = 20.0;
}

BENCHMARK(BM_PackedReads)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
