// The recovery key: known texts, round trips, and what people type.
#include "core/sync/keys/recovery.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "core/sync/keys/crypt.h"
#include "core/testing/support.h"

namespace {
namespace recovery_test {

namespace crypt = corvane::sync::crypt;

// The 56 characters carry 280 bits, 5 each: 32 key bytes and 3 check bytes, first bit first. The
// key bytes 00 01 02 start with fifteen zero bits and then 10000, which is 16 in the alphabet,
// hence "000G".
constexpr std::string_view kCounting = "000G 40R4 0M30 E209 185G R38E 1W81 24GK 2GAH C5RR 34D1 P70X 3RFN SNRV";

std::array<std::uint8_t, 32> counting_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), 0);
  return k;
}

TEST(RecoveryKey, KnownTexts) {
  std::array<std::uint8_t, 32> zero{};
  std::string expected;
  // Twelve groups hold 240 bits, all of them from the key. The last eight characters hold the
  // other 16 key bits and the 24 check bits: the 7 (00111) carries the last key bit, 0, and the
  // first four check bits. The check value of a zero key is therefore not zero.
  for (int i = 0; i < 12; ++i) expected += "0000 ";
  expected += "0007 MEPH";
  EXPECT_EQ(crypt::format_recovery_key(zero).text(), expected);
  EXPECT_EQ(crypt::format_recovery_key(counting_key()).text(), kCounting);
  EXPECT_EQ(kCounting.size(), crypt::kRecoveryKeyLength);
}

TEST(RecoveryKey, RandomKeysRoundTrip) {
  // The fixed seed gives the same 500 keys on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    std::array<std::uint8_t, 32> key{};
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    const crypt::Secret text = crypt::format_recovery_key(key);
    ASSERT_EQ(text.size(), 69u);
    auto back = crypt::parse_recovery_key(text.text());
    ASSERT_TRUE(back.ok()) << text.text();
    EXPECT_TRUE(*back == crypt::Secret(key));
  }
}

std::string replaced(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: it would be found at every position and the loop
  // would not end.
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

TEST(RecoveryKey, WhatPeopleType) {
  const std::string good(kCounting);
  std::string lower = good;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string missing = "some of it is missing.", long_ = "it is too long.", typo = "there is a typo in it.",
                    stranger = "it has a character no recovery key has.";
  std::string wrong = good;
  // Position 5 is the first character of the second group, here 4, which becomes A. The choice
  // between two letters makes sure the character really changes, and as both are in the alphabet
  // only the check value can tell.
  wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string typed;
    std::string why;  // empty: it reads as the key
  };
  // The rows with extra characters fix the order of the checks: a "U" in 57th place is reported as
  // foreign, while "0U" is too long at the 0, before the U is reached.
  const Case cases[] = {
      {"as shown", good, ""},
      {"lower case", lower, ""},
      {"no spaces", replaced(good, " ", ""), ""},
      {"hyphens between groups", replaced(good, " ", "-"), ""},
      {"O for 0", replaced(good, "0", "O"), ""},
      {"o for 0", replaced(good, "0", "o"), ""},
      {"I for 1", replaced(good, "1", "I"), ""},
      {"l for 1", replaced(good, "1", "l"), ""},
      {"L for 1", replaced(good, "1", "L"), ""},
      {"no-break spaces", replaced(good, " ", "\u00a0"), ""},
      {"ideographic and em spaces, tabs and lines", "\u3000" + replaced(good, " ", "\u2003\t") + "\n", ""},
      {"a U", "U" + good.substr(1), stranger},
      {"punctuation", replaced(good, " ", "."), stranger},
      {"a non-ASCII letter", "\xc3\x89" + good.substr(1), stranger},
      {"a byte that is not UTF-8", good.substr(0, 10) + "\xff" + good.substr(10), stranger},
      {"55 characters", good.substr(0, good.size() - 1), missing},
      {"nothing", "", missing},
      {"57 characters", good + "0", long_},
      {"57th character foreign", good + "U", stranger},
      {"58 characters, the first problem decides", good + "0U", long_},
      {"one wrong character", wrong, typo},
  };
  for (const Case& c : cases) {
    auto key = crypt::parse_recovery_key(c.typed);
    if (c.why.empty()) {
      // These checks end the test at once, because reading the key of a failed result, or the
      // error of a good one, would make no sense.
      ASSERT_TRUE(key.ok()) << c.what << ": " << key.error().text();
      EXPECT_TRUE(*key == crypt::Secret(counting_key())) << c.what;
    } else {
      ASSERT_FALSE(key.ok()) << c.what;
      EXPECT_EQ(key.error().text(), "That recovery key is not right: " + c.why) << c.what;
    }
  }
}

TEST(RecoveryKey, ReasonsAreTranslatedInsideTheSentence) {
  testing_support::LangScope polish(l10n::Lang::Polish);
  // One foreign letter is also far too short a text, yet the expected reason is the foreign
  // character: it is met first, before the length can be judged at the end.
  auto key = crypt::parse_recovery_key("U");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().text(),
            "Ten klucz odzyskiwania jest niepoprawny: zawiera znak, którego nie ma żaden klucz odzyskiwania.");
}

}  // namespace recovery_test
}  // namespace
