/*
 * Answers two fixed paths, a page and its stylesheet, from text held in the program, and hands
 * every other path to pages::serve. Both fixed answers are built by make, and the page links its
 * style by a relative name that resolves to /picture.css.
 */
#include "app/desktop/testing/test_pages.h"

namespace desktop_testing {

namespace {

// The last paragraph shows whether the policy is enforced: if inline styles applied, it would be
// red instead of the stylesheet's #606060.
constexpr std::string_view kPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Picture</title><link rel="stylesheet" href="picture.css"></head>
<body>
<header class="band"><h1>Corvane</h1></header>
<main>
<p class="line">Buy milk before noon</p>
<div class="box one"></div><div class="box two"></div>
<p class="inline" style="color: red">An inline style stays without effect</p>
</main>
</body>
</html>
)";

constexpr std::string_view kStyle = R"(
html, body { margin: 0; background: #fbf7ee; font-family: "DejaVu Sans", sans-serif; }
.band { background: #2f6b4f; color: #ffffff; height: 120px; padding: 0 32px; }
.band h1 { margin: 0; font-size: 40px; line-height: 120px; font-weight: bold; }
main { padding: 24px 32px; }
.line { font-size: 24px; color: #202020; margin: 0 0 24px; }
.box { width: 200px; height: 120px; display: inline-block; margin-right: 24px; }
.one { background: #e0a33a; }
.two { background: #4a7fc1; border-radius: 24px; }
.inline { font-size: 18px; color: #606060; }
)";

pages::Response make(std::string_view type, std::string_view body, bool page) {
  pages::Response r;
  r.status = 200;
  r.type = type;
  r.body = std::string(body);
  // Only the page carries a policy; the stylesheet's stays as Response sets it.
  if (page) r.policy = pages::policy();
  return r;
}

}  // namespace

pages::Response serve_test_pages(std::string_view path) {
  if (path == "/index.html") return make("text/html; charset=utf-8", kPage, true);
  if (path == "/picture.css") return make("text/css; charset=utf-8", kStyle, false);
  return pages::serve(path);
}

}  // namespace desktop_testing
