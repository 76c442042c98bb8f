#include "core/rules/links.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using links::Link;

std::vector<std::string> urls(const std::vector<Link>& found) {
  std::vector<std::string> out;
  for (const Link& l : found) out.push_back(l.url);
  return out;
}

struct FindCase {
  const char* label;
  std::string text;
  std::vector<std::string> want;
};

TEST(Find, CutsWordsAndTrimsTheirEnds) {
  const std::vector<FindCase> cases = {
      {"parentheses then full stop", "Notes (https://example.com/a).", {"https://example.com/a"}},
      {"address inside another address's query", "x http://a.com/?u=https://b.com/c", {"https://b.com/c"}},
      {"balanced parenthesis in the path stays", "https://en.wikipedia.org/wiki/Foo_(a)", {"https://en.wikipedia.org/wiki/Foo_(a)"}},
      {"written twice gives one link", "https://a.com/x and again https://a.com/x", {"https://a.com/x"}},
      {"prefix glued to the word", "see:https://example.com/doc", {"https://example.com/doc"}},
      {"order of appearance", "https://b.com then http://a.com", {"https://b.com", "http://a.com"}},
      {"angle brackets", "<https://a.com/x>", {"https://a.com/x"}},
      {"double quotes", "\"https://a.com/x\"", {"https://a.com/x"}},
      {"single quotes and backticks", "'https://a.com/x' `https://b.com/y`", {"https://a.com/x", "https://b.com/y"}},
      {"pipes of a table", "|https://a.com|https://b.com|", {"https://a.com", "https://b.com"}},
      {"no-break space ends a word", "https://a.com/x\u00A0next", {"https://a.com/x"}},
      {"ideographic space ends a word", "https://a.com/x\u3000https://b.com", {"https://a.com/x", "https://b.com"}},
      {"trailing punctuation run", "https://a.com/x?!.,;:]*_", {"https://a.com/x"}},
      {"non-ASCII final character stops trimming", "https://a.com/za\u017C\u00F3\u0142\u0107.", {"https://a.com/za\u017C\u00F3\u0142\u0107"}},
      {"capitals kept", "HTTPS://WWW.EXAMPLE.COM/X", {"HTTPS://WWW.EXAMPLE.COM/X"}},
      {"other schemes", "ftp://a.com javascript:alert(1) data:text/html,x mailto:a@b.com", {}},
      {"bare machine name", "http://intranet/wiki", {}},
      {"scheme only", "https:// https://.", {}},
      {"invalid UTF-8 in one word", "https://a.com/\xFF next https://b.com", {"https://b.com"}},
      {"control character inside", std::string("https://a.com/\x01x https://b.com"), {"https://b.com"}},
      {"empty text", "", {}},
  };
  for (const FindCase& c : cases) EXPECT_EQ(urls(links::find(c.text)), c.want) << c.label;
}

// Quotation marks and brackets of English, Polish, German (and the CJK
// forms) wrap a link; they never become part of it. An ellipsis or an
// ideographic full stop after it is sentence punctuation.
TEST(Find, QuotedLinksInEveryLanguage) {
  const std::vector<FindCase> cases = {
      {"English double quotes", "See \u201Chttps://example.org/a\u201D.", {"https://example.org/a"}},
      {"English single quotes", "\u2018https://example.org/b\u2019", {"https://example.org/b"}},
      {"Polish quotes", "\u201Ehttps://example.org\u201D", {"https://example.org"}},
      {"Polish quotes in a sentence", "Zobacz \u201Ehttps://example.com/a\u201D i \u201Ehttps://example.pl/b\u201D.",
       {"https://example.com/a", "https://example.pl/b"}},
      {"German quotes", "Siehe \u201Ehttps://example.de/c\u201C.", {"https://example.de/c"}},
      {"German guillemets", "\u00BBhttps://example.net/c\u00AB", {"https://example.net/c"}},
      {"Swiss guillemets", "\u00AB\u00A0https://example.ch/d\u00A0\u00BB", {"https://example.ch/d"}},
      {"single guillemets", "\u203Ahttps://example.net/e\u2039", {"https://example.net/e"}},
      {"quote glued to the front", "Link:\u201Ehttps://example.org/f\u201D", {"https://example.org/f"}},
      {"ellipsis", "https://example.org/g\u2026 and more", {"https://example.org/g"}},
      {"ellipsis after a quote", "\u201Ehttps://example.org/h\u201D\u2026", {"https://example.org/h"}},
      {"ideographic full stop", "https://example.jp/i\u3002", {"https://example.jp/i"}},
      {"full-width parentheses", "\uFF08https://example.jp/j\uFF09", {"https://example.jp/j"}},
      {"corner brackets", "\u300Chttps://example.jp/k\u300D", {"https://example.jp/k"}},
      {"full-width punctuation", "https://example.jp/l\uFF01\uFF0C", {"https://example.jp/l"}},
      {"non-ASCII path kept", "\u201Ehttps://example.pl/\u017C\u00F3\u0142w\u201D", {"https://example.pl/\u017C\u00F3\u0142w"}},
  };
  for (const FindCase& c : cases) EXPECT_EQ(urls(links::find(c.text)), c.want) << c.label;
}

