/*
 * Checks the place functions by example: literal pasted texts or hand-built places go in, and
 * whole Place values, exact messages, links or JSON must come out. Places are compared with their
 * own ==, so a case also pins the fields that must stay empty. Parsing comes first, then the
 * limits of check, the links built from a place, the JSON form and the translations. Apart from
 * the last test, the messages are compared in English without a language being chosen, so those
 * tests need English to be in force when they run.
 */
#include "core/rules/place.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/testing/support.h"

namespace place {
// Readable failures: the place as its JSON.
void PrintTo(const Place& p, std::ostream* os) { *os << dump(p); }
}  // namespace place

namespace {
namespace place_test {

using place::Place;
using testing_support::LangScope;

// These constants hold the English wording letter for letter and also serve as the English column
// of the translation test. A changed message must be changed here too.
const std::string kNotAMap = "That link isn't a map. Paste a Google Maps or Apple Maps link, or an address.";
const std::string kTooLong = "That place is too long.";
// Covers a coordinate out of range as well as a latitude or longitude given without the other.
const std::string kOffMap = "Those coordinates aren't on the map.";
// This is check's answer to a place with nothing in it. Blank text given to parse is a success
// without a place instead.
const std::string kEmpty = "Search for a place, or paste a map link or an address.";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The label only names the case in a failure message; every field of want is compared.
struct ParseCase {
  const char* label;
  std::string text;
  Place want;
};

TEST(Parse, MapLinks) {
  const std::vector<ParseCase> cases = {
      {"apple link with coordinates and query",
       "https://maps.apple.com/?ll=52.2297,21.0122&q=Old%20Town",
       {"Old Town", "", 52.2297, 21.0122, "https://maps.apple.com/?ll=52.2297,21.0122&q=Old%20Town"}},
      {"apple host without scheme, address with comma and space",
       "maps.apple.com/?address=Main+St+1,+Berlin",
       {"Main St 1", "Main St 1, Berlin", {}, {}, "https://maps.apple.com/?address=Main+St+1,+Berlin"}},
      {"the name stops only at comma and space",
       "maps.apple.com/?address=Main+St+1,Berlin",
       {"Main St 1,Berlin", "Main St 1,Berlin", {}, {}, "https://maps.apple.com/?address=Main+St+1,Berlin"}},
      {"apple short host",
       "https://maps.apple/p/abc?q=Cafe",
       {"Cafe", "", {}, {}, "https://maps.apple/p/abc?q=Cafe"}},
      {"apple name and address keys",
       "https://maps.apple.com/?name=Home&address=Main%20St%201%2C%20Berlin&daddr=Other",
       {"Home", "Main St 1, Berlin", {}, {}, "https://maps.apple.com/?name=Home&address=Main%20St%201%2C%20Berlin&daddr=Other"}},
      {"only the first coordinate key present is read",
       "https://maps.apple.com/?ll=abc&sll=1,2&q=X",
       {"X", "", {}, {}, "https://maps.apple.com/?ll=abc&sll=1,2&q=X"}},
      {"empty value passes to the next pair of that key",
       "https://maps.apple.com/?q=&q=Second&ll=1,2",
       {"Second", "", 1, 2, "https://maps.apple.com/?q=&q=Second&ll=1,2"}},
      {"google place with @ coordinates",
       "https://www.google.com/maps/place/Eiffel+Tower/@48.8584,2.2945,17z",
       {"Eiffel Tower", "", 48.8584, 2.2945, "https://www.google.com/maps/place/Eiffel+Tower/@48.8584,2.2945,17z"}},
      {"google domain without www, coordinates as query",
       "google.com/maps?q=48.85,2.29",
       {"48.85000, 2.29000", "", 48.85, 2.29, "https://google.com/maps?q=48.85,2.29"}},
      {"google country suffix and search segment",
       "https://www.google.co.uk/maps/search/Tower+Bridge,+London",
       {"Tower Bridge", "Tower Bridge, London", {}, {}, "https://www.google.co.uk/maps/search/Tower+Bridge,+London"}},
      {"google maps host needs no maps path",
       "https://maps.google.com/?q=Berlin",
       {"Berlin", "", {}, {}, "https://maps.google.com/?q=Berlin"}},
      {"google destination key",
       "https://www.google.com/maps/dir/?api=1&destination=Warsaw%20Central",
       {"Warsaw Central", "", {}, {}, "https://www.google.com/maps/dir/?api=1&destination=Warsaw%20Central"}},
      {"google ll key",
       "https://www.google.de/maps?ll=10,-20",
       {"10.00000, -20.00000", "", 10, -20, "https://www.google.de/maps?ll=10,-20"}},
      {"negative coordinates",
       "https://www.google.com.au/maps/@-33.8568,151.2153,15z",
       {"-33.85680, 151.21530", "", -33.8568, 151.2153, "https://www.google.com.au/maps/@-33.8568,151.2153,15z"}},
      {"google short link host",
       "https://goo.gl/maps/xyz",
       {"", "", {}, {}, "https://goo.gl/maps/xyz"}},
      {"link in parentheses among words with coordinates",
       "Dinner (https://maps.apple.com/?ll=1,2&q=X)",
       {"X", "", 1, 2, "https://maps.apple.com/?ll=1,2&q=X"}},
      {"words around a bare short link name the place",
       "Lunch with Ana https://maps.app.goo.gl/abc123",
       {"Lunch with Ana", "", {}, {}, "https://maps.app.goo.gl/abc123"}},
      {"words around a link without scheme",
       "Meet at maps.app.goo.gl/abc\nMain entrance",
       {"Meet at", "Meet at, Main entrance", {}, {}, "https://maps.app.goo.gl/abc"}},
      {"out-of-range coordinates are not read",
       "https://maps.apple.com/?ll=91,0&q=North",
       {"North", "", {}, {}, "https://maps.apple.com/?ll=91,0&q=North"}},
      {"words are not numbers",
       "https://maps.apple.com/?ll=inf,0&q=Y",
       {"Y", "", {}, {}, "https://maps.apple.com/?ll=inf,0&q=Y"}},
      {"bad escapes stay, invalid bytes become replacement characters",
       "https://maps.apple.com/?q=%ZZ%41%FF",
       {"%ZZA\uFFFD", "", {}, {}, "https://maps.apple.com/?q=%ZZ%41%FF"}},
  };
  for (const ParseCase& c : cases) {
    auto got = place::parse(c.text);
    // Success may still hold no place, so both layers are asserted before ** goes through them. A
    // failed ASSERT ends the whole test, while a failed EXPECT lets the remaining cases run.
    ASSERT_TRUE(got) << c.label << ": " << (got ? "" : got.error());
    ASSERT_TRUE(got->has_value()) << c.label;
    EXPECT_EQ(**got, c.want) << c.label;
  }
}

// Lines and commas both split the text; the parts are trimmed, empty ones dropped and the rest
// joined with a comma and space, so "  Main St 1 ,, Berlin " becomes "Main St 1, Berlin". A single
// part such as "Dentist" is a name with no address. The slash in "1/2" must not turn the text into
// a link.
TEST(Parse, AddressesAndBlank) {
  const std::vector<ParseCase> cases = {
      {"three lines", "Caf\u00E9 Roma\nMain St 1\r\nBerlin", {"Caf\u00E9 Roma", "Caf\u00E9 Roma, Main St 1, Berlin", {}, {}, ""}},
      {"one line with commas", "  Main St 1 ,, Berlin ", {"Main St 1", "Main St 1, Berlin", {}, {}, ""}},
      {"plain words", "Dentist", {"Dentist", "", {}, {}, ""}},
      {"slash with spaces is an address", "Main St 1/2, Berlin", {"Main St 1/2", "Main St 1/2, Berlin", {}, {}, ""}},
      {"invalid UTF-8 is repaired", "Caf\xE9 Roma", {"Caf\uFFFD Roma", "", {}, {}, ""}},
  };
  for (const ParseCase& c : cases) {
    auto got = place::parse(c.text);
    ASSERT_TRUE(got) << c.label << ": " << (got ? "" : got.error());
    ASSERT_TRUE(got->has_value()) << c.label;
    EXPECT_EQ(**got, c.want) << c.label;
  }
  // White space beyond ASCII counts as blank too: U+3000 is the ideographic space.
  for (const char* blank : {"", "   ", "\n\t\u3000"}) {
    auto got = place::parse(blank);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
  }
}

TEST(Parse, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://www.google.com/search?q=pizza", kNotAMap},
      {"Look at https://example.com/x", kNotAMap},
      {"example.com/x", kNotAMap},
      {"https://www.google.museum/maps/x", kNotAMap},
      {"https://goo.gl/abc", kNotAMap},
      {"javascript://maps.apple.com/?q=%0Aalert(1)", kNotAMap},
      {"ftp://maps.apple.com/?q=x", kNotAMap},
      {repeat("x", 201), kTooLong},
      {repeat("a", 501) + ", b", kTooLong},
      {"https://maps.apple.com/?q=" + repeat("x", 2000), kTooLong},
  };
  for (const auto& [text, message] : cases) {
    auto got = place::parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), message) << text;
  }
}

