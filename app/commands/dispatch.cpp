#include "app/commands/dispatch.h"

#include <cstdio>
#include <exception>
#include <future>

#include "core/l10n.h"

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

// Runs the body, turning a fault into the answer the mode calls for.
Answer guarded(const Table::Entry& entry, Context& cx, const Args& args) {
  try {
    return entry.body(cx, args);
  } catch (...) {
    std::string what = fault_text(std::current_exception());
    std::fprintf(stderr, "command %.*s failed: %s\n", int(entry.spec->name.size()), entry.spec->name.data(),
                 what.c_str());
    if (entry.spec->mode == Mode::Blocking) return Answer::error(l10n::fill("Something in sync broke. Try again."));
    return Answer::error(l10n::fill("Something went wrong. Try again."));
  }
}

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

Dispatcher::Dispatcher(const Table& table, Db& db, Draft& draft, Shell& shell, Platform& platform,
                       std::size_t workers, std::size_t blocking)
    : table_(table), db_(db), draft_(draft), shell_(shell), platform_(platform), blocking_(blocking),
      workers_(workers) {}

Dispatcher::~Dispatcher() { drain(); }

bool Dispatcher::invoke(Call call, Reply reply) {
  const Table::Entry* entry = table_.find(call.name);
  if (!entry) return false;
  if (entry->spec->mode == Mode::Inline) {
    run(*entry, call, reply);
    return true;
  }
  workers_.submit([this, entry, call = std::move(call), reply = std::move(reply)]() mutable {
    run(*entry, call, reply);
  });
  return true;
}

bool Dispatcher::invoke_here(Call call, const Reply& reply) {
  const Table::Entry* entry = table_.find(call.name);
  if (!entry) return false;
  auto args = bound(*entry, call);
  if (!args) {
    reply(Answer::error(std::move(args).error()));
    return true;
  }
  Context cx{db_, draft_, shell_, platform_, call.window};
  reply(guarded(*entry, cx, *args));
  return true;
}

void Dispatcher::drain() {
  workers_.drain();
  blocking_.drain();
}

Answer Dispatcher::body(const Table::Entry& entry, Context& cx, const Args& args) {
  if (entry.spec->mode != Mode::Blocking) return guarded(entry, cx, args);
  std::promise<Answer> done;
  auto answer = done.get_future();
  blocking_.submit([&] { done.set_value(guarded(entry, cx, args)); });
  return answer.get();
}

void Dispatcher::run(const Table::Entry& entry, Call& call, const Reply& reply) {
  auto args = bound(entry, call);
  if (!args) {
    reply(Answer::error(std::move(args).error()));
    return;
  }
  Context cx{db_, draft_, shell_, platform_, call.window};
  reply(body(entry, cx, *args));
}

Answer run_now(const Table& table, Context& cx, const Call& call) {
  const Table::Entry* entry = table.find(call.name);
  if (!entry) return Answer::error(unknown_command(call.name));
  auto args = bound(*entry, call);
  if (!args) return Answer::error(std::move(args).error());
  return guarded(*entry, cx, *args);
}

}  // namespace app