TEST(Find, LongInputs) {
  // A long run of closing parentheses is trimmed without rescanning.
  std::string parens = "https://a.com/x" + std::string(200000, ')');
  EXPECT_EQ(urls(links::find(parens)), std::vector<std::string>{"https://a.com/x"});

  std::string path(2000 - std::string("https://a.com/").size(), 'p');
  EXPECT_EQ(links::find("https://a.com/" + path).size(), 1u);
  EXPECT_TRUE(links::find("https://a.com/" + path + "q").empty());

  std::string many;
  for (int i = 0; i < 2000; ++i) many += "https://a.com/" + std::to_string(i % 50) + " ";
  EXPECT_EQ(links::find(many).size(), 50u);
}

// Text without "://" holds no link, however near it comes to one: what
// find passes over unread, a walk of its words would not have found.
TEST(Find, TextWithoutTheSchemesSeparatorHoldsNoLink) {
  const char* const pieces[] = {"http", "https", "HTTPS", ":", "/", "//", ":/", " ", "a.com", "www.example.org",
                                "(", ")", "\u201E", "\u00A0", "\xFF", ".", "x", "\u3000", "@", "?q=1"};
  std::mt19937 rng(20261219);
  int without = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    if (text.find("://") != std::string::npos) continue;
    ++without;
    EXPECT_TRUE(links::find(text).empty()) << text;
  }
  EXPECT_GT(without, 10000);
  const std::vector<FindCase> cases = {
      {"colon and one slash", "https:/example.com/a", {}},
      {"no colon", "https//example.com/a", {}},
      {"a bare host", "www.example.com/a example.org", {}},
      {"a break inside the separator", "https:\u00A0//example.com", {}},
      {"the separator once makes the rest count", "https:/a.com https://b.com", {"https://b.com"}},
  };
  for (const FindCase& c : cases) EXPECT_EQ(urls(links::find(c.text)), c.want) << c.label;
}

struct DescribeCase {
  std::string address;
  std::optional<Link> want;
};