// A link that shows a map host but leads a browser elsewhere, or a host
// that only looks like Google's, is no map.
TEST(Parse, SpoofSpellingsAreNoMaps) {
  // Browsers read a backslash in an https link as a slash, so the first three lead to evil.example
  // with the map host in the path. In the fourth, everything before the @ is user information, not
  // the host. The rest carry a map name inside a longer domain or before an ending that is not
  // accepted as Google's.
  for (const char* text : {
           "https://evil.example\\@maps.apple.com/?q=x",
           "https://evil.example\\maps.apple.com/?q=x",
           "https://evil.example\\@www.google.com/maps/place/X",
           "https://maps.apple.com@evil.example/?q=x",
           "https://maps.apple.com.evil.example/?q=x",
           "https://maps.google.ab.xyz/?q=x",
           "https://www.google.evil/maps/place/X",
           "https://google.co.evil/maps?q=x",
           "https://maps.google.com.example/?q=x",
       }) {
    auto got = place::parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), kNotAMap) << text;
  }
  // Google's real country domains still count.
  for (const char* text : {"https://maps.google.co.uk/?q=Cafe", "https://www.google.com.au/maps/place/Cafe",
                           "https://maps.google.de/?q=Cafe", "https://google.pl/maps?q=Cafe",
                           "https://maps.apple.com./?q=Cafe"}) {
    // The last link ends its host with the dot of the DNS root. It still counts as Apple's host,
    // and the url keeps the dot.
    auto got = place::parse(text);
    ASSERT_TRUE(got && *got) << text;
    EXPECT_EQ((*got)->name, "Cafe") << text;
    EXPECT_EQ((*got)->url, text);
  }
}

