/*
 * Calls only stamp the time; one repeating timer compares that stamp with the clock.
 */
#include "app/desktop/at_rest.h"

#include <malloc.h>

namespace app::desktop {

namespace {
constexpr guint kRestSeconds = 10;
}  // namespace

AtRest::~AtRest() {
  if (timer_) g_source_remove(timer_);
}

void AtRest::called() {
  last_ = g_get_monotonic_time();
  if (!timer_) timer_ = g_timeout_add_seconds(kRestSeconds, &AtRest::look, this);
}

gboolean AtRest::look(gpointer data) {
  auto* self = static_cast<AtRest*>(data);
  // With calls at 0 s and 1 s, the look at 10 s finds 9 s and goes on; the one at 20 s trims.
  if (g_get_monotonic_time() - self->last_ < gint64(kRestSeconds) * G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
  self->timer_ = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace app::desktop