TEST(Describe, AcceptsOnlyHttpLinksWithAHost) {
  const std::vector<DescribeCase> cases = {
      {"https://example.com", Link{"https://example.com", "example.com", false}},
      {"http://www.example.com/x", Link{"http://www.example.com/x", "example.com", false}},
      {"HTTPS://WWW.Example.COM/Path", Link{"HTTPS://WWW.Example.COM/Path", "example.com", false}},
      {"https://user:pw@evil.com/", Link{"https://user:pw@evil.com/", "evil.com", false}},
      {"https://good.com@evil.com/", Link{"https://good.com@evil.com/", "evil.com", false}},
      {"https://a.com:8080/x", Link{"https://a.com:8080/x", "a.com", false}},
      {"https://m\u00FCnchen.de/", Link{"https://m\u00FCnchen.de/", "m\u00FCnchen.de", false}},
      {"https://a.com/\u00E9t\u00E9", Link{"https://a.com/\u00E9t\u00E9", "a.com", false}},
      {"https://a.com/with space", std::nullopt},
      {"https://a.com/with\ttab", std::nullopt},
      {"https://a.com/\u00A0", std::nullopt},
      {"https://a.com/\u2028", std::nullopt},
      {"https://a.com/\x7F", std::nullopt},
      {"https://a.com/\u0085", std::nullopt},
      {"https://a.com/\u0090", std::nullopt},
      {std::string("https://a.com/\0x", 16), std::nullopt},
      {"https://a.com/\xC3", std::nullopt},
      {"https://a.com/\xED\xA0\x80", std::nullopt},
      {"https://localhost/x", std::nullopt},
      {"https://a_b.com/", std::nullopt},
      {"https://[::1]/", std::nullopt},
      {"https://", std::nullopt},
      {"https:/a.com", std::nullopt},
      {"ftp://a.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"javascript://a.com/%0Aalert(1)", std::nullopt},
      {"data:text/html;base64,PGI+", std::nullopt},
      {" https://a.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const DescribeCase& c : cases) EXPECT_EQ(links::describe(c.address), c.want) << c.address;
}

TEST(Describe, LengthLimitIsInBytes) {
  std::string base = "https://a.com/";
  EXPECT_TRUE(links::describe(base + std::string(2000 - base.size(), 'x')));
  EXPECT_FALSE(links::describe(base + std::string(2001 - base.size(), 'x')));
  EXPECT_FALSE(links::describe(base + std::string(1 << 20, 'x')));
}

struct MeetingCase {
  const char* address;
  const char* name;
  bool meeting;
};

TEST(Describe, MeetingServices) {
  const std::vector<MeetingCase> cases = {
      {"https://meet.google.com/abc-defg-hij", "Google Meet", true},
      {"https://us02web.zoom.us/j/123", "Zoom", true},
      {"https://zoom.com/j/1", "Zoom", true},
      {"https://teams.microsoft.com/l/meetup-join/x", "Teams", true},
      {"https://teams.live.com/meet/x", "Teams", true},
      {"https://acme.webex.com/meet/x", "Webex", true},
      {"https://whereby.com/room", "Whereby", true},
      {"https://facetime.apple.com/join#v=1", "FaceTime", true},
      {"https://meet.jit.si/Room", "Jitsi", true},
      {"https://app.slack.com/huddle/T1/C1", "Slack", true},
      {"https://app.slack.com/client/T1", "Slack", false},
      {"https://discord.gg/abc", "Discord", true},
      {"https://discord.com/channels/1/2", "Discord", true},
      {"https://DISCORD.com/INVITE/x", "Discord", true},
      {"https://discord.com/blog", "Discord", false},
      {"https://global.gotomeeting.com/join/123", "GoTo Meeting", true},
      {"https://around.co/r/x", "Around", true},
      {"https://notzoom.us/j/1", "notzoom.us", false},
      {"https://zoom.us.evil.com/j/1", "zoom.us.evil.com", false},
      {"https://www.google.com/meet", "google.com", false},
  };
  for (const MeetingCase& c : cases) {
    std::optional<Link> link = links::describe(c.address);
    ASSERT_TRUE(link) << c.address;
    EXPECT_EQ(link->name, c.name) << c.address;
    EXPECT_EQ(link->meeting, c.meeting) << c.address;
    EXPECT_EQ(link->url, c.address);
  }
}

// Addresses that show one host and lead a browser to another are named by
// the host the browser goes to, so they never pass for a meeting.
TEST(Describe, SpoofSpellingsNameTheHostABrowserOpens) {
  const std::vector<MeetingCase> cases = {
      {"https://evil.example\\@meet.google.com/abc", "evil.example", false},
      {"HTTPS://EVIL.EXAMPLE\\@MEET.GOOGLE.COM/abc", "evil.example", false},
      {"https://evil.example\\meet.google.com/abc", "evil.example", false},
      {"https://evil.example\\\\@zoom.us/j/1", "evil.example", false},
      {"https://evil.example/\\@meet.google.com/abc", "evil.example", false},
      {"https://evil.example#@meet.google.com/abc", "evil.example", false},
      {"https://evil.example?@meet.google.com/abc", "evil.example", false},
      {"https://meet.google.com@evil.example/abc", "evil.example", false},
      {"https://meet.google.com:443@evil.example/abc", "evil.example", false},
      {"https://meet.google.com.evil.example/abc", "meet.google.com.evil.example", false},
      {"https://evilmeet.google.com/abc", "evilmeet.google.com", false},
      // The real host written with a backslash after it is still the service.
      {"https://meet.google.com\\@evil.example", "Google Meet", true},
      // A trailing dot is the fully written form of the same host.
      {"https://meet.google.com./abc-defg-hij", "Google Meet", true},
      {"https://us02web.zoom.us./j/1", "Zoom", true},
      {"https://www.example.com./x", "example.com", false},
  };
  for (const MeetingCase& c : cases) {
    std::optional<Link> link = links::describe(c.address);
    ASSERT_TRUE(link) << c.address;
    EXPECT_EQ(link->name, c.name) << c.address;
    EXPECT_EQ(link->meeting, c.meeting) << c.address;
  }
  // Found in text the same way.
  std::vector<Link> found = links::find("Join https://evil.example\\@meet.google.com/abc now");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (Link{"https://evil.example\\@meet.google.com/abc", "evil.example", false}));
  // Hosts that no name server would answer are no links.
  for (const char* address : {"https://www./", "https://-.-/x", "https://../x", "https://a-.com/",
                              "https://-a.com/", "https://.example.com/", "https://example..com/",
                              "https://example.com../", "https://./"})
    EXPECT_FALSE(links::describe(address)) << address;
}

TEST(Host, TakesTheLowerCaseHost) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://Example.COM:443/x", "example.com"},
      {"https://a@b.c@Host.org/p", "host.org"},
      {"https://a.com?x=/y", "a.com"},
      {"https://a.com#frag", "a.com"},
      {"custom://x.y/z", "x.y"},
      {"a.com/x", std::nullopt},
      {"https://host/x", std::nullopt},
      {"https://a.com\xFF/", std::nullopt},
      {"https://a..b/", std::nullopt},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(links::host(address), want) << address;
}

TEST(Normalise, TypedLinks) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  example.com/path  ", "https://example.com/path"},
      {"\u3000example.com\u3000", "https://example.com"},
      {"HTTP://A.com/X", "HTTP://A.com/X"},
      {"https://meet.google.com/x", "https://meet.google.com/x"},
      {"just words", std::nullopt},
      {"localhost:8080", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"javascript:alert('a.b')", std::nullopt},
      {"data:text/html,<b>x</b>", std::nullopt},
      {"ftp://a.com", std::nullopt},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"exa\xFFmple.com", std::nullopt},
      // An e-mail address is no web page, with or without "mailto:".
      {"ana@example.com", std::nullopt},
      {" ana@example.com ", std::nullopt},
      {"mailto:ana@example.com", std::nullopt},
      {"ana@example.com/x", std::nullopt},
      {"example.com/@ana", "https://example.com/@ana"},
      {"https://ana@example.com", "https://ana@example.com"},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(links::normalise(typed), want) << typed;
}

