#include "app/desktop/caret_rest.h"

#include <utility>

namespace app::desktop {

CaretRest::CaretRest(GtkSettings* settings, std::function<void()> show_caret)
    : settings_(GTK_SETTINGS(g_object_ref(settings))), show_caret_(std::move(show_caret)) {
  gboolean blink = TRUE;
  g_object_get(settings_, "gtk-cursor-blink", &blink, nullptr);
  blinks_ = blink;
  if (!blinks_) {
    // Still from the start, and for good.
    g_object_set(settings_, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kStillBlinkMs, nullptr);
    resting_ = true;
    return;
  }
  stirred();
}

CaretRest::~CaretRest() {
  if (timer_) g_source_remove(timer_);
  if (resting_) {
    gtk_settings_reset_property(settings_, "gtk-cursor-blink-time");
    if (!blinks_) gtk_settings_reset_property(settings_, "gtk-cursor-blink");
  }
  g_object_unref(settings_);
}

void CaretRest::watch(GtkWidget* widget) { g_signal_connect(widget, "event", G_CALLBACK(on_event), this); }

gboolean CaretRest::on_event(GtkWidget*, GdkEvent* event, gpointer self) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_FOCUS_CHANGE:
      static_cast<CaretRest*>(self)->stirred();
      break;
    default:
      break;
  }
  return FALSE;  // the event goes on as it would have
}

gint64 CaretRest::timeout_us() const {
  gint seconds = 10;
  g_object_get(settings_, "gtk-cursor-blink-timeout", &seconds, nullptr);
  return gint64(seconds > 0 ? seconds : 1) * G_USEC_PER_SEC;
}

// Input comes in bursts (a pointer moving sends a hundred a second): it is
// only noted, and the one timer looks at the last when it fires.
void CaretRest::stirred() {
  if (!blinks_) return;
  last_input_ = g_get_monotonic_time();
  if (resting_) {
    resting_ = false;
    // Back to the user's own rhythm, wherever it was set, and the blink
    // started over in it: a caret the engine began while resting keeps
    // the slow rhythm it began with.
    gtk_settings_reset_property(settings_, "gtk-cursor-blink-time");
    if (show_caret_) show_caret_();
  }
  if (!timer_) wait(timeout_us());
}

void CaretRest::wait(gint64 us) {
  timer_ = g_timeout_add(guint(us / 1000 + 1), on_timeout, this);
}

gboolean CaretRest::on_timeout(gpointer self) {
  auto* rest = static_cast<CaretRest*>(self);
  rest->timer_ = 0;
  const gint64 left = rest->last_input_ + rest->timeout_us() - g_get_monotonic_time();
  if (left > 0) rest->wait(left);
  else rest->rest();
  return G_SOURCE_REMOVE;
}

// Only a window with the keyboard shows a blinking caret. Resting is not
// free (every page restyles for the changed setting), so an app in the
// tray or behind other windows leaves the rhythm alone; the focus coming
// back counts as input and starts the wait over.
bool CaretRest::any_window_active() {
  GList* all = gtk_window_list_toplevels();
  bool active = false;
  for (GList* w = all; w && !active; w = w->next) active = gtk_window_is_active(GTK_WINDOW(w->data));
  g_list_free(all);
  return active;
}

void CaretRest::rest() {
  if (!any_window_active()) return;
  resting_ = true;
  if (show_caret_) show_caret_();
  g_object_set(settings_, "gtk-cursor-blink-time", kStillBlinkMs, nullptr);
}

}  // namespace app::desktop
