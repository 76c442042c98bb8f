// A fixed page for picture tests, served in place of the main page when
// the driven program runs with CORVANE_TEST_PAGES=1: plain shapes and one
// line of text in a pinned font, so its picture changes only when the way
// windows show pages changes, not when the app's pages do.
#pragma once

#include <string_view>

#include "app/pages/pages.h"

namespace desktop_testing {

pages::Response serve_test_pages(std::string_view path);

}  // namespace desktop_testing
