#include "shim/browse.h"

#include <glib.h>

#include "shim/cv.h"
#include "shim/log.h"
#include "shim/programs.h"

namespace shim {

bool browsable(std::string_view url) {
  if (url.empty() || url.find('\0') != std::string_view::npos) return false;
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  const bool ok = web && host && host[0] != '\0';
  g_uri_unref(uri);
  return ok;
}

}  // namespace shim

extern "C" bool cv_browse(const char* url) {
  if (!url || !shim::browsable(url)) return false;
  // Started on the calling thread: the opener is a separate program, so no
  // main-thread state is involved.
  if (auto failed = shim::open_link(url)) {
    shim::log("browse", *failed);
    return false;
  }
  return true;
}
