/*
 * Pins down which "#" words are labels, how names and colours are checked and what removing a
 * label deletes, mostly with tables of inputs and wanted results. Some tests give plain text to
 * the range scan as one single range, which leaves Markdown out; others send a page through the
 * full walk. Error texts depend on the language in force when they are made, so tests that compare
 * them set it first. Offsets are bytes, so a letter such as "ż" counts for two.
 */
#include "core/rules/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/support.h"

namespace {

using labels::Range;
using labels::Spot;
using l10n::Lang;
using testing_support::LangScope;
using Names = std::vector<std::string>;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<Spot> in_whole(std::string_view text) {
  const Range whole{0, text.size()};
  // The span points at a local range, which is enough because the spots returned own their names.
  return labels::spots_in(text, std::span<const Range>(&whole, 1));
}

Names names_in_whole(std::string_view text) {
  Names out;
  for (const Spot& s : in_whole(text)) out.push_back(s.name);
  return out;
}

TEST(SpotsIn, WhichHashWordsAreLabels) {
  struct Case {
    std::string text;
    Names want;
  };
  // In "#tag#more" the first name is followed by a "#", which cannot end it, and the second "#"
  // follows a letter. "#tag,#next" loses its second label because a comma may end a name but not
  // precede one. "Ⅻ" counts as a letter, while "²" and "٣" are only numbers.
  const std::vector<Case> cases = {
      {"Call Ann #work", {"work"}},
      {"#idea", {"idea"}},
      {"email#tag", {}},
      {"#tag#more", {}},
      {"#12", {}},
      {"C#", {}},
      {"#", {}},
      {"# alone", {}},
      {"(#tag)", {"tag"}},
      {"#tag!", {"tag"}},
      {"#a. #b, #c; #d: #e? #f] #g} #h' #i\"", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"#tag* #tag/x #tag+", {}},
      {"#snake_case #kebab-case #v2 #2fa", {"snake_case", "kebab-case", "v2", "2fa"}},
      {"#_ #- #1_2", {}},
      {"Praca #praca-zdalna i #Łódź, #straße", {"praca-zdalna", "Łódź", "straße"}},
      {"日本 #仕事 #日本語", {"仕事", "日本語"}},
      {"#über\u00a0#cafe\u2003#x", {"über", "cafe", "x"}},
      {"#Ⅻ #² #٣", {"Ⅻ"}},
      {"see https://example.com/page#section", {}},
      {"see https://example.com/#section and #real", {"real"}},
      {"x://y#frag", {}},
      {"[#tag]", {}},
      {"#tag,#next", {"tag"}},
      // Every "#" of one word shares the word's address check.
      {"(#a)(#b)", {"a", "b"}},
      {"x://(#a)(#b) (#c)", {"c"}},
      {"(#a)(#b)https://x.org (#c)", {"c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names_in_whole(c.text), c.want) << c.text;
}

TEST(SpotsIn, SpotRangeCoversHashAndName) {
  const std::string text = "Plan #Łódź now";
  const auto spots = in_whole(text);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].start, 5u);
  // The spot is [5, 13): one byte for "#" and seven for the four letters, three of which take two
  // bytes.
  EXPECT_EQ(spots[0].end, text.find(" now"));
  EXPECT_EQ(text.substr(spots[0].start, spots[0].end - spots[0].start), "#Łódź");
}

TEST(SpotsIn, FortyCharacterLimitCountsCharactersNotBytes) {
  const std::string forty = repeat("ż", 40);  // 80 bytes
  EXPECT_EQ(names_in_whole("#" + forty), Names{forty});
  EXPECT_EQ(names_in_whole("#" + forty + "a"), Names{});
  // A name that is too long is dropped whole, not cut to 40 characters, and the scan goes on to
  // the next "#".
  EXPECT_EQ(names_in_whole("#" + repeat("a", 41) + " #ok"), Names{"ok"});
}

TEST(SpotsIn, RangesBoundTheNameButNotTheWordChecks) {
  // Text "a #work" with a range ending inside the name: the name stops at the
  // range end and is taken as it is.
  const std::string page = "x #work**rest";
  // The range [0, 7) ends right after the "k". Scanned as a whole, the page would give no label,
  // since "*" cannot follow a name.
  const Range cut{0, 7};
  auto spots = labels::spots_in(page, std::span<const Range>(&cut, 1));
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].name, "work");