// A map link pasted in the quotation marks or brackets of any language.
TEST(Parse, QuotedMapLinksInEveryLanguage) {
  const std::string link = "https://maps.apple.com/?ll=52.2297,21.0122&q=Old%20Town";
  for (const auto& [open, close] : std::vector<std::pair<std::string, std::string>>{
           {"\u201C", "\u201D"}, {"\u2018", "\u2019"}, {"\u201E", "\u201D"}, {"\u201E", "\u201C"},
           {"\u00BB", "\u00AB"}, {"\u00AB", "\u00BB"}, {"\u300C", "\u300D"}, {"\uFF08", "\uFF09"},
           {"(\u201E", "\u201D)"}, {"\"", "\""}, {"\u201E", "\u201D."}, {"(", "),"}, {"\u00BB", "\u00AB\u2026"}}) {
    auto got = place::parse(open + link + close);
    ASSERT_TRUE(got && *got) << open;
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(**got, (Place{"Old Town", "", 52.2297, 21.0122, link})) << open;
  }
  // The words around a quoted short link name the place.
  auto lunch = place::parse("Lunch with Ana \u201Ehttps://maps.app.goo.gl/x\u201D");
  ASSERT_TRUE(lunch && *lunch);
  // The opening quotation mark belongs to neither the words nor the link, so it must not end up in
  // the name.
  EXPECT_EQ(**lunch, (Place{"Lunch with Ana", "", {}, {}, "https://maps.app.goo.gl/x"}));
  // A quoted link that is no map is still recognised as a link.
  auto other = place::parse("\u201Ehttps://example.org/x\u201D");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kNotAMap);
}

