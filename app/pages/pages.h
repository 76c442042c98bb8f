// The app's pages as the program carries them: the files of the page
// folder packed at build time, served by path with their content type and,
// for a page, the content-security policy; which of the shell's own window
// operations each window's page may call; and the app's identity. All of
// it is constant for the life of the process; any thread may call.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/pages/assets.h"

namespace pages {

// One answer to a request for a page file. A path that is not a key of the
// table is 404 with an empty body, no type and no policy; nothing outside
// the table is ever read.
struct Response {
  int status = 404;
  std::string_view type;    // "text/html; charset=utf-8", ...
  std::string_view policy;  // the content-security policy, pages only
  std::string body;
};

// `path` is the key exactly: a leading slash, case as written, no query.
Response serve(std::string_view path);

// The packed files and the scripts' hashes.
std::span<const Asset> assets();
std::span<const std::string_view> script_hashes();

// The policy every page is served with: the fixed text with the script
// hashes added to script-src (no page has inline scripts of its own).
std::string_view policy();

// The shell's own window operations a page may ask for, by window label
// ("main", "popover", "settings"). The app's commands are not among them:
// every window may call every command. Unknown windows and operations are
// refused.
inline constexpr std::string_view kWindowOps[] = {"listen", "unlisten", "start_dragging", "toggle_maximize",
                                                  "close", "set_title"};
bool granted(std::string_view window, std::string_view op);

struct Identity {
  std::string_view product;    // "Corvane"
  std::string_view version;    // the project's version, "1.0.1"
  std::string_view package;    // "corvane-app"
  std::string_view bundle_id;  // a build setting
  std::string_view icon;       // "icons/icon.png", beside the build settings
};
const Identity& identity();

// A page of the app: its window's label and the key it is served under.
struct Page {
  std::string_view window;
  std::string_view key;
};
inline constexpr Page kPages[] = {{"main", "/index.html"}, {"popover", "/popover.html"}, {"settings", "/settings.html"}};

}  // namespace pages
