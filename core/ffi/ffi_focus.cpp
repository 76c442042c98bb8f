// The C functions over focus sessions. Stopping, breaking and resuming
// name the session the caller showed, so that a stale widget or shortcut
// never acts on a session it did not show.
#include <cstdint>
#include <optional>

#include "core/ffi/ffi.h"
#include "core/ffi/ffi_call.h"

namespace {

// The running session's id; none when the store fails to tell.
std::optional<std::optional<std::int64_t>> running_id(store::Store& s) {
  auto focus = s.focus();
  if (!focus) return std::nullopt;
  if (!*focus) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>((*focus)->id);
}

// A break or its end, acting on the running session when its id is `id`
// (0: whichever runs).
template <class F>
int32_t on_running(const char* db, std::int64_t id, F&& act) {
  auto path = ffi::text_arg(db);
  if (!path) return 0;
  auto s = ffi::open(*path);
  if (!s) return 0;
  auto running = running_id(*s);
  if (!running || !*running) return 0;
  if (id != 0 && id != **running) return 0;
  return act(*s) ? 1 : 0;
}

}  // namespace

extern "C" int32_t corvane_focus_start(const char* db, const char* text, int64_t minutes) {
  return ffi::guarded<int32_t>("corvane_focus_start", 0, [&]() -> int32_t {
    auto path = ffi::text_arg(db);
    auto what = ffi::text_arg(text);
    if (!path || !what) return 0;
    auto s = ffi::open(*path);
    if (!s) return 0;
    return s->start_focus(*what, minutes) ? 1 : 0;
  });
}

extern "C" int32_t corvane_focus_stop(const char* db, int64_t id) {
  return ffi::guarded<int32_t>("corvane_focus_stop", 0, [&]() -> int32_t {
    auto path = ffi::text_arg(db);
    if (!path) return 0;
    auto s = ffi::open(*path);
    if (!s) return 0;
    auto running = running_id(*s);
    if (!running) return 0;
    if (!*running || **running != id) return 1;
    return s->stop_focus() ? 1 : 0;
  });
}

extern "C" int32_t corvane_focus_break(const char* db, int64_t id, int64_t minutes) {
  return ffi::guarded<int32_t>("corvane_focus_break", 0, [&]() -> int32_t {
    return on_running(db, id, [&](store::Store& s) { return bool(s.break_focus(minutes)); });
  });
}

extern "C" int32_t corvane_focus_resume(const char* db, int64_t id) {
  return ffi::guarded<int32_t>("corvane_focus_resume", 0, [&]() -> int32_t {
    return on_running(db, id, [](store::Store& s) { return bool(s.resume_focus()); });
  });
}
