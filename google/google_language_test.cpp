// The Google library's sentences in Polish and German: a few as the library
// makes them, every kept sentence has its entries, and the sign-in
// sentences keep the phrase the sync round looks for in every language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/testing/support.h"
#include "google/drive.h"
#include "google/http.h"
#include "google/listener.h"
#include "google/listing.h"
#include "google/refusal.h"
#include "google/token.h"

namespace {

using l10n::Lang;

google::Answer answer(std::uint16_t status, const std::string& body) {
  google::Answer a;
  a.status = status;
  a.body = google::Secret::of_text(body);
  return a;
}

// An empty array is valid JSON but has the wrong shape for a page, so the refusal is about the
// content and not about the parsing.
std::string unreadable_list() {
  const std::string body = "[]";
  return google::read_page({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}).error().text();
}

TEST(GoogleLanguage, SentencesComeOutInTheProcessLanguage) {
  struct Case {
    // A function and not a finished string: the sentence is put into words when it is made, so it
    // must be made after the loop has set the row's language.
    std::function<std::string()> make;
    Lang lang;
    std::string want;
  };
  const auto refused = [](std::uint16_t status, const std::string& body) {
    // The copy matters: body refers to a temporary of the table row, which is gone by the time the
    // loop calls the function.
    return [=] { return google::refusal(answer(status, body)).text(); };
  };
  const auto stored = [] { return google::Token::parse("{}").error().text(); };
  const auto two = [] { return google::two_files("devices/a/1.cvn"); };
  const Case cases[] = {
      {stored, Lang::Polish, "Logowanie do Google straciło ważność. Zaloguj się ponownie."},
      {stored, Lang::German, "Die Google-Anmeldung ist nicht mehr gültig. Melde dich erneut an."},
      {refused(503, ""), Lang::Polish, "Google ma problemy (503). Spróbuj ponownie później."},
      {refused(503, ""), Lang::German, "Google hat gerade Probleme (503). Versuch es später noch einmal."},
      {refused(404, R"({"error":{"errors":[{"reason":"notFound"}]}})"), Lang::German,
       "Google hat die Anfrage abgelehnt (404, notFound)."},
      {refused(403, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})"), Lang::Polish,
       "Dysk Google jest pełny."},
      {two, Lang::Polish,
       "Na Dysku Google są dwa różne pliki o nazwie devices/a/1.cvn. Żaden z nich nie został zmieniony."},
      {two, Lang::German,
       "In Google Drive liegen zwei verschiedene Dateien namens devices/a/1.cvn. Keine davon wurde geändert."},
      {unreadable_list, Lang::German, "Google hat eine Dateiliste geschickt, die Corvane nicht lesen kann."},
      {two, Lang::English, "Google Drive holds two different files named devices/a/1.cvn. Neither was changed."},
  };
  for (const Case& c : cases) {
    testing_support::LangScope lang(c.lang);
    EXPECT_EQ(c.make(), c.want) << c.lang.code();
  }
  testing_support::LangScope polish(Lang::Polish);
  EXPECT_NE(google::listener::page().find("<p>Możesz zamknąć tę kartę i wrócić do Corvane.</p>"), std::string::npos);
}

// These sentences reach the message table through a name, where the
// sources check cannot see them.
TEST(GoogleLanguage, EveryNamedSentenceHasAnEntry) {
  // Kept by hand, so a new named sentence is covered only once it is added here. The two kTimedOut
  // are different constants, one of them the listener's.
  const std::string_view named[] = {
      google::kSignInAgain,      google::kNameNotAllowed,       google::kTooLargeFile,
      google::kListDoesNotEnd,   google::kNoUpload,             google::kUploadElsewhere,
      google::kNoRandomness,     google::kBadRequest,           google::kCannotReach,
      google::kTimedOut,         google::kConnectionFailed,     google::kCutOff,
      google::kTooLarge,         google::kUnreadableList,       google::listener::kCannotListen,
      google::listener::kNoPort, google::listener::kPortFailed, google::listener::kTimedOut,
      google::listener::kStopped,
  };
  for (std::string_view s : named) EXPECT_TRUE(l10n::entries().contains(std::string(s))) << s;
}

TEST(GoogleLanguage, OnlySignInSentencesAskForASignInInEveryLanguage) {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  // An empty variable counts as unset. The fallback climbs twice from this source file, first to
  // google and then to the root that holds core.
  const std::filesystem::path root =
      dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(__FILE__).parent_path().parent_path();
  const nlohmann::json table =
      nlohmann::json::parse(testing_support::read_file(root / "core" / "base" / "messages" / "google.json"));
  int asking = 0;
  for (Lang lang : {Lang::English, Lang::Polish, Lang::German}) {
    testing_support::LangScope scope(lang);
    for (const auto& [key, entry] : table.items()) {
      // The bare phrase has an entry of its own but is no sentence: lacking the full stop, it
      // would be taken below for one that does not ask.
      if (key == "Sign in again") continue;
      // Decided from the English key, so the expected answer is the same in each language.
      const bool asks = key.ends_with("Sign in again.");
      asking += asks;
      // Fails both ways: when a translation loses the phrase that asks for a sign-in, and when a
      // sentence that should not ask has it.
      EXPECT_EQ(google::asks_sign_in(l10n::fill(key)), asks) << lang.code() << ": " << key;
    }
  }
  // Four sentences ask, each met once in three languages, which makes 12. With an empty table the
  // loop would check nothing and pass, and this count catches that. Adding or removing such a
  // sentence means changing the 4.
  EXPECT_EQ(asking, 3 * 4);
}

}  // namespace
