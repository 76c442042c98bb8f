/*
 * Tests the bridge at two levels: crafted answers go straight to read_answer, while the add tests
 * run through database_path and the core against a database in a temporary folder. Since
 * outside::language acts once per process, its test has to come first, and later tests choose
 * their language with LangScope instead of the environment.
 */
#include "hosts/outside.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ffi/ffi.h"
#include "core/base/l10n.h"
#include "core/testing/support.h"

namespace {

using outside::Added;
using outside::Failure;
using testing_support::EnvScope;
using testing_support::LangScope;

constexpr const char* kFallback = "Something went wrong inside Corvane. Try again.";

// A text the way the core hands one out: corvane_free gives it back.
char* handed(const char* text) { return ffi::to_c(text); }

// First in this program: the language is taken once per process.
TEST(Language, TakenOnceFromTheEnvironment) {
  LangScope restore(l10n::Lang::English);
  {
    // The region and encoding after "de" must not keep German from being recognised.
    EnvScope lang("CORVANE_LANG", "de_AT.UTF-8");
    outside::language();
  }
  EXPECT_EQ(l10n::current(), l10n::Lang::German);
  // A different language, so that a second reading of the environment would show; database_path
  // calls language too and must not change it either.
  EnvScope lang("CORVANE_LANG", "pl");
  outside::language();
  (void)outside::database_path();
  EXPECT_EQ(l10n::current(), l10n::Lang::German);
}

// The rows cover the order of the checks as well as the types: a string "err" beats a complete
// result, a null one counts as absent, and "remind" given as 1 or "yes" spoils the whole answer.
// Unknown members such as "more" are ignored.
TEST(ReadAnswer, CraftedAnswers) {
  struct Case {
    const char* answer;  // nullptr: the core answered NULL
    std::optional<Added> added;
    std::string why;  // when not added
  };
  const Case cases[] = {
      {R"({"date":"2026-03-10","remind":true,"said":"Added."})", Added{"2026-03-10", true, "Added."}, ""},
      {R"({"date":"2026-03-10","said":"Added."})", Added{"2026-03-10", false, "Added."}, ""},
      {R"({"date":"2026-03-10","remind":null,"said":"Added.","more":[1]})", Added{"2026-03-10", false, "Added."}, ""},
      {R"({"err":"The database is busy."})", std::nullopt, "The database is busy."},
      {R"({"err":"No.","date":"2026-03-10","said":"Added."})", std::nullopt, "No."},
      {R"({"err":null,"date":"2026-03-10","said":"Added."})", Added{"2026-03-10", false, "Added."}, ""},
      {R"({"date":"2026-03-10","remind":true})", std::nullopt, kFallback},
      {R"({"said":"Added."})", std::nullopt, kFallback},
      {R"({"date":"2026-03-10","remind":"yes","said":"Added."})", std::nullopt, kFallback},
      {R"({"date":20260310,"said":"Added."})", std::nullopt, kFallback},
      {R"({"err":42})", std::nullopt, kFallback},
      {R"({"date":"2026-03-10","remind":1,"said":"Added."})", std::nullopt, kFallback},
      {R"([])", std::nullopt, kFallback},
      {R"("text")", std::nullopt, kFallback},
      {R"({"date":)", std::nullopt, kFallback},
      {"", std::nullopt, kFallback},
      {nullptr, std::nullopt, kFallback},
  };
  for (const Case& c : cases) {
    // AddressSanitizer reports a text freed twice or never.
    auto got = outside::read_answer(c.answer ? handed(c.answer) : nullptr);
    const char* name = c.answer ? c.answer : "NULL";
    if (c.added) {
      // Stops here on a mismatch, as the next line reads the value.
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(*got, *c.added) << name;
    } else {
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error().why, c.why) << name;
    }
  }
}

// A null answer leads straight to fallback, so the sentence seen here is the one the core gives
// for the current language.
TEST(ReadAnswer, TheFallbackIsInTheProcessLanguage) {
  LangScope german(l10n::Lang::German);
  auto got = outside::read_answer(nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().why, "In Corvane ist etwas schiefgegangen. Versuch es noch einmal.");
}

TEST(Add, ThroughTheDefaultDatabase) {
  testing_support::TempDir dir;
  // The test does not make the "data" folder itself; adding the first task has to.
  const std::string db = (dir / "data" / "corvane.sqlite").string();
  EnvScope path("CORVANE_DB", db);
  EXPECT_EQ(outside::database_path(), db);
  auto added = outside::add("Call mum");
  ASSERT_TRUE(added) << added.error().why;
  EXPECT_EQ(added->said, "Added “Call mum” to today.");
  EXPECT_FALSE(added->remind);

  // With no text of its own, the shared task still has to carry the page's title in its sentence.
  auto shared = outside::add("", "https://example.org/page", "A page");
  ASSERT_TRUE(shared) << shared.error().why;
  EXPECT_NE(shared->said.find("A page"), std::string::npos);

  // The store's own refusal passes unchanged, in the process language.
  LangScope polish(l10n::Lang::Polish);
  // A lone space counts as no text, so with no link there is nothing to add.
  auto refused = outside::add(" ", "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().why, l10n::fill("There is no text or link here to make a task of."));
  // Without this line the one above would also pass if the sentence had no Polish translation and
  // fill gave the English back.
  EXPECT_NE(refused.error().why, "There is no text or link here to make a task of.");
}

TEST(Add, NoPathGivesTheFallbackWithoutCallingTheCore) {
  EnvScope db("CORVANE_DB", "");
  EXPECT_EQ(outside::database_path(), std::nullopt);
  // add returns before it reaches the core when there is no path, so the sentence comes from
  // fallback.
  auto added = outside::add("Anything");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().why, kFallback);
}

}  // namespace