// Control characters decoded from a link (or pasted) never reach a name or
// an address: they would drive a terminal that shows them.
TEST(Parse, ControlCharactersBecomeSpaces) {
  // In q, %1B and %07 become spaces and are trimmed away, while %5B is an ordinary "[" and stays.
  // In the address, %00 and the pair %C2%9B, which is the single control character U+009B, each
  // become a space between words, and the final %7F is trimmed.
  auto got = place::parse("https://maps.apple.com/?q=%1B%5B31mred%07&address=Main%00St%C2%9B1%7F");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->name, "[31mred");
  EXPECT_EQ((*got)->address, "Main St 1");
  // The length 9 is given because the text contains a zero byte, where a plain C string would end.
  // The literal is split before the last "1" because a \x escape takes in every hex digit that
  // follows it.
  auto checked = place::check({"Caf\u00E9\tRoma\u0085", std::string("Main\x00St\x1B" "1", 9), {}, {}, ""});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->name, "Caf\u00E9 Roma");
  EXPECT_EQ(checked->address, "Main St 1");
}

TEST(Parse, LongInputs) {
  // 250,000 bytes must end in the same message as a name that is one character too long.
  auto words = place::parse(repeat("word ", 50000));
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error(), kTooLong);

  // The link is found at the end, but the words around it are no name.
  auto slashes = place::parse(repeat("a/b ", 20000) + "maps.app.goo.gl/x");
  // Each "a/b" holds a slash, as a link without a scheme does, yet must not be taken for one: the
  // answer would then be that the link is no map.
  ASSERT_FALSE(slashes);
  EXPECT_EQ(slashes.error(), kTooLong);
}

struct CheckCase {
  const char* label;
  Place in;
  std::string error;  // empty: passes
};

// The limits are inclusive: 200 and 500 characters, -90 and 180 degrees pass. Name and address are
// counted in characters, the url in bytes: its prefix has 26, so 1975 more make 2001, one over.
TEST(Check, Limits) {
  // Every ordered comparison with NaN is false, so a range check written as "below -90 or above
  // 90" would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<CheckCase> cases = {
      {"200 characters of name", {repeat("\u00E9", 200), "", {}, {}, ""}, ""},
      {"201 characters of name", {repeat("\u00E9", 201), "", {}, {}, ""}, kTooLong},
      {"500 characters of address", {"n", repeat("\u00E9", 500), {}, {}, ""}, ""},
      {"501 characters of address", {"n", repeat("a", 501), {}, {}, ""}, kTooLong},
      {"2001 bytes of url", {"n", "", {}, {}, "https://maps.apple.com/?q=" + repeat("x", 1975)}, kTooLong},
      {"padding is trimmed before counting", {"  " + repeat("a", 200) + "\n", "", {}, {}, ""}, ""},
      {"latitude 91", {"n", "", 91, 0, ""}, kOffMap},
      {"only latitude", {"n", "", 10, {}, ""}, kOffMap},
      {"only longitude", {"n", "", {}, 10, ""}, kOffMap},
      {"not a number", {"n", "", nan, 0, ""}, kOffMap},
      {"infinite", {"n", "", 0, inf, ""}, kOffMap},
      {"longitude just past 180", {"n", "", 0, 180.0001, ""}, kOffMap},
      {"the corners of the map", {"n", "", -90, 180, ""}, ""},
      {"every field empty", {}, kEmpty},
      {"only white space", {" ", "\t", {}, {}, " "}, kEmpty},
      {"url that is no map", {"n", "", {}, {}, "https://example.com/x"}, kNotAMap},
      {"map host under another scheme", {"n", "", {}, {}, "javascript://maps.apple.com/x"}, kNotAMap},
      {"map url with white space inside", {"n", "", {}, {}, "https://maps.apple.com/?q=a b"}, kNotAMap},
  };
  for (const CheckCase& c : cases) {
    auto got = place::check(c.in);
    // For passing cases the returned place is not compared here; the next test looks at what check
    // changes.
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.label << ": " << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error(), c.error) << c.label;
    }
  }
}

