// The focus session as the store keeps it and the rules read it: a plain
// value, so that the rules of a session (its live text, its break
// reminders) need nothing of the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace store {

// A focus session that is current (running or on a break); times are Unix
// seconds.
struct FocusSession {
  std::int64_t id = 0;
  std::string text;
  // Moved forward by each break on resuming, so ends - started stays the
  // time focused.
  std::int64_t started = 0;
  // The stored end; the cap for an open-ended session on a break.
  std::int64_t ends = 0;
  bool open = false;
  std::int64_t grown = 0;  // when the stalk is fully grown
  std::int64_t cap = 0;    // the latest the session can last
  std::optional<std::int64_t> paused;      // start of the running break
  std::optional<std::int64_t> break_ends;  // its planned end
  std::int64_t since = 0;  // when it last began or resumed
};

}  // namespace store
