// The command layer's way to the store. `Db` is the one Store shared by
// every command body and the shell's own routines, behind a mutex; `Draft`
// is the page text typed but not saved yet, behind a mutex of its own.
//
// with_db is the one way to the store: take the lock, call one store
// operation, release, and turn a failure into its sentence. The lock is
// never held across an event, a window, the platform or a file panel.
// Where both locks are needed, Draft is taken first, then Db.
//
// A holder that stopped on a fault (an exception) may have left a write
// transaction open on the connection: the next holder rolls it back before
// it uses the store, so no command commits half of another's write or
// fails to begin its own.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/expected.h"
#include "core/store/store.h"

namespace app {

class Db {
 public:
  explicit Db(store::Store store) : store_(std::move(store)) {}

  // Runs `op(store)` under the lock. `op` returns a store::Result<T> or
  // store::Status; the answer is the value or the error's sentence.
  template <class F>
  auto with(F&& op);

  // Under the lock, with the store as it is (tests and the shell's exit
  // steps); prefer with().
  template <class F>
  auto raw(F&& op) {
    std::lock_guard lock(mutex_);
    settle();
    return op(store_);
  }

 private:
  // Rolls back a transaction a faulted holder left open.
  void settle();
  // Rolls back when a holder leaves by a fault.
  struct Guard {
    store::Store& store;
    int faults = std::uncaught_exceptions();
    ~Guard();
  };

  std::mutex mutex_;
  store::Store store_;
};

template <class R>
struct Unwrapped;
template <class T>
struct Unwrapped<Expected<T, store::Error>> {
  using value = T;
  using type = Expected<T, std::string>;
};

template <class F>
auto Db::with(F&& op) {
  using R = std::invoke_result_t<F&, store::Store&>;
  using Out = typename Unwrapped<R>::type;
  std::lock_guard lock(mutex_);
  settle();
  Guard guard{store_};
  R result = op(store_);
  if (!result) return Out(result.error().text());
  if constexpr (std::is_void_v<typename Unwrapped<R>::value>) {
    return Out();
  } else {
    return Out(std::move(*result));
  }
}

// The same as db.with(op), under the name the bodies use.
template <class F>
auto with_db(Db& db, F&& op) {
  return db.with(std::forward<F>(op));
}

// The page text typed but not saved yet.
struct Pending {
  std::string date;
  std::int64_t rev = 0;
  std::string body;
  friend bool operator==(const Pending&, const Pending&) = default;
};

class Draft {
 public:
  // Replaces what is pending; checks nothing (the save checks).
  void set(Pending pending);
  // Takes what is pending, leaving nothing; told to nobody, as the taker
  // (the exit) keeps the edit itself.
  std::optional<Pending> take();
  std::optional<Pending> peek();
  // Runs `op(std::optional<Pending>&)` under the lock.
  template <class F>
  auto with(F&& op) {
    struct Told {
      Draft& draft;
      ~Told() { draft.tell(); }
    } told{*this};
    std::lock_guard lock(mutex_);
    return op(pending_);
  }
  // Calls `changed` (or nothing, when empty) after every set and every
  // `with` from now on, outside the draft's lock, so that it may look at the draft. A
  // change being told is finished before this returns.
  void on_change(std::function<void()> changed);

 private:
  void tell();

  std::mutex mutex_;
  std::optional<Pending> pending_;
  std::mutex told_mutex_;
  std::function<void()> changed_;
};

// Replaces the pending edit (the `draft` command).
void set_draft(Draft& draft, Pending pending);

// A switch setting read under the lock: false only when stored as exactly
// "off"; a missing row, any other text and a failed read are true.
bool switch_on(Db& db, std::string_view key);
// A time setting read under the lock: the stored text (also when empty),
// else `fallback` when missing or unreadable.
std::string time_setting(Db& db, std::string_view key, std::string_view fallback);

}  // namespace app