  // The character before the "#" is read from the page even outside the range.
  const std::string bold = "**#tag**";
  // The range is exactly "#tag", so only the "*" at offset 1 can refuse it.
  const Range inner{2, 6};
  EXPECT_TRUE(labels::spots_in(bold, std::span<const Range>(&inner, 1)).empty());

  // The word around the "#" runs past the range: an address stays no label.
  const std::string link = "https://x.org/(#frag)";
  // The range starts at the "(", after the "://", which therefore has to be found by looking back
  // through the page.
  const Range tail{14, link.size()};
  EXPECT_TRUE(labels::spots_in(link, std::span<const Range>(&tail, 1)).empty());

  // Several ranges are scanned in order; a range past the page is clamped.
  const std::string two = "#a b #c";
  // The second range is cut from 100 to the page's 7 bytes, and its label begins at offset 5.
  const std::vector<Range> both = {{0, 2}, {4, 100}};
  const auto found = labels::spots_in(two, both);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (Spot{"a", 0, 2}));
  EXPECT_EQ(found[1], (Spot{"c", 5, 7}));
}

// A malformed byte is neither a name character, an ending nor white space. Right after the name or
// right before the "#" it refuses the label; with a space between, it does no harm.
TEST(SpotsIn, MalformedUtf8IsNoNameCharacter) {
  EXPECT_EQ(names_in_whole("#ab\xff"), Names{});
  EXPECT_EQ(names_in_whole("\xff #ab"), Names{"ab"});
  EXPECT_EQ(names_in_whole("\xc3#ab"), Names{});
}

Names spot_names(std::string_view page) {
  Names out;
  for (const Spot& s : labels::spots(page)) out.push_back(s.name);
  return out;
}

