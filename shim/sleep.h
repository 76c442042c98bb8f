// Sleep and wake from logind: its PrepareForSleep signal on the system
// bus, true before the machine sleeps and false after it woke. Without a
// system bus no listener is ever called.
#pragma once

#include <functional>

namespace shim::sleep {

// Adds a listener, called on the main thread with the signal's flag.
// Subscribes on the system bus once, with the first listener; the
// listeners stay for the life of the process.
void listen(std::function<void(bool sleeping)> listener);

}  // namespace shim::sleep
