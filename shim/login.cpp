/*
 * Backs the C calls for the login item. Status, switching and settings go to shim::autostart,
 * while the question of how this process began is answered from its own command line.
 */
#include "shim/login.h"

#include <fstream>
#include <iterator>

#include "shim/autostart.h"
#include "shim/cv.h"
#include "shim/log.h"

namespace shim::login {

// The size check comes first, so an empty or one-element list never reaches argv[1].
bool started_at_login(const std::vector<std::string>& argv) { return argv.size() >= 2 && argv[1] == kFlag; }

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::size_t start = 0;
  // Each argument ends in a NUL: "a\0b\0" gives "a" from 0, "b" from 2, then start is 4 and the
  // loop ends without an extra empty argument. An unreadable file gives an empty list.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

}  // namespace shim::login

extern "C" {

int32_t cv_login_status(void) { return shim::autostart::login_status(); }

bool cv_login_set(bool on) {
  if (shim::autostart::login_set(on)) return true;
  const auto folder = shim::autostart::folder();
  shim::log("login item", folder ? "the autostart entry " + shim::autostart::entry(*folder).string() +
                                       (on ? " could not be written" : " could not be removed")
                                 : std::string("there is no home folder to keep the autostart entry in"));
  return false;
}

bool cv_launched_at_login(void) {
  // Read once: the answer is about how this process began.
  static const bool at_login = shim::login::started_at_login(shim::login::own_arguments());
  return at_login;
}

void cv_open_login_settings(void) { shim::autostart::open_login_settings(); }

}
