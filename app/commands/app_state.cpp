/*
 * Keeps the callback slot in one atomic pointer, without owning the state.
 */
#include "app/commands/app_state.h"

namespace app {

namespace {

std::atomic<AppState*> g_callback_state{nullptr};

}  // namespace

void set_callback_state(AppState* state) { g_callback_state.store(state); }

AppState* callback_state() { return g_callback_state.load(); }

}  // namespace app
