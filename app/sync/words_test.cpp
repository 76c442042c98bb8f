// The recovery words and their four commands: pending keys by purpose, the
// typed forms that pass, the owner check's three answers, copying.
#include "app/sync/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/sync/commands.h"
#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/testing/commands.h"
#include "core/sync/keys/recovery.h"
#include "core/testing/support.h"

namespace {

using app::sync::Purpose;

// Rewrites words as a user might type them: "ABCD EFGH" with "-" becomes "abcd-efgh". The cast is
// needed because tolower is undefined for negative char values.
std::string lower_joined(std::string_view words, std::string_view sep) {
  std::string out;
  for (char c : words) {
    if (c == ' ') out += sep;
    else out += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The order of the four calls matters. Each replaces the slot, so only `again` is pending
// afterwards: `first` and `second` have the right purpose but an old key, and `reset` was replaced
// as well.
TEST(Words, OnlyTheLastWordsOfTheAskedPurposePass) {
  const std::string not_shown = "These are not the words that were shown. Start again.";
  auto first = app::sync::new_words(Purpose::New).value();
  auto second = app::sync::new_words(Purpose::New).value();
  auto reset = app::sync::new_words(Purpose::Reset).value();
  auto again = app::sync::new_words(Purpose::New).value();
  struct Case {
    std::string typed;
    Purpose purpose;
    std::string error;  // empty: passes
  };
  const std::string a = std::string(again.text());
  // The last two rows fail while being parsed, before the slot is looked at. The first 60
  // characters are 12 groups of 4, each with its space, so 48 of the 56 characters; adding " 0000"
  // makes 60, four too many.
  const Case cases[] = {
      {a, Purpose::New, ""},
      {a, Purpose::New, ""},  // checking leaves the slot as it was
      {lower_joined(a, ""), Purpose::New, ""},
      {lower_joined(a, "-"), Purpose::New, ""},
      {"  " + lower_joined(a, "\n") + "\t", Purpose::New, ""},
      {std::string(first.text()), Purpose::New, not_shown},
      {std::string(second.text()), Purpose::New, not_shown},
      {std::string(reset.text()), Purpose::New, not_shown},
      {a, Purpose::Reset, not_shown},
      {a.substr(0, 60), Purpose::New, "That recovery key is not right: some of it is missing."},
      {a + " 0000", Purpose::New, "That recovery key is not right: it is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto key = app::sync::check_words(c.typed, c.purpose);
    if (c.error.empty()) {
      ASSERT_TRUE(key) << key.error().text();
      // Success alone would not show which key came back, so it is turned into words again and
      // compared with those handed out.
      EXPECT_TRUE(corvane::sync::crypt::format_recovery_key(app::sync::account_key(*key)) == again);
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().text(), c.error);
    }
  }
  auto r = app::sync::new_words(Purpose::Reset).value();
  EXPECT_TRUE(app::sync::check_words(r.text(), Purpose::Reset));
  EXPECT_FALSE(app::sync::check_words(r.text(), Purpose::New));
  // The same words passed for Reset a moment ago, so the failure below can only come from the
  // emptied slot.
  app::sync::forget_words();
  EXPECT_FALSE(app::sync::check_words(r.text(), Purpose::Reset));
}

TEST(Words, NewWordsAreFreshRecoveryKeys) {
  auto a = app::sync::new_words(Purpose::New).value();
  auto b = app::sync::new_words(Purpose::New).value();
  // 14 groups of 4 make 56 characters, and the 13 spaces between them bring it to 69.
  EXPECT_EQ(a.size(), 69u);
  EXPECT_FALSE(a == b);
  // `b` has already replaced `a` in the slot; parsing checks only the form of the words, so `a`
  // still reads as a key.
  EXPECT_TRUE(corvane::sync::crypt::parse_recovery_key(a.text()));
}

// Each test gets a new keyring and command table, but the pending slot belongs to the process and
// is not reset here. A test that depends on pending words has to make its own first.
class WordsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app::secrets::use_keyring(keyring);
    app::register_sync_commands(t.table);
  }
  void TearDown() override { app::secrets::use_keyring(nullptr); }

  std::shared_ptr<app::secrets::MemoryKeyring> keyring = std::make_shared<app::secrets::MemoryKeyring>();
  app::testing::Commands t;
};

// Inside this namespace the plain name means this sentence, not the integer app::sync::kNoAgent,
// which is why the cases below write -2.
const std::string kNoAgent =
    "No password prompt is running, so the words stay hidden: this computer has no polkit authentication agent. "
    "Install one, such as polkit-gnome or lxpolkit, start it with your session, then try again.";
const std::string kNoPolkit =
    "This computer can't ask for your password, so the words stay hidden: polkit is not running, or Corvane's "
    "password check is not installed. Install Corvane from its package, then try again.";

TEST_F(WordsCommands, ShowingTheWordsAsksTheOwnerFirst) {
  app::sync::Secret key(32);
  // Fixed bytes 0, 3, 6 up to 93, so the expected words can be worked out before the command runs.
  for (std::size_t i = 0; i < 32; ++i) key.data()[i] = std::uint8_t(i * 3);
  std::string words(corvane::sync::crypt::format_recovery_key(app::sync::account_key(key)).text());
  struct Case {
    int owner;
    bool has_key;
    std::string answer;
    bool ok;
  };
  // The answer of the passing row is a JSON string, hence the quotes. The last row has neither
  // consent nor key and must give the same refusal as with a key, so a refused user does not learn
  // whether one is stored.
  const Case cases[] = {
      {1, true, "\"" + words + "\"", true},
      {0, true, "The words are shown only after you enter your password.", false},
      {-2, true, kNoAgent, false},
      {-1, true, kNoPolkit, false},
      {7, true, kNoPolkit, false},
      {1, false, "The key is not in this computer's keyring.", false},
      {0, false, "The words are shown only after you enter your password.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    // The keyring lives on from case to case, so each one has to set or remove the key itself.
    if (c.has_key) keyring->put(app::secrets::sync_service(), "key", key.span());
    else keyring->remove(app::secrets::sync_service().c_str(), "key");
    t.platform.owner = c.owner;
    t.platform.calls.clear();
    auto a = t.run("sync_show_words", nlohmann::json::object());
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.text, c.answer);
    // One call in every case, also when there is no key: the owner is asked before the keyring's
    // content can decide the answer.
    ASSERT_EQ(t.platform.calls.size(), 1u);
    EXPECT_EQ(t.platform.calls[0], "confirm_owner show your recovery words");
  }
  // Shown while sync is off too, and the reason is translated.
  testing_support::LangScope pl(l10n::Lang::Polish);
  t.platform.calls.clear();
  // The last case above removed the key, so it has to be put back.
  keyring->put(app::secrets::sync_service(), "key", key.span());
  t.platform.owner = 1;
  EXPECT_TRUE(t.run("sync_show_words", nlohmann::json::object()).ok);
  EXPECT_EQ(t.platform.calls[0], "confirm_owner pokazać Twoje słowa odzyskiwania");
}

TEST_F(WordsCommands, CancellingWithdrawsTheOwnerCheck) {
  t.platform.calls.clear();
  EXPECT_EQ(t.run("sync_cancel_words", nlohmann::json::object()).text, "null");
  EXPECT_EQ(t.platform.calls, (std::vector<std::string>{"cancel_owner"}));
}

TEST_F(WordsCommands, CopyingTakesAnyTextButOneHoldingANul) {
  EXPECT_EQ(t.run("sync_copy_words", {{"words", "ABCD EFGH"}}).text, "null");
  EXPECT_EQ(t.run("sync_copy_words", {{"words", ""}}).text, "null");
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold just "AB".
  auto nul = t.run("sync_copy_words", {{"words", std::string("AB\0CD", 5)}});
  EXPECT_FALSE(nul.ok);
  EXPECT_EQ(nul.text, "Nothing to copy.");
  // The empty text was handed to the platform like any other, while the refused one never reached
  // it.
  EXPECT_EQ(t.platform.copied, (std::vector<std::string>{"ABCD EFGH", ""}));
}

// The slot is followed through the commands: words made for a new sync are refused by the reset,
// then words made for the reset replace them.
TEST_F(WordsCommands, NewAndResetWordsPairOnlyWithTheirOwnCommand) {
  auto made = t.run("sync_new_words", nlohmann::json::object());
  ASSERT_TRUE(made.ok);
  std::string words = nlohmann::json::parse(made.text).get<std::string>();
  auto reset = t.run("sync_reset", {{"words", words}});
  EXPECT_EQ(reset.text, "These are not the words that were shown. Start again.");
  auto reset_made = t.run("sync_reset_words", nlohmann::json::object());
  std::string reset_words = nlohmann::json::parse(reset_made.text).get<std::string>();
  // "Sync is off." shows that the words were accepted: the wrong ones above were refused with
  // another sentence, so the words are checked before the sync state.
  EXPECT_EQ(t.run("sync_reset", {{"words", reset_words}}).text, "Sync is off.");
  // Text that doesn't parse gets the parser's sentence, even with a reset key pending.
  EXPECT_EQ(t.run("sync_reset", {{"words", "not words"}}).text,
            "That recovery key is not right: some of it is missing.");
}

}  // namespace
