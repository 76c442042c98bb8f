// The C functions over days and tasks: today with what the widgets show
// beside it, the preview of a coming day, and the four task operations.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ffi/ffi.h"
#include "core/ffi/ffi_call.h"
#include "core/rules/labels.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"

namespace {

// The undo window of a removal that today's answer offers.
constexpr std::int64_t kUndoSeconds = 60;

// Text with invalid UTF-8 from the database is written with replacement
// characters rather than failing the whole answer.
template <class Json>
char* dumped(const Json& answer) {
  return ffi::to_c(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The colour of every label the widget can meet: those of the stored list
// and those on today's tasks. The full label list would also count every
// label on every page, which a widget refreshed every few minutes must not
// pay for; a label that is neither listed nor on today is never drawn.
std::optional<nlohmann::json> label_colors(store::Store& s, const store::Day& day) {
  auto listed = labels::load_list(s);
  if (!listed) return std::nullopt;
  nlohmann::json colors = nlohmann::json::object();
  std::set<std::string> known;
  for (const auto& entry : *listed) {
    auto color = labels::check_color(entry.color);
    colors[entry.name] = color ? *color : labels::default_color(entry.name);
    known.insert(labels::lower(entry.name));
  }
  for (const auto& task : day.tasks)
    for (const auto& name : task.labels)
      if (known.insert(labels::lower(name)).second) colors[name] = labels::default_color(name);
  return colors;
}

// Today's answer; nlohmann::json keeps every object's keys in byte order,
// nested ones included, as the readers of this answer expect.
std::optional<nlohmann::json> today_answer(store::Store& s) {
  const std::string date = store::today();
  // A failed hand-out must not cost the widget its view of the day; the
  // hand-out itself writes (and signals) nothing when nothing is due.
  (void)s.hand_out(date, true, std::nullopt);
  auto day = s.day(date);
  if (!day) return std::nullopt;
  auto tracking = s.setting("tracking");
  if (!tracking) return std::nullopt;
  auto removed = s.last_removed(date, kUndoSeconds);
  if (!removed) return std::nullopt;
  auto focus = s.focus();
  if (!focus) return std::nullopt;
  nlohmann::json answer = *day;
  answer["tracking"] = !(*tracking && **tracking == "off");
  answer["removed"] = *removed ? nlohmann::json(**removed) : nlohmann::json(nullptr);
  answer["focus"] = *focus ? nlohmann::json(store::to_json(**focus)) : nlohmann::json(nullptr);
  auto colors = label_colors(s, *day);
  answer["label_colors"] = colors ? nlohmann::json(std::move(*colors)) : nlohmann::json(nullptr);
  answer["undo_seconds"] = kUndoSeconds;
  return answer;
}

}  // namespace

extern "C" char* corvane_today(const char* db) {
  return ffi::guarded<char*>("corvane_today", nullptr, [&]() -> char* {
    auto path = ffi::text_arg(db);
    if (!path) return nullptr;
    auto s = ffi::open(*path);
    if (!s) return nullptr;
    auto answer = today_answer(*s);
    if (!answer) return nullptr;
    return dumped(*answer);
  });
}

extern "C" char* corvane_preview(const char* db, const char* date) {
  return ffi::guarded<char*>("corvane_preview", nullptr, [&]() -> char* {
    auto path = ffi::text_arg(db);
    auto when = ffi::text_arg(date);
    if (!path || !when) return nullptr;
    auto s = store::Store::open_read_only(std::filesystem::path(*path));
    if (!s) return nullptr;
    auto day = s->preview_day(*when);
    if (!day) return nullptr;
    // The day's members in the day view's order, each task's in the task
    // view's.
    return dumped(nlohmann::ordered_json(*day));
  });
}

extern "C" int32_t corvane_set_done(const char* db, const char* date, int64_t index, const char* text, bool done) {
  return ffi::guarded<int32_t>("corvane_set_done", 0, [&]() -> int32_t {
    auto at = ffi::index_arg(index);
    auto path = ffi::text_arg(db);
    auto when = ffi::text_arg(date);
    auto what = ffi::text_arg(text);
    if (!at || !path || !when || !what) return 0;
    auto s = ffi::open(*path);
    if (!s) return 0;
    return s->set_done(*when, *at, *what, done) ? 1 : 0;
  });
}

extern "C" int32_t corvane_remove(const char* db, const char* date, int64_t index, const char* text) {
  return ffi::guarded<int32_t>("corvane_remove", 0, [&]() -> int32_t {
    auto at = ffi::index_arg(index);
    auto path = ffi::text_arg(db);
    auto when = ffi::text_arg(date);
    auto what = ffi::text_arg(text);
    if (!at || !path || !when || !what) return 0;
    auto s = ffi::open(*path);
    if (!s) return 0;
    return s->remove_task(*when, *at, *what) ? 1 : 0;
  });
}

extern "C" int32_t corvane_restore(const char* db, int64_t id) {
  return ffi::guarded<int32_t>("corvane_restore", 0, [&]() -> int32_t {
    auto path = ffi::text_arg(db);
    if (!path) return 0;
    auto s = ffi::open(*path);
    if (!s) return 0;
    return s->restore_task(id) ? 1 : 0;
  });
}

extern "C" int32_t corvane_track(const char* db, const char* date, int64_t index, const char* text, bool on) {
  return ffi::guarded<int32_t>("corvane_track", 0, [&]() -> int32_t {
    auto at = ffi::index_arg(index);
    auto path = ffi::text_arg(db);
    auto when = ffi::text_arg(date);
    auto what = ffi::text_arg(text);
    if (!at || !path) return 0;
    if (on && (!when || !what)) return 0;
    auto s = ffi::open(*path);
    if (!s) return 0;
    if (on) return s->start_tracking(*when, *at, *what) ? 1 : 0;
    auto running = s->tracking();
    if (!running) return 0;
    // Only the timing of the task the caller names stops; its index may
    // have moved since the caller looked, its day and text have not.
    const bool named = *running && when && what && (*running)->date == *when && (*running)->text == *what;
    if (!named) return 1;
    return s->stop_tracking() ? 1 : 0;
  });
}