TEST(Check, TrimsAndFillsTheName) {
  // The name is filled from the trimmed address, up to its first comma and space.
  auto a = place::check({"", " Main St 1, Berlin ", {}, {}, ""});
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Place{"Main St 1", "Main St 1, Berlin", {}, {}, ""}));

  // A name that is given is kept and only trimmed; the url loses its outer spaces too.
  auto b = place::check({"  Home ", "", 1.5, 2.5, " https://maps.apple.com/?q=Home "});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Place{"Home", "", 1.5, 2.5, "https://maps.apple.com/?q=Home"}));

  // Coordinates or a link alone are enough for a place.
  EXPECT_TRUE(place::check({"", "", 1, 2, ""}));
  // A link without words can leave the name empty, as goo.gl/maps/xyz does in the parse cases, so
  // callers cannot count on a name being there.
  EXPECT_TRUE(place::check({"", "", {}, {}, "https://maps.app.goo.gl/x"}));

  // A long address without commas gives a name within the name's limit, so
  // the checked place passes its check again.
  auto c = place::check({"", repeat("\u00E9", 300), {}, {}, ""});
  ASSERT_TRUE(c);
  // The cut falls after 200 characters, here 400 bytes. Cutting at 200 bytes would leave 100
  // characters, and could split one in other texts.
  EXPECT_EQ(c->name, repeat("\u00E9", 200));
  EXPECT_TRUE(place::check(*c));
}

