// The app's own scheme: every page, script, style and picture of the
// windows comes from "corvane-ui://app/<key>", answered from memory by a
// serving function (the packed page folder in the program, a table of
// test pages in tests). "corvane" stays the deep-link scheme that other
// programs open.
//
// The scheme is registered secure, so pages count as a secure context;
// pages get their content-security policy as a response header, which the
// web view enforces as it would a site's.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/pages/pages.h"

namespace app::desktop {

inline constexpr const char* kScheme = "corvane-ui";
inline constexpr const char* kHost = "app";

using Serve = pages::Response (*)(std::string_view path);

// "corvane-ui://app" followed by `key` ("/index.html").
std::string page_url(std::string_view key);

// True when `uri` is an address of the app's own pages: the scheme and the
// host exactly (an address of the scheme under another host is refused).
bool own_page(std::string_view uri);

// Serves the scheme in `context` with `serve`; main thread, before the
// first view loads. A path outside the table is answered 404, empty.
void register_scheme(WebKitWebContext* context, Serve serve);

}  // namespace app::desktop
