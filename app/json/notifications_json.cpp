/*
 * Writes reminders as JSON, either as a bare array or as a document that adds the live task ids.
 * notifications_from gathers both from the store and builds the document. The ids come from a
 * replaceable reader when one is set, otherwise from the store itself.
 */
#include "app/json/notifications_json.h"

#include <atomic>

namespace app {
namespace {

// Atomic, so it can be set on one thread while another reads it. Null means the store is asked.
std::atomic<LiveIdsReader> live_reader{nullptr};

void write_list(json::Writer& out, const std::vector<store::Reminder>& list) {
  out.begin_array();
  for (const store::Reminder& r : list) write_reminder(out, r);
  out.end_array();
}

}  // namespace

void set_live_ids_reader(LiveIdsReader reader) { live_reader.store(reader); }

void write_reminder(json::Writer& out, const store::Reminder& r) {
  out.begin_object();
  // The order a reminder's members are documented in, which readers of
  // the schedule see.
  out.field("id", r.id);
  out.field("title", r.title);
  out.field("kind", r.kind);
  out.field("link", r.link);
  out.field("sound", r.sound);
  out.field("date", r.date);
  out.field("text", r.text);
  out.field("at", r.at);
  out.field("due", r.due);
  out.field("shown", r.shown);
  out.end_object();
}

std::string notifications_json(const std::vector<store::Reminder>& list) {
  json::Writer out;
  write_list(out, list);
  return out.take();
}

// Absent ids are written as null, which keeps "not known" apart from a list that is present but
// empty.
std::string notifications_document(const std::vector<store::Reminder>& list,
                                   const std::optional<std::vector<std::int64_t>>& live) {
  json::Writer out;
  out.begin_object();
  out.key("list");
  write_list(out, list);
  out.key("live");
  if (live) {
    out.integers(*live);
  } else {
    out.null();
  }
  out.end_object();
  return out.take();
}

store::Result<std::string> notifications_from(store::Store& store) {
  auto list = store.notifications();
  if (!list) return list.error();
  // Loaded once, so the test and the call use the same pointer even if it is replaced in between.
  LiveIdsReader reader = live_reader.load();
  auto live = reader ? reader(store) : store.live_task_ids();
  std::optional<std::vector<std::int64_t>> ids;
  // A failed read of the ids does not fail the whole: they stay absent and become null, whereas a
  // failed list above returns its error.
  if (live) ids = std::move(*live);
  return notifications_document(*list, ids);
}

}  // namespace app
