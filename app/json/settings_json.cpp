/*
 * Turns a SettingsView into one compact JSON object. write_settings adds the object to a writer
 * the caller owns, while settings_json runs it on a writer of its own and returns the text.
 */
#include "app/json/settings_json.h"

namespace app {
// The keys are written in byte order by hand; the test checks the order.
void write_settings(json::Writer& out, const SettingsView& v) {
  out.begin_object();
  out.field("checkins", v.checkins);
  // An optional text: without a value the key stays, with null.
  out.key("cli").text(v.cli);
  out.field("count", v.count);
  out.field("evening", v.evening);
  out.field("focus_breaks", v.focus_breaks);
  out.field("habits", v.habits);
  out.field("login", v.login);
  out.field("menubar", v.menubar);
  out.field("notifications", v.notifications);
  out.field("nudge", v.nudge);
  out.field("quick", v.quick);
  out.field("review", v.review);
  out.field("shortcut", v.shortcut);
  out.key("shortcut_error").text(v.shortcut_error);
  out.field("sound", v.sound);
  // A shorter key sorts before a longer one it begins, so "sound" comes before "sounds", as
  // "shortcut" does before "shortcut_error". Keys inside the nested objects are sorted on their
  // own.
  out.key("sounds").begin_object();
  out.field("nudge", v.sound_nudge);
  out.field("reminder", v.sound_reminder);
  out.end_object();
  out.key("times").begin_object();
  out.field("evening_at", v.evening_at);
  out.field("nudge_at", v.nudge_at);
  out.field("quiet_from", v.quiet_from);
  out.field("quiet_to", v.quiet_to);
  out.end_object();
  out.field("tracking", v.tracking);
  out.key("updates");
  if (v.updates)
    out.boolean(*v.updates);
  else
    out.null();
  out.field("version", v.version);
  out.end_object();
}

std::string settings_json(const SettingsView& view) {
  json::Writer out;
  write_settings(out, view);
  return out.take();
}

}  // namespace app
