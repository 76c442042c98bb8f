// The bridge between the pages and the command dispatcher: each message of
// a page is either a command call {"cmd", "args"}, handed with the page's
// window label to the same dispatcher the headless host uses, or one of
// the shell's own window operations {"op", ...}, allowed only where the
// window's label is granted it. The answer goes back as JSON text,
// {"ok": value} or {"err": sentence}: from the worker that made it where
// the page's way back takes it from any thread, else on the main thread.
#pragma once

#include <functional>
#include <string>

#include "app/commands/dispatch.h"
#include "app/desktop/windows.h"

namespace app::desktop {

class Bridge {
 public:
  Bridge(Dispatcher& dispatcher, Windows& windows) : dispatcher_(dispatcher), windows_(windows) {}

  // Main thread: one message of the page of `label`.
  void handle(const std::string& label, const std::string& text, const Respond& respond);

 private:
  void window_op(const std::string& label, const std::string& text, const Respond& respond);

  Dispatcher& dispatcher_;
  Windows& windows_;
};

}  // namespace app::desktop