TEST(MapLinks, Built) {
  Place cafe{"Caf\u00E9", "Rue X 2, Paris", {}, {}, ""};
  EXPECT_EQ(cafe.google_maps(), "https://www.google.com/maps/search/?api=1&query=Caf%C3%A9%2C%20Rue%20X%202%2C%20Paris");
  EXPECT_EQ(cafe.apple_maps(), "https://maps.apple.com/?q=Caf%C3%A9%2C%20Rue%20X%202%2C%20Paris");

  // The address already begins with the name, so the name is not put before it a second time.
  Place roma{"Caf\u00E9 Roma", "Caf\u00E9 Roma, Main St 1", {}, {}, ""};
  EXPECT_EQ(roma.apple_maps(), "https://maps.apple.com/?q=Caf%C3%A9%20Roma%2C%20Main%20St%201");

  Place address_only{"", "Main St 1, Berlin", {}, {}, ""};
  EXPECT_EQ(address_only.apple_maps(), "https://maps.apple.com/?q=Main%20St%201%2C%20Berlin");

  // With coordinates Apple gets the position in ll and the name in q, while the Google query holds
  // the coordinates alone. The comma stays bare in ll but is escaped in the Google query.
  Place old_town{"Old Town", "", 52.2297, 21.0122, ""};
  EXPECT_EQ(old_town.apple_maps(), "https://maps.apple.com/?ll=52.2297,21.0122&q=Old%20Town");
  EXPECT_EQ(old_town.google_maps(), "https://www.google.com/maps/search/?api=1&query=52.2297%2C21.0122");

  // Coordinates are written without an exponent and without needless decimals: 1e-7 becomes
  // 0.0000001 and -21.0 becomes -21. With no name or address, "Place" fills Apple's q.
  Place unnamed{"", "", 1e-7, -21.0, ""};
  EXPECT_EQ(unnamed.apple_maps(), "https://maps.apple.com/?ll=0.0000001,-21&q=Place");
  EXPECT_EQ(unnamed.google_maps(), "https://www.google.com/maps/search/?api=1&query=0.0000001%2C-21");

  // Zero is written without a sign, and a vanishing coordinate as 0 rather
  // than hundreds of digits.
  Place signed_zero{"Null Island", "", -0.0, -0.0, ""};
  EXPECT_EQ(signed_zero.apple_maps(), "https://maps.apple.com/?ll=0,0&q=Null%20Island");
  EXPECT_EQ(signed_zero.google_maps(), "https://www.google.com/maps/search/?api=1&query=0%2C0");
  // The smallest positive double, about 4.9e-324. Its negative must lose the sign as well as the
  // digits.
  const double tiny = std::numeric_limits<double>::denorm_min();
  Place subnormal{"Tiny", "", tiny, -tiny, ""};
  EXPECT_EQ(subnormal.apple_maps(), "https://maps.apple.com/?ll=0,0&q=Tiny");
  EXPECT_EQ(subnormal.google_maps(), "https://www.google.com/maps/search/?api=1&query=0%2C0");
  // At five decimals -0.000001 rounds to zero, and the minus sign must not survive the rounding in
  // the name.
  auto unnamed_zero = place::parse("https://www.google.com/maps?q=-0.000001,-0");
  ASSERT_TRUE(unnamed_zero && *unnamed_zero);
  EXPECT_EQ((*unnamed_zero)->name, "0.00000, 0.00000");

  Place empty;
  // With neither text nor coordinates there is nothing to search for, so both links are none and
  // maps() leaves them out.
  EXPECT_EQ(empty.apple_maps(), std::nullopt);
  EXPECT_EQ(empty.google_maps(), std::nullopt);
  EXPECT_TRUE(empty.maps().empty());

  // One coordinate alone is not a position: the name is searched instead.
  Place half{"Park", "", 10, {}, ""};
  EXPECT_EQ(half.apple_maps(), "https://maps.apple.com/?q=Park");
}

TEST(MapLinks, OwnLinkAndOrder) {
  // The place's own link replaces the one that would be built for its app; the other app's link is
  // built from the name. The Google place below shows the order turning round with the link.
  Place apple{"Home", "", {}, {}, "https://maps.apple.com/?q=Home"};
  std::vector<links::Link> a = apple.maps();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], (links::Link{"https://maps.apple.com/?q=Home", "Apple Maps", false}));
  EXPECT_EQ(a[1], (links::Link{"https://www.google.com/maps/search/?api=1&query=Home", "Google Maps", false}));

  Place google{"Home", "", {}, {}, "https://maps.app.goo.gl/x"};
  std::vector<links::Link> g = google.maps();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], (links::Link{"https://maps.app.goo.gl/x", "Google Maps", false}));
  EXPECT_EQ(g[1], (links::Link{"https://maps.apple.com/?q=Home", "Apple Maps", false}));

  // A stored link is not trusted to be http(s): it is never handed on.
  Place hostile{"Home", "", {}, {}, "javascript://maps.apple.com/%0Aalert(1)"};
  EXPECT_EQ(hostile.apple_maps(), "https://maps.apple.com/?q=Home");
  // Place is a plain aggregate, so one can reach maps() without passing through check. The links
  // must therefore hold to https by themselves.
  for (const links::Link& l : hostile.maps()) EXPECT_TRUE(l.url.starts_with("https://")) << l.url;
}

TEST(PlaceJson, WritesFieldsInOrder) {
  // The url "u" is no map link, yet it is written as it stands: dump does not check the place. The
  // key order matters because nlohmann::json sorts its keys by default, which would put address
  // first.
  EXPECT_EQ(place::dump({"A", "B", 1.5, -2.25, "u"}),
            R"({"name":"A","address":"B","lat":1.5,"lon":-2.25,"url":"u"})");
  EXPECT_EQ(place::dump({"A", "", {}, {}, ""}), R"({"name":"A","address":"","lat":null,"lon":null,"url":""})");
  Place p{"Caf\u00E9", "x", 52.2297, 21.0122, "https://maps.apple.com/?q=x"};
  // The coordinates are compared exactly, so the number text written must read back as the same
  // double.
  EXPECT_EQ(place::read(place::dump(p)), p);
}

