// The text caret of the app's web views, at rest once nobody used the app
// for a while, as GTK's own text fields rest theirs: after
// gtk-cursor-blink-timeout seconds without input (10 unless the user's
// settings say otherwise) the caret stops blinking and stays shown, and
// the next input makes it blink again.
//
// The web engine takes its caret's rhythm from GTK's gtk-cursor-blink-time
// and knows nothing of the timeout, so a field with the keyboard in it
// blinks for as long as the window shows; each blink costs the page a
// frame and wakes the app's and the page's threads about a hundred times
// a second. Resting, the rhythm is set to the longest GTK allows: one blink
// in about twelve days. The caret is shown (its blink started over) before
// the rhythm is slowed, so it rests shown. A user who turned blinking off
// gets the same still caret at once: the engine, told not to blink,
// instead draws the caret at every display frame.
//
// Main thread only; one per app.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace app::desktop {

class CaretRest {
 public:
  // `show_caret` starts the carets' blink over, shown, in every page (it
  // runs before the rhythm is slowed, and after it is back). Reads the
  // user's settings from `settings`, which it changes only while resting.
  CaretRest(GtkSettings* settings, std::function<void()> show_caret);
  ~CaretRest();
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

  // Input to `widget` (keys, pointer, scrolling, focus) makes the carets
  // blink again and the timeout start over.
  void watch(GtkWidget* widget);
  // Input happened.
  void stirred();
  bool resting() const { return resting_; }

  // The slowest blink GTK allows, in milliseconds.
  static constexpr int kStillBlinkMs = G_MAXINT;

 private:
  static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_timeout(gpointer self);
  // The user's timeout, in microseconds.
  gint64 timeout_us() const;
  void wait(gint64 us);
  static bool any_window_active();
  void rest();

  GtkSettings* settings_;
  std::function<void()> show_caret_;
  bool blinks_ = true;  // the user's gtk-cursor-blink
  bool resting_ = false;
  gint64 last_input_ = 0;  // monotonic, in microseconds
  guint timer_ = 0;
};

}  // namespace app::desktop
