/*
 * Holds one process-wide hook pointer, which it does not own; the release store on install pairs
 * with the acquire load, so a thread that sees the pointer also sees the hook set up behind it.
 */
#include "core/store/sync_hook.h"

#include <atomic>

#include "core/base/l10n.h"

namespace store {
namespace {

std::atomic<const SyncHook*> g_hook{nullptr};

}  // namespace

void install_sync_hook(const SyncHook& hook) { g_hook.store(&hook, std::memory_order_release); }

void remove_sync_hook_for_testing() { g_hook.store(nullptr, std::memory_order_release); }

const SyncHook* sync_hook() { return g_hook.load(std::memory_order_acquire); }

Error no_sync_hook() {
  return Error::message(
      l10n::fill("This build of Corvane cannot record its changes for sync, so it does not open the database."));
}

}  // namespace store
