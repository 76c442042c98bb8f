/*
 * Tests the HTML made from a page. Small pages are compared with the exact output of render, which
 * fixes the form of checkboxes, label spans, links and escaped raw HTML. For pages that try to
 * bring in markup of their own, check_html scans the output tag by tag against the table in
 * allowed(). The last test checks that read, which parses once, agrees with separate calls of scan
 * and render.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/md/md.h"

namespace md {
namespace {

// The data-text and aria-label values hold the task's plain text, so "**milk**" loses its
// asterisks there while the visible part keeps its strong element.
TEST(MdRender, TaskCheckboxCarriesIndexAndText) {
  EXPECT_EQ(render("- [x] Buy **milk**"),
            "<ul>\n<li><input type=\"checkbox\" class=\"task\" data-index=\"0\" "
            "data-text=\"Buy milk\" aria-label=\"Buy milk\" checked>Buy "
            "<strong>milk</strong></li>\n</ul>\n");
  // The task's text covers the first paragraph only and drops raw tags, so neither "<b>" nor
  // "more" may appear in it. "1<2" is no tag and stays, escaped. The closing quote in the expected
  // string proves that nothing follows.
  const std::string html = render("- [ ] a\n- [ ] Say \"hi\" 1<2 <b>\n\n  more\n");
  EXPECT_NE(html.find("data-index=\"1\" data-text=\"Say &quot;hi&quot; 1&lt;2\" "
                      "aria-label=\"Say &quot;hi&quot; 1&lt;2\">"),
            std::string::npos)
      << html;
  EXPECT_NE(render("> - [X] quoted").find("data-index=\"0\" data-text=\"quoted\""),
            std::string::npos);
  // An item with no text has no paragraph to hold the checkbox, so finish_html puts it straight
  // into the item as a block; hence the line break after "<li>".
  EXPECT_NE(render("- [ ] ").find("<li>\n<input type=\"checkbox\" class=\"task\" data-index=\"0\""),
            std::string::npos)
      << render("- [ ] ");
}

// The index counts markers over the whole page and does not restart with a list: a is 0, b is 1
// and c is 2, although c is numbered 3. In a loose list the checkbox goes inside the item's
// paragraph.
TEST(MdRender, CheckboxesOfLooseAndNumberedListsCountAcrossThePage) {
  EXPECT_EQ(render("- [ ] a\n\n- [x] b\n\ntext\n\n3. [ ] c\n"),
            "<ul>\n<li>\n<p><input type=\"checkbox\" class=\"task\" data-index=\"0\" "
            "data-text=\"a\" aria-label=\"a\">a</p>\n</li>\n<li>\n<p><input type=\"checkbox\" "
            "class=\"task\" data-index=\"1\" data-text=\"b\" aria-label=\"b\" checked>b</p>\n"
            "</li>\n</ul>\n<p>text</p>\n<ol start=\"3\">\n<li><input type=\"checkbox\" "
            "class=\"task\" data-index=\"2\" data-text=\"c\" aria-label=\"c\">c</li>\n</ol>\n");
  // Raw tags are left out of the plain text but what stands between them is kept, giving "Plan
  // #Work x", while the visible part shows the tags escaped. The label becomes a span only in the
  // visible part.
  EXPECT_EQ(render("- [ ] Plan #Work <b>x</b>"),
            "<ul>\n<li><input type=\"checkbox\" class=\"task\" data-index=\"0\" "
            "data-text=\"Plan #Work x\" aria-label=\"Plan #Work x\">Plan "
            "<span class=\"label\" data-label=\"Work\">#Work</span> &lt;b&gt;x&lt;/b&gt;</li>\n"
            "</ul>\n");
}

TEST(MdRender, LabelsBecomeSpansOnlyInPlainText) {
  EXPECT_EQ(render("Plan #Work"),
            "<p>Plan <span class=\"label\" data-label=\"Work\">#Work</span></p>\n");
  // Label positions are page offsets, so decoded pieces before a label must not shift the cut.
  // Here "#x" is at byte 8 in the exact piece that starts at byte 7: one space is written first,
  // then the span.
  EXPECT_EQ(render("a &amp; #x, \\* #y"),
            "<p>a &amp; <span class=\"label\" data-label=\"x\">#x</span>, * "
            "<span class=\"label\" data-label=\"y\">#y</span></p>\n");
  // The text in front of a label must survive the cut, also in a table cell, where the span has to
  // be an inline node.
  EXPECT_NE(render("| #a | b |\n|---|---|\n| x #c |  |\n")
                .find("<td>x <span class=\"label\" data-label=\"c\">#c</span></td>"),
            std::string::npos);
  // Code, headings, link text and HTML blocks give no labels, and neither does a "#" inside a word
  // or an address.
  for (const char* page : {"`#code`", "# #head", "[#link](http://x)", "```\n#block\n```",
                           "<div>\n#html\n</div>", "email#tag", "see http://x.org/#frag"}) {
    EXPECT_EQ(render(page).find("class=\"label\""), std::string::npos) << page;
  }
}

TEST(MdRender, LinksAndImagesLimitedToSafeAddresses) {
  struct Case {
    std::string page, html;
  };
  // A link that fails safe_link is replaced by its content, which keeps its own markup. An image
  // becomes a link to its address without the image's title, or just its alt text if the address
  // is refused. Inside a link an image is always reduced to its alt text, even when the outer link
  // is dropped too, as with "/local".
  const std::vector<Case> cases = {
      {"[x](ftp://a.b)", "<p>x</p>\n"},
      {"[x](javascript:alert(1))", "<p>x</p>\n"},
      {"[x](MAILTO:a@b.c)", "<p><a href=\"MAILTO:a@b.c\">x</a></p>\n"},
      {"[x](obsidian://open?v=1)", "<p><a href=\"obsidian://open?v=1\">x</a></p>\n"},
      {"<a@b.c>", "<p><a href=\"mailto:a@b.c\">a@b.c</a></p>\n"},
      {"![alt](https://p.png \"t\")", "<p><a href=\"https://p.png\">alt</a></p>\n"},
      {"![alt](data:image/png;base64,x)", "<p>alt</p>\n"},
      {"[![alt](https://p.png)](https://x.y)", "<p><a href=\"https://x.y\">alt</a></p>\n"},
      {"[![alt](https://p.png)](/local)", "<p>alt</p>\n"},
      {"[x](http://a \"t\")", "<p><a href=\"http://a\" title=\"t\">x</a></p>\n"},
      {"[a][r]\n\n[r]: javascript:x", "<p>a</p>\n"},
      {"<ftp://x.y>", "<p>ftp://x.y</p>\n"},
      {"[#a](javascript:x) *b*", "<p>#a <em>b</em></p>\n"},
      {"![#a *b*](http://p)", "<p><a href=\"http://p\">#a <em>b</em></a></p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.page), c.html) << c.page;
}

TEST(MdRender, RawHtmlIsShownAsText) {
  // An HTML block is shown without a paragraph around it, whereas inline tags stay in the
  // paragraph they were written in.
  EXPECT_EQ(render("<script>"), "&lt;script&gt;\n");
  EXPECT_EQ(render("a <b>bold</b>"), "<p>a &lt;b&gt;bold&lt;/b&gt;</p>\n");
  EXPECT_EQ(render("<div>\n<b>x</b>\n</div>"),
            "&lt;div&gt;\n&lt;b&gt;x&lt;/b&gt;\n&lt;/div&gt;\n");
  EXPECT_EQ(render(""), "");
}

TEST(MdRender, SafeLinkAndEscape) {
  // Leading blanks and letter case are ignored, but the scheme must be complete: "http:/x" with
  // one slash, a bare "https" and a relative path are all refused.
  for (const char* ok : {"http://x", "HTTPS://x", "  mailto:a@b", "obsidian://v", "\thttp://"}) {
    EXPECT_TRUE(safe_link(ok)) << ok;
  }
  for (const char* bad : {"", "javascript:x", "http:/x", "ftp://x", "/local", "https", "data:x"}) {
    EXPECT_FALSE(safe_link(bad)) << bad;
  }
  // The apostrophe is left as it is, so escaped values may be put only into attributes with double
  // quotes.
  EXPECT_EQ(escape("a&b\"c'<d>"), "a&amp;b&quot;c'&lt;d&gt;");
}

// ---------------------------------------------------------------------------
// Hostile pages: the output may hold only the elements and attributes the
// renderer makes itself.

const std::map<std::string, std::set<std::string>>& allowed() {
  // Maps each permitted element to its permitted attributes; an empty set allows none. There is no
  // "img", because the renderer turns images into links or text.
  static const std::map<std::string, std::set<std::string>> tags = {
      {"p", {}},         {"ul", {}},       {"ol", {"start"}}, {"li", {}},
      {"em", {}},        {"strong", {}},   {"del", {}},       {"code", {"class"}},
      {"pre", {}},       {"blockquote", {}}, {"h1", {}},      {"h2", {}},
      {"h3", {}},        {"h4", {}},       {"h5", {}},        {"h6", {}},
      {"hr", {}},        {"br", {}},       {"table", {}},     {"thead", {}},
      {"tbody", {}},     {"tr", {}},       {"th", {"align"}}, {"td", {"align"}},
      {"a", {"href", "title"}},
      {"input", {"type", "class", "data-index", "data-text", "aria-label", "checked"}},
      {"span", {"class", "data-label"}},
  };
  return tags;
}

// Empty when the HTML is made only of allowed elements and attributes, with
// safe link addresses; otherwise what is wrong.
std::string check_html(const std::string& html) {
  std::size_t i = 0;
  // A "<" from the page's text must have been escaped, so each one found here has to open or close
  // a known element. For a comment such as "<!--" the name stays empty, which is not in the table
  // either.
  while ((i = html.find('<', i)) != std::string::npos) {
    std::size_t k = i + 1;
    if (k < html.size() && html[k] == '/') ++k;
    std::string name;
    while (k < html.size() && std::isalnum(static_cast<unsigned char>(html[k]))) name += html[k++];
    auto tag = allowed().find(name);
    if (tag == allowed().end()) return "element <" + name + "> at " + std::to_string(i);
    while (k < html.size() && html[k] != '>') {
      // Also steps over the slash of a self-closing tag such as "<br />".
      if (html[k] == ' ' || html[k] == '/') {
        ++k;
        continue;
      }
      std::string attr;
      while (k < html.size() && html[k] != '=' && html[k] != ' ' && html[k] != '>') attr += html[k++];
      if (!tag->second.count(attr)) return "attribute " + attr + " on <" + name + ">";
      // An attribute without "=", such as checked, has no value to test, and the loop goes on with
      // the next one.
      if (k < html.size() && html[k] == '=') {
        if (html[k + 1] != '"') return "unquoted attribute " + attr;
        const std::size_t end = html.find('"', k + 2);
        const std::string value = html.substr(k + 2, end - k - 2);
        // Angle brackets in a value mean that it was written without escaping.
        if (value.find_first_of("<>") != std::string::npos) return "markup in " + attr;
        // The value is tested as it stands in the HTML, with entities not decoded.
        if (attr == "href" && !safe_link(value)) return "href " + value;
        // rfind with position 0 tests for a prefix only, so "language-" further along in the value
        // does not count.
        if (name == "code" && value.rfind("language-", 0) != 0) return "class " + value;
        if (name == "span" && attr == "class" && value != "label") return "class " + value;
        if (name == "input" && attr == "class" && value != "task") return "class " + value;
        if (name == "input" && attr == "type" && value != "checkbox") return "type " + value;
        // Goes on after the closing quote. A quote that ended its value too early would leave the
        // rest to be read as attributes, and an "onclick" there is not in the table.
        k = end + 1;
      }
    }
    i = k;
  }
  return {};
}

TEST(MdRender, HostilePagesAddNoElementAttributeOrScript) {
  // The pages try raw tags in many places, script addresses in links, images and definitions, and
  // quotes meant to end an attribute early in titles, task texts, labels and fence info. Entities
  // such as "&lt;" are decoded by the parser, so the renderer has to escape them again.
  const std::vector<std::string> pages = {
      "<script>alert(1)</script>",
      "x <script>alert(1)</script>",
      "<img src=x onerror=alert(1)>",
      "<iframe src=\"https://x\"></iframe>",
      "<div id=\"app\" onclick=\"x()\">y</div>",
      "a <span id=x>b</span> <style>*{}</style>",
      "[x](javascript:alert(1))",
      "[x](JaVaScRiPt:alert(1))",
      "[x]( javascript:alert(1))",
      "[x](java\nscript:alert(1))",
      "![x](javascript:alert(1))",
      "![x](vbscript:msgbox)",
      "[x](http://a\" onclick=\"y)",
      "[x](<http://a\" onclick=\"y>)",
      "[x](http://a 'onclick=\"y\"')",
      "<https://a.b/\"onclick=x>",
      "<javascript:alert(1)>",
      "[r]: javascript:alert(1)\n[r]",
      "[r]: http://ok \"\\\"><script>\"\n[r]",
      "- [ ] \"><script>x</script>",
      "- [ ] a\" onmouseover=\"x",
      "- [x] <img src=x onerror=y>",
      "#tag\"><b> #x\"y",
      "```\"><script>\ncode\n```",
      "``` \" onload=x\ncode\n```",
      "| <b>x</b> | <i>y</i> |\n|---|---|\n| <script> | z |\n",
      "<!-- x --><style>body{}</style>",
      "<?php echo 1; ?>",
      "<![CDATA[<script>]]>",
      std::string("\0<script>", 9),
      "&lt;script&gt; &#60;script&#62;",
      "<a href=\"javascript:x\">y</a>",
      "[a](http://x)<script>",
      "*<script>*",
      "> <svg onload=x>",
      "1. <object data=x>",
      "~~<embed src=x>~~",
      "[<img src=x onerror=y>](http://x)",
      "![<script>](http://p.png)",
  };
  for (const std::string& page : pages) {
    const std::string html = render(page);
    // An empty result means that nothing outside the table was found; it does not tell whether the
    // page's own text was kept.
    EXPECT_EQ(check_html(html), "") << page << "\n=> " << html;
  }
}

// One parse must give exactly what the separate reading and rendering give,
// including after the renderer has rewritten the tree.
TEST(MdRender, ReadGivesTheScanAndTheHtmlOfOneParse) {
  // The empty page takes the early return in read. The others mix tasks and labels with links,
  // images and raw HTML, so the tree is changed in several ways; "[ ] #t" in a table cell is not a
  // list item and no task. The last length, 19, counts the NUL.
  const std::vector<std::string> pages = {
      "",
      "plain text",
      "# Day #not\n\n- [ ] one #work **bold** `code`\n  - [x] two #Work #work\n- plain\n",
      "- [ ] a <b>x</b> [l](javascript:y) ![i](http://p.png) #home\n\n1. [X] b\n\n  c\n",
      "> - [ ] quoted #q\n\n| a | b |\n|---|---|\n| [ ] #t | <i>y</i> |\n",
      "- [ ] \"quote\" & <amp>\n- [ ]\n- [x]   \n```\n- [ ] not #code\n```\n",
      std::string("- [ ] nul\0 byte #x\n", 19),
  };
  for (const std::string& page : pages) {
    const Page got = read(page);
    const Scan want = scan(page);
    // read finishes the scan before finish_html edits the tree and frees nodes, so the task texts
    // must be complete copies by then.
    EXPECT_EQ(got.scan.tasks, want.tasks) << page;
    EXPECT_EQ(got.scan.lists, want.lists) << page;
    EXPECT_EQ(got.scan.spots, want.spots) << page;
    // render and read obtain their task texts and label spots by different calls on the Reader, so
    // equal HTML is not a matter of course.
    EXPECT_EQ(got.html, render(page)) << page;
  }
}

}  // namespace
}  // namespace md