TEST(Spots, OnlyInTheProseOfThePage) {
  struct Case {
    std::string page;
    Names want;
  };
  // Emphasis and strike-through are searched, yet "**#bold**" and "~~#gone~~" give nothing because
  // of the sign before the "#". The same holds for ";" in "&amp;#tag", "&" in "&#35;tag" and the
  // backslash in "\#tag".
  const std::vector<Case> cases = {
      {"#idea", {"idea"}},
      {"# Idea", {}},
      {"## Plans #work\n", {}},
      {"Plans\n=====\n#real", {"real"}},
      {"- [ ] Call `#code` #work", {"work"}},
      {"```\n#code\n```\n", {}},
      {"    #indented code\n", {}},
      {"[#tag](https://x.org) and [see #tag](u) #out", {"out"}},
      {"![#img](a.png)", {}},
      {"<https://x.org/#frag>", {}},
      {"see https://x.org/page#frag", {}},
      {"<div>\n#tag\n</div>\n", {}},
      {"a <span>#tag</span>", {}},
      {"- [ ] **#bold** and *x* #after", {"after"}},
      {"Call\n#work", {"work"}},
      {"&amp;#tag &#35;tag \\#tag", {}},
      // Text pieces that touch are one range: the entity after the name
      // ends no label.
      {"#tag&amp; and #ok&amp;", {}},
      {"#tag &amp; #ok", {"tag", "ok"}},
      {"> - [ ] quoted #q", {"q"}},
      {"| a #x |\n|---|\n| #y |\n", {"x", "y"}},
      {"~~#gone~~ (#kept)", {"kept"}},
      {"C# and #c", {"c"}},
      {"no hash at all", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spot_names(c.page), c.want) << c.page;
}

TEST(Spots, OffsetsPointIntoThePage) {
  const std::string page = "# Day\n\n- [ ] Call #work\n  - [ ] Pack #trip, #Work\n";
  const auto spots = labels::spots(page);
  // The heading's "#" is not counted, while "#Work" is a spot of its own although it repeats
  // "#work"; only the list of names below folds the two together.
  ASSERT_EQ(spots.size(), 3u);
  for (const Spot& s : spots) {
    EXPECT_EQ(page.substr(s.start, s.end - s.start), "#" + s.name);
  }
  EXPECT_EQ(spots[0].start, page.find("#work"));
  EXPECT_EQ(labels::find(page), (Names{"work", "trip"}));
}

TEST(ValidName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The limit counts characters, so 40 "ß" pass with 80 bytes. "_-" has only permitted characters
  // but no letter.
  const std::vector<Case> cases = {
      {"work", true},   {"a", true},          {"", false},      {"12", false},
      {"1a", true},     {"a b", false},       {"a#b", false},   {"Łódź", true},
      {"_-", false},    {repeat("a", 40), true}, {repeat("a", 41), false},
      {repeat("ß", 40), true}, {"x\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(labels::valid_name(c.name), c.valid) << c.name;
}

// Lower-casing can change the number of characters and depends on position in the word, so mapping
// one character at a time would fail the third and fourth checks.
TEST(Lower, FullUnicodeLowerCasing) {
  EXPECT_EQ(labels::lower("WORK"), "work");
  EXPECT_EQ(labels::lower("ŁÓDŹ"), "łódź");
  EXPECT_EQ(labels::lower("İ"), "i\u0307");  // full mapping, not one character
  EXPECT_EQ(labels::lower("ΣΑΣ"), "σας");    // final sigma
  EXPECT_TRUE(labels::same("Work", "wORK"));
  EXPECT_FALSE(labels::same("work", "works"));
}

TEST(Find, FirstSpellingWinsAndEachNameOnce) {
  EXPECT_EQ(labels::find("Plan #Work, then #work and #home."), (Names{"Work", "home"}));
  EXPECT_EQ(labels::find("#Łódź #ŁÓDŹ #łódź"), Names{"Łódź"});
  EXPECT_EQ(labels::find("no labels here"), Names{});
  EXPECT_EQ(labels::find(""), Names{});
}

TEST(Check, AnswersCanonicalNameOrFirstFailingRule) {
  LangScope en(Lang::English);
  const std::string no_name = "A label needs a name.";
  const std::string too_long = "A label can have at most 40 characters.";
  const std::string bad_chars = "A label can have only letters, digits, _ and -.";
  const std::string number = "A label needs at least one letter: #12 would be a number.";
  struct Case {
    std::string typed;
    std::string want;  // the name, or the error text
    bool ok;
  };
  // " # " is trimmed to "#", and dropping that leaves no name. In "# work" the blank after the "#"
  // remains and is reported as a wrong character.
  const std::vector<Case> cases = {
      {"  #Work ", "Work", true},
      {"Work", "Work", true},
      {"\u3000Łódź\u00a0", "Łódź", true},
      {"##work", bad_chars, false},
      {"#", no_name, false},
      {"   ", no_name, false},
      {"", no_name, false},
      {" # ", no_name, false},
      {"a b", bad_chars, false},
      {"# work", bad_chars, false},
      {"2024", number, false},
      {"#12", number, false},
      {"__", number, false},
      {repeat("a", 40), repeat("a", 40), true},
      {"#" + repeat("ä", 40), repeat("ä", 40), true},
      {repeat("a", 41), too_long, false},
      {repeat("a b", 14), too_long, false},  // length is checked before characters
  };
  for (const Case& c : cases) {
    auto got = labels::check(c.typed);
    // Stops the test on a mismatch, so neither the value nor the error below is read from a result
    // that lacks it.
    ASSERT_EQ(got.ok(), c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.typed;
    } else {
      EXPECT_EQ(got.error().kind(), store::Error::Kind::Message);
      EXPECT_EQ(got.error().text(), c.want) << c.typed;
    }
  }
}

TEST(Check, MessagesAreTranslatedWhereMade) {
  // The Polish scope ends when the lambda returns, but the error lives on. Its text must still be
  // Polish under the English scope that follows, which shows that it is not translated when read.
  auto err = [] {
    LangScope pl(Lang::Polish);
    return labels::check(std::string(41, 'a'));
  }();
  ASSERT_FALSE(err.ok());
  LangScope en(Lang::English);
  EXPECT_EQ(err.error().text(), "Etykieta może mieć najwyżej 40 znaków.");
  LangScope de(Lang::German);
  EXPECT_EQ(labels::check("").error().text(), "Ein Label braucht einen Namen.");
}

TEST(CheckColor, NamesAndHexOnly) {
  LangScope en(Lang::English);
  struct Case {
    std::string given;
    std::string want;  // empty: refused
  };
  // "#ABCDE\xef" has the right length and first byte, so it is refused only by the check for hex
  // digits.
  const std::vector<Case> cases = {
      {"green", "green"}, {"gray", "gray"},  {"teal", "teal"},
      {"#ABCDEF", "#abcdef"}, {"#A0b1C2", "#a0b1c2"}, {"#000000", "#000000"},
      {"Green", ""},   {" green", ""},  {"green ", ""},  {"grey", ""},
      {"#abcde", ""},  {"#abcdefa", ""}, {"abcdef", ""}, {"#abcdeg", ""},
      {"#ABCDE\xef", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    auto got = labels::check_color(c.given);
    EXPECT_EQ(got.ok(), !c.want.empty()) << c.given;
    if (got.ok()) {
      EXPECT_EQ(*got, c.want) << c.given;
    }
  }
  EXPECT_EQ(labels::check_color("Green").error().text(),
            "\"Green\" is not a label color. Choose one of: green, teal, blue, purple, pink, "
            "red, orange, gray, or #rrggbb.");
}

// Applies the removal range of the spot named `name` within the whole text.
std::string remove_label(const std::string& text, const std::string& name, Range bounds) {
  // Only the first spot with this name is used; its offsets belong to the unchanged text.
  for (const Spot& s : in_whole(text)) {
    if (s.name != name) continue;
    Range r = labels::removal_range(text, bounds, s);
    return text.substr(0, r.start) + text.substr(r.end);
  }
  // A text no row expects, so a label that was not found fails the test instead of passing as
  // unchanged.
  return "(no spot)";
}

TEST(RemovalRange, TakesBlanksBeforeOrAfter) {
  struct Case {
    std::string text;
    std::string name;
    std::string want;
  };
  // In "Call \t #work  Ann" the three blanks before the label go and the two after it stay. In "#a
  // #b" the first label takes the blank after it and the second the blank before it. "(#work)" has
  // no blank on either side, so just the label goes.
  const std::vector<Case> cases = {
      {"Call Ann #work", "work", "Call Ann"},
      {"Call #work Ann", "work", "Call Ann"},
      {"Call \t #work  Ann", "work", "Call  Ann"},
      {"#work Call Ann", "work", "Call Ann"},
      {"#work \t Call", "work", "Call"},
      {"#work", "work", ""},
      {"#a #b", "b", "#a"},
      {"#a #b", "a", "#b"},
      {"Call (#work)", "work", "Call ()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remove_label(c.text, c.name, {0, c.text.size()}), c.want) << c.text;
  }
}

TEST(RemovalRange, StaysInsideTheTaskText) {
  // The task's text starts after "- [ ] "; the label is its first word, so
  // the marker's space before it stays.
  const std::string page = "- [ ] #work Call\n- [ ] next";
  // The task text is "#work Call". The blank at offset 5 belongs to the list marker and the one at
  // 11 goes with the label, which gives [6, 12).
  const Range task{6, 16};
  const auto spots = in_whole(page);
  ASSERT_FALSE(spots.empty());
  EXPECT_EQ(labels::removal_range(page, task, spots[0]), (Range{6, 12}));

  // Blanks after a first label do not run past the task's text.
  const std::string tail = "- [ ] #work   \nmore";
  // The task text ends with the name at offset 11, so the three blanks after it are outside and
  // stay.
  const Range own{6, 11};
  const auto s2 = in_whole(tail);
  ASSERT_FALSE(s2.empty());
  EXPECT_EQ(labels::removal_range(tail, own, s2[0]), (Range{6, 11}));

  // A label after other words takes the blanks before it, not after.
  const std::string mid = "- [ ] Call  #work  \n";
  // The label is [12, 17) and the two blanks before it start at 10.
  const Range own2{6, 17};
  const auto s3 = in_whole(mid);
  ASSERT_FALSE(s3.empty());
  EXPECT_EQ(labels::removal_range(mid, own2, s3[0]), (Range{10, 17}));
}

}  // namespace
