/*
 * Pins down what parse_shortcut accepts, which of its three refusals it gives, and how many key
 * names it knows. A table of texts runs through the parser, and each result is compared whole,
 * shortcut and error together. Blank input, the count of known keys and the shared problem slot
 * have tests of their own.
 */
#include "app/commands/shortcut.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using app::kCommand;
using app::kControl;
using app::kOption;
using app::kShift;
using app::parse_shortcut;
using app::Shortcut;

// The refusals are compared word for word, so rewording a sentence in the parser means rewording
// it here.
const std::string kTwo =
    "Use at least two of Ctrl, Alt and Super, or a function key, so it can't get in the way of typing.";
const std::string kNoKey = "Add a letter, a digit or another key to the shortcut.";

// The quoted text keeps its case but loses the blanks around it: " Ctrl++ " is expected back as
// "Ctrl++".
std::string unknown(const std::string& text) { return "Corvane doesn't know the shortcut \"" + text + "\"."; }

TEST(Shortcut, ParsesWordsInAnyOrderAndCaseAndRefusesWhatCouldType) {
  struct Case {
    const char* text;
    std::optional<Shortcut> shortcut;
    std::optional<std::string> error;
  };
  // Repeated modifiers fold into one bit: "Ctrl+Ctrl+Control+Alt+K" gives 4096 | 2048 = 6144.
  // Shift does not count towards the two, so "Alt+Shift+K" is refused, while Space is accepted
  // with Cmd alone. A missing key is reported ahead of too few modifiers, and so is an unknown
  // word: "Ctrl" gives kNoKey and "Hyper+A" gives the unknown sentence.
  const Case cases[] = {
      {"Ctrl+Alt+K", Shortcut{40, kControl | kOption}, {}},
      {"ctrl + alt + keyk", Shortcut{40, kControl | kOption}, {}},
      {"K+Alt+Ctrl", Shortcut{40, kControl | kOption}, {}},
      {"Ctrl+Alt+Shift+Cmd+K", Shortcut{40, kControl | kOption | kShift | kCommand}, {}},
      {"Ctrl+Ctrl+Control+Alt+K", Shortcut{40, kControl | kOption}, {}},
      {"Cmd+Space", Shortcut{49, kCommand}, {}},
      {"Meta+Space", Shortcut{49, kCommand}, {}},
      {"Cmd+Shift+Space", Shortcut{49, kCommand | kShift}, {}},
      {"Ctrl+Alt+Shift+K", Shortcut{40, kControl | kOption | kShift}, {}},
      {"F5", Shortcut{96, 0}, {}},
      {"Shift+F20", Shortcut{90, kShift}, {}},
      {"Ctrl+Alt+Digit1", Shortcut{18, kControl | kOption}, {}},
      {"Ctrl+Alt+ArrowUp", Shortcut{126, kControl | kOption}, {}},
      {"Ctrl+Opt+,", Shortcut{43, kControl | kOption}, {}},
      {"Ctrl+Option+Comma", Shortcut{43, kControl | kOption}, {}},
      {"Super+Ctrl+Return", Shortcut{36, kCommand | kControl}, {}},
      {"Shift+Space", {}, kTwo},
      {"Space", {}, kTwo},
      {"Alt+K", {}, kTwo},
      {"Super+K", {}, kTwo},
      {"Alt+Shift+K", {}, kTwo},
      {"F", {}, kTwo},
      {"Ctrl+Alt", {}, kNoKey},
      {"Ctrl", {}, kNoKey},
      {"Cmd+A+B", {}, unknown("Cmd+A+B")},
      {"Cmd+Hyper+A", {}, unknown("Cmd+Hyper+A")},
      {"Hyper+A", {}, unknown("Hyper+A")},
      {" Ctrl++ ", {}, unknown("Ctrl++")},
      {"Ctrl+Alt+F21", {}, unknown("Ctrl+Alt+F21")},
      {"Ctrl+Alt+Digit", {}, unknown("Ctrl+Alt+Digit")},
  };
  for (const Case& c : cases) {
    auto got = parse_shortcut(c.text);
    EXPECT_EQ(got.shortcut, c.shortcut) << c.text;
    EXPECT_EQ(got.error, c.error) << c.text;
  }
}

TEST(Shortcut, EmptyOrBlankIsNoShortcut) {
  // The last text ends in a no-break space, which has to count as blank too.
  for (const char* text : {"", "   ", "\t \u00a0"}) {
    auto got = parse_shortcut(text);
    EXPECT_FALSE(got.shortcut) << text;
    EXPECT_FALSE(got.error) << text;
  }
}

TEST(Shortcut, KnowsEightyFiveKeysEachUnderTwoModifiers) {
  EXPECT_EQ(app::shortcut_key_names(), 85u);
  // Every letter and digit, each reaching its own code.
  std::set<std::uint32_t> codes;
  // The set drops repeats, so 26 letters and 10 digits reach 36 only if no two share a code.
  for (char c = 'A'; c <= 'Z'; ++c) codes.insert(parse_shortcut(std::string("Ctrl+Alt+") + c).shortcut->key);
  for (char c = '0'; c <= '9'; ++c) codes.insert(parse_shortcut(std::string("Ctrl+Alt+") + c).shortcut->key);
  EXPECT_EQ(codes.size(), 36u);
}

TEST(Shortcut, TheProblemSlotHoldsTheLastSentence) {
  app::set_shortcut_problem("held");
  EXPECT_EQ(app::shortcut_problem(), "held");
  // Clearing the slot also leaves nothing behind for other tests in the same process.
  app::set_shortcut_problem(std::nullopt);
  EXPECT_FALSE(app::shortcut_problem());
}

}  // namespace