// A task's own link is kept whole, whatever it holds; the links of its
// text and note follow, each url once.
TEST(OfTask, OwnLinkWholeThenTextAndNote) {
  struct Case {
    const char* label;
    std::string own, text, note;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"quotation mark", R"(https://example.com/a"b)", "Read it", "", {R"(https://example.com/a"b)"}},
      {"apostrophe", "https://en.wikipedia.org/wiki/Ender's_Game", "Read it", "", {"https://en.wikipedia.org/wiki/Ender's_Game"}},
      {"bar and backtick", "https://example.com/a|b`c", "", "", {"https://example.com/a|b`c"}},
      {"then the text's and the note's", R"(https://example.com/q?x="y")", "See https://example.org/t",
       "and https://example.net/n", {R"(https://example.com/q?x="y")", "https://example.org/t", "https://example.net/n"}},
      {"the own link written again", "https://example.com/a", "https://example.com/a", "", {"https://example.com/a"}},
      {"no own link", "", "See https://example.org/t", "", {"https://example.org/t"}},
      {"nothing", "", "Call Ann", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(urls(links::of_task(c.own, c.text, c.note)), c.want);
  }
  const auto meet = links::of_task(R"(https://meet.google.com/abc-defg-hij?x="y")", "", "");
  ASSERT_EQ(meet.size(), 1u);
  EXPECT_TRUE(meet[0].meeting);
  EXPECT_EQ(meet[0].name, "Google Meet");
}

TEST(LinkJson, KeysInOrder) {
  nlohmann::ordered_json j = Link{"https://zoom.us/j/1", "Zoom", true};
  EXPECT_EQ(j.dump(), R"({"url":"https://zoom.us/j/1","name":"Zoom","meeting":true})");
}

}  // namespace
