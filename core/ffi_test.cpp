/*
 * Checks the C boundary from C++: a C string goes in, and the char pointer that comes back is
 * compared and then handed to corvane_free. The cases cover translation under a chosen language,
 * and input that must give an empty string rather than null.
 */
#include "core/ffi.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/testing/support.h"

namespace {

using l10n::Lang;
using testing_support::LangScope;

// The answer of corvane_say as a C++ string, released as the C side would.
std::string say(const char* text) {
  // The owner frees the answer on each path, after the return value has been copied out of it.
  std::unique_ptr<char, decltype(&corvane_free)> out(corvane_say(text), &corvane_free);
  EXPECT_NE(out.get(), nullptr) << (text ? text : "(null)");
  return out ? std::string(out.get()) : std::string("(null)");
}

TEST(Say, TranslatesIntoTheProcessLanguage) {
  struct Case {
    Lang lang;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {Lang::German, "Sync is off.", "Die Synchronisierung ist aus."},
      {Lang::Polish, "Sync is off.", "Synchronizacja jest wyłączona."},
      {Lang::English, "Sync is off.", "Sync is off."},
      {Lang::German, "File##menu", "Ablage"},
      {Lang::English, "File##menu", "File"},
      {Lang::German, "Not in the table {x}", "Not in the table {x}"},
      {Lang::German, "Not in the table##either", "Not in the table"},
      {Lang::Polish, "", ""},
  };
  for (const Case& c : cases) {
    LangScope lang(c.lang);
    EXPECT_EQ(say(c.text), c.want) << c.text;
  }
}

TEST(Say, NullAndBrokenTextGiveAnEmptyString) {
  EXPECT_EQ(say(nullptr), "");
  EXPECT_EQ(say("\xff\xfe"), "");
  // The text ends on a lead byte with its continuation missing.
  EXPECT_EQ(say("caf\xc3"), "");
  corvane_free(nullptr);
}

TEST(Say, TextWithANulCannotCrossTheBoundary) {
  // The explicit length 3 keeps the NUL inside the view; a plain literal would stop at "a".
  EXPECT_EQ(ffi::to_c(std::string_view("a\0b", 3)), nullptr);
  char* plain = ffi::to_c("ab");
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain, "ab");
  corvane_free(plain);
}

}  // namespace
