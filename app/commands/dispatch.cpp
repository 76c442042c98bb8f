#include "app/commands/dispatch.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <sodium.h>

#include "core/base/l10n.h"

namespace app {

namespace {

std::string fault_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown fault";
  }
}

std::string sync_broke() { return l10n::fill("Something in sync broke. Try again."); }

// Runs the body, turning a fault into the answer the mode calls for. The
// sync family's faults are reported by name only: their inputs and what
// they were working on (keys, words, tokens) may be in the fault's text.
Answer guarded(const Table::Entry& entry, Context& cx, const Args& args) {
  try {
    return entry.body(cx, args);
  } catch (...) {
    const auto& name = entry.spec->name;
    if (entry.spec->mode == Mode::Blocking) {
      std::fprintf(stderr, "command %.*s failed\n", int(name.size()), name.data());
      return Answer::error(sync_broke());
    }
    std::string what = fault_text(std::current_exception());
    std::fprintf(stderr, "command %.*s failed: %s\n", int(name.size()), name.data(), what.c_str());
    return Answer::error(l10n::fill("Something went wrong. Try again."));
  }
}

// Overwrites every text of a call's arguments with zeros.
void wipe(nlohmann::json& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    sodium_memzero(s.data(), s.size());
  } else if (value.is_structured()) {
    for (auto& v : value) wipe(v);
  }
}

// The answer of a blocking call, given exactly once: a job the pool drops
// without running it (at shutdown) answers as a faulting job does.
class BlockingAnswer {
 public:
  explicit BlockingAnswer(Reply reply) : reply_(std::move(reply)) {}
  ~BlockingAnswer() {
    if (answered_) return;
    try {
      reply_(Answer::error(sync_broke()));
    } catch (...) {
    }
  }
  BlockingAnswer(const BlockingAnswer&) = delete;
  BlockingAnswer& operator=(const BlockingAnswer&) = delete;
  void answer(const Answer& a) {
    answered_ = true;
    reply_(a);
  }

 private:
  Reply reply_;
  bool answered_ = false;
};

// Binds the call; a reader that faults (it should answer an error
// instead) is answered like a faulting body.
Expected<Args, std::string> bound(const Table::Entry& entry, const Call& call) {
  try {
    return bind(*entry.spec, CallArgs{&call.args, call.repeated});
  } catch (...) {
    std::string what = fault_text(std::current_exception());
    std::fprintf(stderr, "command %.*s failed while binding: %s\n", int(entry.spec->name.size()),
                 entry.spec->name.data(), what.c_str());
    return fail(l10n::fill("Something went wrong. Try again."));
  }
}

}  // namespace

Dispatcher::Dispatcher(const Table& table, Db& db, Draft& draft, Shell& shell, Platform& platform, AppState& state,
                       std::size_t workers, std::size_t blocking, std::size_t most_blocking)
    : table_(table), db_(db), draft_(draft), shell_(shell), platform_(platform), state_(state),
      blocking_(blocking, most_blocking), workers_(workers) {}

Dispatcher::~Dispatcher() { drain(); }

bool Dispatcher::invoke(Call call, Reply reply) {
  const Table::Entry* entry = table_.find(call.name);
  if (!entry) return false;
  if (entry->spec->mode == Mode::Inline) {
    run(*entry, call, reply);
    return true;
  }
  if (entry->spec->mode == Mode::Blocking) {
    // Straight to the blocking pool: the call waits there, not on a worker.
    auto pending = std::make_shared<BlockingAnswer>(std::move(reply));
    blocking_.submit([this, entry, call = std::move(call), pending]() mutable {
      run(*entry, call, [&pending](const Answer& a) { pending->answer(a); });
    });
    return true;
  }
  workers_.submit([this, entry, call = std::move(call), reply = std::move(reply)]() mutable {
    run(*entry, call, reply);
  });
  return true;
}

bool Dispatcher::invoke_or_take(Call call, Reply reply, std::function<void()>& work) {
  const Table::Entry* entry = table_.find(call.name);
  if (!entry) return false;
  if (entry->spec->mode != Mode::Blocking) return invoke(std::move(call), std::move(reply));
  auto pending = std::make_shared<BlockingAnswer>(std::move(reply));
  work = [this, entry, call = std::move(call), pending, running = blocking_.enter()]() mutable {
    run(*entry, call, [&pending](const Answer& a) { pending->answer(a); });
  };
  return true;
}

bool Dispatcher::invoke_here(Call call, const Reply& reply) {
  const Table::Entry* entry = table_.find(call.name);
  if (!entry) return false;
  run(*entry, call, reply);
  return true;
}

void Dispatcher::drain() {
  workers_.drain();
  blocking_.drain();
}

void Dispatcher::run(const Table::Entry& entry, Call& call, const Reply& reply) {
  auto args = bound(entry, call);
  if (!args) {
    reply(Answer::error(std::move(args).error()));
    return;
  }
  Context cx{db_, draft_, shell_, platform_, state_, call.window};
  Answer a = guarded(entry, cx, *args);
  if (entry.spec->mode == Mode::Blocking) {
    args->wipe_texts();
    wipe(call.args);
  }
  reply(a);
}

Answer run_now(const Table& table, Context& cx, const Call& call) {
  const Table::Entry* entry = table.find(call.name);
  if (!entry) return Answer::error(unknown_command(call.name));
  auto args = bound(*entry, call);
  if (!args) return Answer::error(std::move(args).error());
  return guarded(*entry, cx, *args);
}

}  // namespace app
