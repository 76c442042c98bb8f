/*
 * Exercises changes to single tasks through the store: name, note, link, place and mute flag, then
 * which link a task opens and which sound a kind plays. Each test starts from one day holding two
 * tasks. A call names its task by date, zero-based page index and text, and its answer is compared
 * with what was stored, read back by a separate path: the task table, the page text, or a snapshot
 * of the user data. Where a refusal must leave nothing behind, the snapshots before and after it
 * are compared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/md/md.h"
#include "core/rules/place.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace edit_test {

using testing_support::LangScope;

constexpr std::int64_t kNow = 1'715'335'200;  // 2024-05-10 10:00 UTC
constexpr const char* kDate = "2024-05-10";
// As a name, note or link this means "leave it as it is". An empty string is different: it clears
// a note or link, and is refused as a name.
constexpr auto none = std::nullopt;

// A task's columns as the table holds them. `place` stays optional so that no place can be told
// from an empty text.
struct Row {
  std::int64_t id = 0;
  std::string text, note, link;
  std::optional<std::string> place;
  bool muted = false;
};

class Edit : public testing_support::StoreTest {
 protected:
  // kNow counts seconds and the fixture takes milliseconds, hence the factor. At 10:00 UTC the
  // local day is kDate itself.
  Edit() : StoreTest("UTC", kNow * 1000) {}
  void SetUp() override {
    store::Extras extras;
    extras.note = "Old note";
    extras.link = "https://example.com/old";
    // Both tasks get the same note and link, so either can show that a field was kept. A failed
    // assertion here makes gtest skip the test body.
    auto day = s().add_tasks(kDate, {"Call Anna", "Buy milk"}, extras);
    ASSERT_TRUE(day) << day.error().text();
  }

  // Looks up a task by its exact text on kDate, skipping removed ones, so after a rename it must
  // be asked for by the new name. Without a match it records a failure and returns a default Row
  // with id 0.
  Row row(const std::string& text) {
    Row r;
    auto q = db_.db().prepare(
        "SELECT id, text, note, link, place, muted FROM task WHERE date = ?1 AND text = ?2 AND removed_at IS NULL");
    EXPECT_TRUE(q.ok());
    q->bind(1, kDate).bind(2, text);
    auto found = q->step();
    EXPECT_TRUE(found.ok() && *found) << "no row for " << text;
    // EXPECT_TRUE does not stop the function, so the check is repeated before the columns are
    // read.
    if (found.ok() && *found)
      r = {q->int64(0), q->text(1), q->text(2), q->text(3), q->opt_text(4), q->int64(5) != 0};
    return r;
  }

  // Reads the stored page afresh instead of relying on the day an edit returned. A failed read is
  // recorded and gives an empty text, so the caller's comparison still runs.
  std::string body() {
    auto stored = store::read_day(db_.db(), kDate);
    EXPECT_TRUE(stored.ok());
    return stored.ok() ? stored->body : "";
  }

  // Every row of user data, to prove that a refused call wrote nothing.
  std::string state() { return testing_support::snapshot(db_.db()); }
};

TEST_F(Edit, OnlyANoteChangesOnlyTheNote) {
  const auto before = row("Call Anna");
  // Only the outer spaces of the note go; its inner markup is kept as typed.
  auto edited = s().edit_task(kDate, 0, "Call Anna", none, std::string("  New **note**  "), none);
  ASSERT_TRUE(edited) << edited.error().text();
  const auto& [day, spot] = *edited;
  EXPECT_EQ(day.date, kDate);
  ASSERT_TRUE(spot);
  EXPECT_EQ(*spot, (store::TaskSpot{kDate, 0, "Call Anna"}));
  EXPECT_EQ(day.tasks.at(0).note, "New **note**");
  const auto after = row("Call Anna");
  // An unchanged id shows that the row was updated in place, not removed and added again.
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.note, "New **note**");
  EXPECT_EQ(after.link, "https://example.com/old");
  // The note lives in the table alone, so the page text is the same as before the edit.
  EXPECT_EQ(body(), "- [ ] Call Anna\n- [ ] Buy milk\n");
}

TEST_F(Edit, LinksAreNormalisedClearedOrKept) {
  struct Case {
    std::optional<std::string> given;
    std::string stored;
  };
  // The cases run in order on one task and build on each other: the third gives no link and so
  // must still find example.org/new from the second. A missing scheme becomes https, and a link of
  // blanks clears the stored one.
  const Case cases[] = {
      {none, "https://example.com/old"},
      {"  example.org/new ", "https://example.org/new"},
      {none, "https://example.org/new"},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("(missing)"));
    auto edited = s().edit_task(kDate, 1, "Buy milk", none, none, c.given);
    ASSERT_TRUE(edited) << edited.error().text();
    EXPECT_EQ(row("Buy milk").link, c.stored);
    EXPECT_EQ(row("Buy milk").note, "Old note");
  }
  // An empty note clears it.
  ASSERT_TRUE(s().edit_task(kDate, 1, "Buy milk", none, std::string(" \n "), none));
  EXPECT_EQ(row("Buy milk").note, "");
}

TEST_F(Edit, RenamingKeepsTheTaskAndRewritesItsLine) {
  const auto before = row("Call Anna");
  // Outer spaces are trimmed and inner runs shrink to one, so "  Call   Anna and Ben " is stored
  // as "Call Anna and Ben". The empty link clears the old one in the same call.
  auto edited = s().edit_task(kDate, 0, "Call Anna", std::string("  Call   Anna and Ben "), std::string("Bring cake"),
                              std::string(""));
  ASSERT_TRUE(edited) << edited.error().text();
  const auto& [day, spot] = *edited;
  ASSERT_TRUE(spot);
  EXPECT_EQ(*spot, (store::TaskSpot{kDate, 0, "Call Anna and Ben"}));
  EXPECT_EQ(day.body, "- [ ] Call Anna and Ben\n- [ ] Buy milk\n");
  EXPECT_EQ(day.tasks.at(0).text, "Call Anna and Ben");
  const auto after = row("Call Anna and Ben");
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.note, "Bring cake");
  EXPECT_EQ(after.link, "");
}

TEST_F(Edit, RenamingFindsTheTaskNearItsIndex) {
  // The page changed under the caller: the task is found again by its text.
  ASSERT_TRUE(s().add_tasks(kDate, {"Water plants"}, {}));
  // The page has three tasks, at 0 to 2, so index 5 points at none of them and the text has to
  // lead back to the task at 0.
  auto edited = s().edit_task(kDate, 5, "Call Anna", std::string("Call Ben"), none, none);
  ASSERT_TRUE(edited) << edited.error().text();
  EXPECT_EQ(body(), "- [ ] Call Ben\n- [ ] Buy milk\n- [ ] Water plants\n");
}

TEST_F(Edit, RefusalsSayWhyAndWriteNothing) {
  const std::string nameless = "A task needs a name. To get rid of it, remove it.";
  struct Case {
    const char* what;
    std::string date;
    std::size_t index;
    std::string text;
    std::optional<std::string> name, note, link;
    std::string message;
  };
  // Each case expects its own message, so a refusal for another reason fails the test. The long
  // note is 20,001 characters, one over the limit, and "- [ ] " is a checkbox with no name after
  // it.
  const Case cases[] = {
      {"date", "2024-5-10", 0, "Call Anna", none, none, none, "\"2024-5-10\" is not a date. Use YYYY-MM-DD."},
      {"link", kDate, 0, "Call Anna", none, none, "not a link",
       "That link doesn't look right. It should be a web address."},
      {"note", kDate, 0, "Call Anna", none, std::string(20'001, 'n'), none,
       "That description is too long (20,000 characters at most)."},
      {"empty name", kDate, 0, "Call Anna", "- [ ] ", none, none, nameless},
      {"no task", kDate, 0, "Call Bob", none, "x", none,
       "No task \"Call Bob\" on that day. It may have been edited or moved."},
      // These two fail inside the write, after the note and link were set:
      // both roll back.
      {"name reads as nothing", kDate, 0, "Call Anna", "<!-- -->", "lost", "example.com", nameless},
      {"name changes the page", kDate, 0, "Call Anna", "[x]: /u", "lost", "example.com",
       "That name would change other lines of the note. Try it without list or code marks."},
  };
  // Taken once before the loop and compared once after it, so a write left behind by one of the
  // refused calls shows up at the end.
  const std::string before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto edited = s().edit_task(c.date, c.index, c.text, c.name, c.note, c.link);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().text(), c.message);
  }
  EXPECT_EQ(state(), before);
}

TEST_F(Edit, ChecksComeBeforeTheWriteLock) {
  auto other = db_.open_again();
  ASSERT_TRUE(other);
  // The second connection holds SQLite's write lock from here on. An edit that tried to write
  // first would meet the lock, so getting the message about the name shows that the input was
  // checked earlier.
  ASSERT_TRUE(other->db().begin_immediate());
  auto edited = s().edit_task(kDate, 0, "Call Anna", std::string(" "), none, none);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().text(), "A task needs a name. To get rid of it, remove it.");
  place::Place nowhere;
  auto placed = s().set_place(kDate, 0, "Call Anna", nowhere);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().text(), "Search for a place, or paste a map link or an address.");
  EXPECT_FALSE(s().set_sound("focus", "harp"));
  // Ends the other connection's transaction, which gives the write lock back.
  other->db().rollback_quietly();
}

TEST_F(Edit, PlacesAreCheckedStoredAndCleared) {
  // Only the address and coordinates are given. The address is trimmed and the name comes from it:
  // "Main St 1, Berlin" gives "Main St 1".
  place::Place cafe;
  cafe.address = "  Main St 1, Berlin ";
  cafe.lat = 52.5;
  cafe.lon = 13.4;
  auto placed = s().set_place(kDate, 1, "Buy milk", cafe);
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(placed->second, (store::TaskSpot{kDate, 1, "Buy milk"}));
  // The stored JSON is compared as text, so the order of its keys and the empty url count too.
  EXPECT_EQ(row("Buy milk").place,
            R"({"name":"Main St 1","address":"Main St 1, Berlin","lat":52.5,"lon":13.4,"url":""})");
  ASSERT_TRUE(placed->first.tasks.at(1).place);
  EXPECT_EQ(placed->first.tasks.at(1).place->name, "Main St 1");
  EXPECT_FALSE(placed->first.tasks.at(1).maps.empty());

  // Taken after the place was stored, so the two refusals below must leave that place as it is.
  const std::string before = state();
  place::Place off = cafe;
  // Latitude ends at 90 degrees, so 91 is just off the map while the longitude stays valid.
  off.lat = 91;
  auto refused = s().set_place(kDate, 1, "Buy milk", off);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Those coordinates aren't on the map.");
  auto missing = s().set_place(kDate, 1, "Nobody", cafe);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No task \"Nobody\" on that day. It may have been edited or moved.");
  EXPECT_EQ(state(), before);

  auto cleared = s().set_place(kDate, 1, "Buy milk", std::nullopt);
  ASSERT_TRUE(cleared) << cleared.error().text();
  // A cleared place reads back as no value at all, not as an empty text or an empty JSON object.
  EXPECT_EQ(row("Buy milk").place, std::nullopt);
}

TEST_F(Edit, MuteSetsAndClearsTheFlag) {
  auto day = s().mute(kDate, 0, "Call Anna", true);
  ASSERT_TRUE(day) << day.error().text();
  EXPECT_TRUE(day->tasks.at(0).muted);
  // The neighbour is checked as well, since a flag set for the whole day would pass the line
  // above.
  EXPECT_FALSE(day->tasks.at(1).muted);
  EXPECT_TRUE(row("Call Anna").muted);
  ASSERT_TRUE(s().mute(kDate, 0, "Call Anna", false));
  EXPECT_FALSE(row("Call Anna").muted);
  auto missing = s().mute(kDate, 0, "Nobody", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No task \"Nobody\" on that day. It may have been edited or moved.");
}

TEST_F(Edit, LinkOfPrefersAMeetingLink) {
  const auto anna = row("Call Anna").id;
  // The task keeps its own link, as none is passed for it, so two links compete and the one in the
  // note wins. The full stop ending the sentence is not part of the link.
  ASSERT_TRUE(s().edit_task(kDate, 0, "Call Anna", none, std::string("Join at https://meet.google.com/abc-defg-hij."),
                            none));
  auto link = s().link_of(anna);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "https://meet.google.com/abc-defg-hij");

  // This note holds no link, so the task's own link is the answer.
  const auto milk = row("Buy milk").id;
  link = s().link_of(milk);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "https://example.com/old");

  ASSERT_TRUE(s().edit_task(kDate, 1, "Buy milk", none, std::string(""), std::string("")));
  link = s().link_of(milk);
  ASSERT_TRUE(link);
  // The outer result succeeded and the optional inside it is empty: having no link is an answer,
  // not an error. An id that matches no task, 9999 below, answers the same way.
  EXPECT_EQ(*link, std::nullopt);
  link = s().link_of(9999);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, std::nullopt);
}

TEST_F(Edit, LinkOfOpensTheOwnLinkWhole) {
  const auto milk = row("Buy milk").id;
  // The quotation marks are part of the link and must come back with it, not end it early.
  const std::string quoted = R"(https://example.com/list?item="milk")";
  ASSERT_TRUE(s().edit_task(kDate, 1, "Buy milk", none, none, quoted));
  auto link = s().link_of(milk);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, quoted);
}

TEST_F(Edit, LinkOfFindsRemovedTasks) {
  const auto anna = row("Call Anna").id;
  // The row is marked as removed directly in the table. row() skips such rows, so the id has to be
  // read before this.
  ASSERT_TRUE(db_.db().run("UPDATE task SET removed_at = 5 WHERE id = ?1", anna));
  auto link = s().link_of(anna);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "https://example.com/old");
}

TEST_F(Edit, SoundsPerKind) {
  auto chime = s().sound_for("reminder");
  ASSERT_TRUE(chime);
  EXPECT_EQ(*chime, "chime");
  auto bamboo = s().sound_for("nudge");
  ASSERT_TRUE(bamboo);
  EXPECT_EQ(*bamboo, "bamboo");
  // Reading is lenient and gives an unknown kind the bamboo sound, while set_sound refuses a kind
  // it does not know.
  auto other = s().sound_for("anything");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, "bamboo");

  ASSERT_TRUE(s().set_sound("reminder", "harp"));
  auto stored = s().setting("sound_reminder");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "harp");
  auto harp = s().sound_for("reminder");
  ASSERT_TRUE(harp);
  EXPECT_EQ(*harp, "harp");

  const std::string before = state();
  // Each pair breaks one thing: an unknown kind, an unknown sound, and a known kind with a capital
  // letter. The first names std::pair so that the type of the list can be deduced.
  for (auto [kind, sound] : {std::pair{"focus", "harp"}, {"reminder", "gong"}, {"Reminder", "harp"}}) {
    SCOPED_TRACE(std::string(kind) + " " + sound);
    auto refused = s().set_sound(kind, sound);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "There is no such sound.");
  }
  EXPECT_EQ(state(), before);
}

TEST_F(Edit, RefusalsAreTranslated) {
  // Lives to the end of the test, so both the call and the reading of its error text happen under
  // German.
  LangScope german(l10n::Lang::German);
  auto edited = s().edit_task(kDate, 0, "Call Anna", std::string(""), none, none);
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().text(), "Eine Aufgabe braucht einen Namen. Um sie loszuwerden, entferne sie.");
}

}  // namespace edit_test
}  // namespace
