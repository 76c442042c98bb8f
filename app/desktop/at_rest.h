// The app's own heap handed back to the system once the pages rest. The
// store leaves what it frees with the allocator while it works (handing it
// back after every statement cost more than the statements did); over a
// day of use that is tens of megabytes nobody needs. Ten to twenty seconds
// after the pages' last call, whatever stands free goes back. While calls come, one
// timer looks every ten seconds; at rest nothing wakes.
#pragma once

#include <glib.h>

namespace app::desktop {

class AtRest {
 public:
  AtRest() = default;
  ~AtRest();
  AtRest(const AtRest&) = delete;
  AtRest& operator=(const AtRest&) = delete;

  // Main thread: a page called.
  void called();

 private:
  static gboolean look(gpointer self);

  gint64 last_ = 0;  // monotonic microseconds of the last call
  guint timer_ = 0;
};

}  // namespace app::desktop