// Reading checks the form, not the content, so {} gives an empty place that check would refuse. A
// key given twice is refused for the place's own fields but passes for an unknown one. null is
// accepted for a coordinate but not for a text, and a whole number is accepted as a coordinate.
// Ignoring unknown keys has an end: arrays nested 100,000 deep under "x" give none.
TEST(PlaceJson, Reads) {
  const std::vector<std::pair<std::string, std::optional<Place>>> cases = {
      {R"({})", Place{}},
      {R"({"name":"A","extra":[1,{"x":2}],"lat":null})", Place{"A", "", {}, {}, ""}},
      {R"({"lat":1,"lon":2.5})", Place{"", "", 1, 2.5, ""}},
      {R"({"name":"A","extra":1,"extra":2})", Place{"A", "", {}, {}, ""}},
      {R"({"name":"A","name":"B"})", std::nullopt},
      {R"({"lat":1,"lat":2})", std::nullopt},
      {R"({"name":5})", std::nullopt},
      {R"({"name":null})", std::nullopt},
      {R"({"lat":"1"})", std::nullopt},
      {R"({"lat":true})", std::nullopt},
      {R"([])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"name":"A")", std::nullopt},
      {"{\"name\":\"\xFF\"}", std::nullopt},
      {"", std::nullopt},
      {R"({"x":)" + repeat("[", 100000) + repeat("]", 100000) + "}", std::nullopt},
  };
  // The cut keeps the deeply nested case from filling the output with some 200,000 brackets.
  for (const auto& [text, want] : cases) EXPECT_EQ(place::read(text), want) << text.substr(0, 80);
}

TEST(Messages, TranslatedIntoPolishAndGerman) {
  struct Case {
    Place in;
    std::string en, pl, de;
  };
  // Each row breaks one rule of check, so together the rows bring out all four messages.
  const std::vector<Case> cases = {
      {{repeat("x", 201), "", {}, {}, ""}, kTooLong, "Opis miejsca jest za d\u0142ugi.", "Diese Ortsangabe ist zu lang."},
      {{"n", "", 91, 0, ""}, kOffMap, "Tych wsp\u00F3\u0142rz\u0119dnych nie ma na mapie.",
       "Diese Koordinaten liegen nicht auf der Karte."},
      {{"n", "", {}, {}, "https://example.com"}, kNotAMap,
       "Ten link nie prowadzi do mapy. Wklej link z Map Google lub Map Apple albo adres.",
       "Dieser Link f\u00FChrt zu keiner Karte. F\u00FCge einen Link aus Google Maps oder Apple Karten ein \u2013 oder eine Adresse."},
      {{}, kEmpty, "Wyszukaj miejsce albo wklej link do mapy lub adres.",
       "Suche nach einem Ort oder f\u00FCge einen Kartenlink oder eine Adresse ein."},
  };
  for (const Case& c : cases) {
    // The first element fixes the pair type for the list, which lets the other two be bare braces.
    for (auto [lang, want] : {std::pair{l10n::Lang::English, c.en}, {l10n::Lang::Polish, c.pl}, {l10n::Lang::German, c.de}}) {
      // The language must be set before the call: the error is a finished string, so the language
      // in force when it is read later has no effect.
      LangScope scope(lang);
      auto got = place::check(c.in);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), want);
    }
  }
  // The same message has to come out translated when it is reached through parse.
  LangScope polish(l10n::Lang::Polish);
  auto parsed = place::parse("https://example.com/x");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "Ten link nie prowadzi do mapy. Wklej link z Map Google lub Map Apple albo adres.");
}

}  // namespace place_test
}  // namespace
