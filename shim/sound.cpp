// cv_play_sound over libcanberra: the theme's message sound for "default",
// else a file of the app's sound folder named by a plain name.
#include <canberra.h>

#include <mutex>
#include <string>

#include "shim/cv.h"
#include "shim/notify.h"
#include "shim/reminders.h"

namespace {

std::mutex g_mutex;

// One context for the process; a missing sound device leaves it null or
// failing, which only means silence.
ca_context* context() {
  static ca_context* c = [] {
    ca_context* made = nullptr;
    if (ca_context_create(&made) != CA_SUCCESS) return static_cast<ca_context*>(nullptr);
    ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Corvane", nullptr);
    return made;
  }();
  return c;
}

}  // namespace

extern "C" void cv_play_sound(const char* name) {
  if (!name) return;
  const std::string sound(name);
  std::string file;
  if (sound != "default") {
    // Names arrive in synced settings: only a plain name of an existing
    // file of the sound folder plays.
    if (!shim::reminders::plain_sound_name(sound)) return;
    file = shim::notify::notification_sound(sound);
    if (file == "default" || file == "none") return;
  }
  std::lock_guard lock(g_mutex);
  ca_context* c = context();
  if (!c) return;
  if (file.empty()) {
    ca_context_play(c, 0, CA_PROP_EVENT_ID, "message-new-instant", nullptr);
  } else {
    ca_context_play(c, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), nullptr);
  }
}
