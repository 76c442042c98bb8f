// A synchronous hop onto the main thread: a worker hands a trivial body to
// the main loop, which is idle (blocked in poll), and waits until it ran,
// against the plainest handoff of the same shape: the worker asks the
// other thread through a mutex and condition variables and waits for its
// answer. Goal: the hop within 2x of the handoff.
//
// Both run in turns in the same iteration, 1,000 round trips each; the
// time column is the hop's alone.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shim/hop.h"

namespace {

constexpr int kTrips = 1000;

// The worker thread, told what to do next.
class Worker {
 public:
  enum class Job { None, Hops, Asks, Stop };

  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    give(Job::Stop);
    thread_.join();
  }

  // kTrips hops while this (the main) thread runs its loop.
  double hops() {
    done_ = false;
    const auto t0 = std::chrono::steady_clock::now();
    give(Job::Hops);
    while (!done_.load(std::memory_order_acquire)) g_main_context_iteration(nullptr, TRUE);
    return seconds_since(t0);
  }

  // kTrips questions answered by this thread.
  double asks() {
    const auto t0 = std::chrono::steady_clock::now();
    give(Job::Asks);
    std::unique_lock lock(m_);
    for (int i = 0; i < kTrips; ++i) {
      asked_cv_.wait(lock, [&] { return asked_ > answered_; });
      ++answered_;
      answered_cv_.notify_one();
    }
    return seconds_since(t0);
  }

 private:
  static double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  void give(Job job) {
    std::lock_guard lock(m_);
    job_ = job;
    job_cv_.notify_one();
  }

  void loop() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(m_);
        job_cv_.wait(lock, [&] { return job_ != Job::None; });
        job = job_;
        job_ = Job::None;
      }
      if (job == Job::Stop) return;
      if (job == Job::Hops) {
        int ran = 0;
        for (int i = 0; i < kTrips; ++i) shim::hop([&] { ++ran; });
        benchmark::DoNotOptimize(ran);
        done_.store(true, std::memory_order_release);
        g_main_context_wakeup(nullptr);
      } else {
        std::unique_lock lock(m_);
        for (int i = 0; i < kTrips; ++i) {
          ++asked_;
          asked_cv_.notify_one();
          answered_cv_.wait(lock, [&] { return answered_ == asked_; });
        }
      }
    }
  }

  std::mutex m_;
  std::condition_variable job_cv_, asked_cv_, answered_cv_;
  Job job_ = Job::None;
  long asked_ = 0, answered_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void BM_Hop(benchmark::State& state) {
  Worker worker;
  double hop_total = 0, ask_total = 0;
  for (auto _ : state) {
    ask_total += worker.asks();
    const double t = worker.hops();
    hop_total += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = hop_total / ask_total;
  state.counters["goal"] = 2.0;
  state.SetItemsProcessed(state.iterations() * kTrips);
}

// Runs on the process's first thread, the shim's main thread.
BENCHMARK(BM_Hop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
