// The answers about characters against ICU's own, for every code point
// (those answered without ICU, ASCII, most of all), stepping back against
// ICU's macro on broken bytes too, and lower-casing against ICU's strings.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace {

TEST(Unicode, EveryCodePointHasIcusProperties) {
  for (UChar32 c = -1; c <= 0x10FFFF; ++c) {
    const bool ok = c >= 0;
    const int8_t t = ok ? u_charType(c) : 0;
    ASSERT_EQ(unicode::is_white_space(c), ok && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) << c;
    ASSERT_EQ(unicode::is_white_space(c), ok && u_isUWhiteSpace(c)) << c;
    ASSERT_EQ(unicode::is_alphabetic(c), ok && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) << c;
    ASSERT_EQ(unicode::is_decimal_digit(c), ok && u_isdigit(c)) << c;
    ASSERT_EQ(unicode::is_number(c),
              ok && (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER))
        << c;
    const bool quote = t == U_START_PUNCTUATION || t == U_END_PUNCTUATION || t == U_INITIAL_PUNCTUATION ||
                       t == U_FINAL_PUNCTUATION || (ok && u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK));
    ASSERT_EQ(unicode::is_quote_or_bracket(c), ok && quote) << c;
  }
}

// Random bytes, most of them parts of UTF-8 sequences, stepped back over from the
// end to the start both ways.
TEST(Unicode, SteppingBackMatchesIcusMacroOnAnyBytes) {
  std::mt19937 random(7);
  const unsigned char parts[] = {'a', ' ', 0x80, 0xBF, 0xC2, 0xC0, 0xE0, 0xE2, 0xED, 0xA0, 0xF0, 0xF4, 0x90, 0xFF, 0x9F};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < n; ++k) s += static_cast<char>(parts[random() % sizeof parts]);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t start = static_cast<int32_t>(random() % 3) % n;
    int32_t mine = n, theirs = n;
    while (theirs > start) {
      UChar32 expected;
      U8_PREV(p, start, theirs, expected);
      const int32_t got = unicode::previous(p, start, mine);
      ASSERT_EQ(got, expected) << round;
      ASSERT_EQ(mine, theirs) << round;
    }
  }
}

std::string icu_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

TEST(Unicode, LowerCasingIsIcusRootLowerCasing) {
  const std::string cases[] = {
      "",
      "Plain ASCII, WITH Digits 0123 and !?#",
      "Zażółć GĘŚLĄ JAŹŃ",
      "Straße GROSS ẞ",
      "İstanbul DİYARBAKIR",  // a dotted capital I lower-cases to two code points
      "ΟΔΥΣΣΕΥΣ",             // the final sigma follows the context
      "Ⅻ ǅ ῼ 𐐀",
      "broken \xC3 byte \xFF and \xED\xA0\x80 surrogate",
      std::string("with a\0nul", 10),
  };
  for (const std::string& text : cases) EXPECT_EQ(unicode::lower(text), icu_lower(text)) << text;
  // Long text, where the lower-cased form is longer than the buffer first
  // guessed for it.
  std::string many;
  for (int i = 0; i < 500; ++i) many += "İ";
  EXPECT_EQ(unicode::lower(many), icu_lower(many));
}

TEST(Unicode, Utf8StepsAndSpacesAgree) {
  const std::string s = "a\xC2\xA0" "b\xE2\x80\x83";
  std::size_t at = s.size();
  EXPECT_EQ(utf8::previous(s, at), 0x2003);
  EXPECT_TRUE(utf8::is_space(0x2003));
  EXPECT_EQ(utf8::previous(s, at), 'b');
  EXPECT_EQ(utf8::previous(s, at), 0xA0);
  EXPECT_TRUE(utf8::is_space(0xA0));
  EXPECT_EQ(utf8::previous(s, at), 'a');
  EXPECT_EQ(at, 0u);
}

}  // namespace
