// The dispatcher: the single entry for every call of a page. It finds the
// command by name (unknown and unregistered names are not taken), and runs
// it by its mode: inline on the calling thread, as a task on the worker
// pool, or on the blocking pool (the sync family, whose jobs wait on
// people, networks and whole sync rounds: they hold no worker, and the
// blocking pool grows up to kMostBlocking threads so that one long job
// does not queue the others). Each call it takes is answered exactly once
// through its reply, also when the body faults: an exception thrown by a
// body is written to standard error and answered "Something went wrong.
// Try again." ("Something in sync broke. Try again." for the sync family,
// also for a job dropped unrun), translated.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/binder.h"
#include "app/commands/context.h"
#include "app/commands/pool.h"
#include "app/commands/table.h"

namespace app {

// One call as the shell delivers it.
struct Call {
  std::string name;
  nlohmann::json args;                // the arguments as sent
  std::vector<std::string> repeated;  // argument keys that held a key given twice
  std::string window = "main";
};

// Settles the page's call; called exactly once per taken call, from any
// thread.
using Reply = std::function<void(const Answer&)>;

// The most threads the blocking pool grows to.
inline constexpr std::size_t kMostBlocking = 128;

class Dispatcher {
 public:
  Dispatcher(const Table& table, Db& db, Draft& draft, Shell& shell, Platform& platform, AppState& state,
             std::size_t workers = 4, std::size_t blocking = 2, std::size_t most_blocking = kMostBlocking);
  // Answers every running call first.
  ~Dispatcher();

  // Takes the call and returns true, or returns false for a name that is
  // not a registered command (the reply is then not called).
  bool invoke(Call call, Reply reply);
  // The same, but a blocking call is not queued: it comes back in `work`
  // to be run on the calling thread (counted as running on the blocking
  // pool, so drain waits for it), for a caller that hands its own duties
  // to another thread first. The call then starts at once instead of
  // after a sleeping pool thread wakes. `work` stays empty for a call of
  // another mode, which is taken as invoke takes it.
  bool invoke_or_take(Call call, Reply reply, std::function<void()>& work);
  // The same, but the call runs to its answer on the calling thread
  // whatever its mode, for a caller that would only wait for it anyway
  // (a serial host): no hand-over to another thread.
  bool invoke_here(Call call, const Reply& reply);
  // Waits until every call taken so far has answered.
  void drain();
  // At shutdown: sync jobs not yet started are dropped and answer as a
  // faulting job does; those running go on.
  void abandon_waiting_jobs() { blocking_.abandon(); }

 private:
  // Binds the call, runs its body on the calling thread and answers it;
  // every way a call is taken ends here.
  void run(const Table::Entry& entry, Call& call, const Reply& reply);

  const Table& table_;
  Db& db_;
  Draft& draft_;
  Shell& shell_;
  Platform& platform_;
  AppState& state_;
  Pool blocking_;
  Pool workers_;
};

// Runs one call to its answer on the calling thread, whatever its mode
// (for tests and the fuzz target). Unknown names answer the shell's error.
Answer run_now(const Table& table, Context& cx, const Call& call);

}  // namespace app
