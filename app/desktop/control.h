// A control socket for tests, in the test-driven program only: a test
// connects to the Unix socket named by CORVANE_CONTROL and sends one JSON
// object per line; each gets one answer line, {"ok": value} or
// {"err": text}, in the order the answers are ready.
//
//   {"op":"state"}                                windows, visibility, pages,
//                                                 each page's channel, whether
//                                                 the carets rest, each
//                                                 window's keyboard focus,
//                                                 the application menu
//   {"op":"js","window":W,"body":B}               runs B as an async function
//                                                 body in W's page, answers its
//                                                 value (promises awaited)
//   {"op":"menu","id":"quit"}                     the menu's quit
//   {"op":"event","window":W,"name":N,"payload":P}  a UI event to pages
//   {"op":"snapshot","window":W,"path":F}         W's page as a PNG file
//   {"op":"end-page","window":W}                  ends W's web process
//   {"op":"hide","window":W}                      hides W
//   {"op":"clock","ms":T}                         fixes the app's clock at T
//                                                 and looks for due reminders
#pragma once

#include <cstdint>

namespace app::desktop {

class App;

// Listens on CORVANE_CONTROL (nothing when unset); main thread.
void start_control(App& app);

// Fixes the store's clock at `ms` (Unix milliseconds) for the whole
// process; CORVANE_TEST_CLOCK does it before the app starts.
void fix_clock(std::int64_t ms);

}  // namespace app::desktop
