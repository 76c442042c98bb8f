/*
 * Boils the URLs the app was opened with down to one request for the page, and builds an
 * application id per group; nothing here keeps state between calls.
 */
#include "app/desktop/links.h"

#include <glib.h>

namespace app::desktop {

namespace {

struct Parsed {
  bool ours = false;
  bool today = false;
};

Parsed parse(const std::string& url) {
  gchar* scheme = nullptr;
  gchar* host = nullptr;
  Parsed p;
  if (g_uri_split(url.c_str(), G_URI_FLAGS_NONE, &scheme, nullptr, &host, nullptr, nullptr, nullptr, nullptr,
                  nullptr)) {
    p.ours = scheme && g_ascii_strcasecmp(scheme, "corvane") == 0;
    p.today = p.ours && host && std::string_view(host) == "today";
  }
  g_free(scheme);
  g_free(host);
  return p;
}

}  // namespace

std::string link_action(const std::vector<std::string>& urls) {
  bool any = false;
  for (const std::string& url : urls) {
    Parsed p = parse(url);
    if (p.today) return "today";
    any = any || p.ours;
  }
  return any ? "new-today" : "";
}

std::string application_id(std::string_view bundle, std::string_view group) {
  std::string element;
  for (char c : group) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    element += fits ? c : '_';
  }
  // An id element must not start with a digit or be empty: group "7-x" has become "7_x" and ends
  // as "_7_x".
  if (element.empty() || (element[0] >= '0' && element[0] <= '9')) element.insert(element.begin(), '_');
  const auto dot = bundle.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? bundle : bundle.substr(dot + 1);
  if (last == element) return std::string(bundle);
  return std::string(bundle) + "." + element;
}

}  // namespace app::desktop
