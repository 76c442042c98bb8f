/*
 * Checks what the next user of the store sees after a command fails halfway, and how settings and
 * pending edits read back. The store tests each build an app::testing::Commands and go through its
 * command call, or straight to its Db: raw puts the store into a chosen state, and with shows what
 * a command would then get. Standard error is captured around the calls expected to log.
 */
#include "app/commands/db_access.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/testing/commands.h"
#include "core/store/day.h"

namespace {

using app::Answer;
using app::Args;
using app::Context;

// A test-only command that writes a task and then faults inside the same
// write transaction.
Answer write_then_fault(Context& cx, const Args& a) {
  auto r = cx.db.with([&](store::Store& s) {
    return s.write([&]() -> store::Status {
      // The insert has to succeed first: if it failed, the body would return that error without
      // faulting, and there would be no half-done write to look for.
      auto added = s.db().run("INSERT INTO setting(key, value) VALUES ('half', 'written')");
      if (!added) return added;
      throw std::runtime_error("fault in the middle of " + a.text("date"));
    });
  });
  // The throw leaves through both write and with, so this line is reached only when the insert
  // itself failed.
  return r ? Answer::null() : Answer::error(r.error());
}

TEST(Db, AFaultInsideAWriteAnswersOnceAndLeavesNothingBehind) {
  app::testing::Commands t;
  t.table.add("day", write_then_fault);
  std::string before = t.snapshot();
  testing::internal::CaptureStderr();
  Answer a = t.call(R"({"cmd":"day","args":{"date":"2026-01-05"}})");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Something went wrong. Try again.");
  // The fault's text goes to standard error, while the page's answer above holds only the general
  // sentence.
  EXPECT_NE(err.find("command day failed: fault in the middle of 2026-01-05"), std::string::npos) << err;
  EXPECT_EQ(t.snapshot(), before);
  // The store is usable at once: a read, then a write of its own.
  auto day = t.db.with([](store::Store& s) { return s.day("2026-01-05"); });
  ASSERT_TRUE(day);
  EXPECT_EQ(day->body, "");
  // Beginning this write would fail if the faulted transaction were still open on the connection.
  auto added = t.db.with([](store::Store& s) { return s.add_tasks("2026-01-05", {"After"}, store::Extras{}); });
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->tasks.size(), 1u);
}

TEST(Db, AFaultIsTranslated) {
  testing_support::LangScope polish(l10n::Lang::Polish);
  app::testing::Commands t;
  t.table.add("day", write_then_fault);
  testing::internal::CaptureStderr();
  Answer a = t.call(R"({"cmd":"day","args":{"date":"2026-01-05"}})");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.text, "Coś poszło nie tak. Spróbuj ponownie.");
}

TEST(Db, ATransactionLeftOpenIsRolledBackBeforeTheNextHolder) {
  app::testing::Commands t;
  t.db.raw([](store::Store& s) {
    // Begun without a commit, so the transaction is still open when raw releases the lock.
    EXPECT_TRUE(s.db().begin_immediate());
    EXPECT_TRUE(s.db().run("INSERT INTO setting(key, value) VALUES ('left', 'open')"));
    return 0;
  });
  // Capture starts after raw has returned, so the message can only come from the next holder's
  // rollback.
  testing::internal::CaptureStderr();
  auto read = t.db.with([](store::Store& s) { return s.setting("left"); });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_NE(err.find("rolled back"), std::string::npos);
  auto wrote = t.db.with([](store::Store& s) { return s.set_setting("sound", "off"); });
  EXPECT_TRUE(wrote) << wrote.error();
}

TEST(Db, StoreFailuresComeBackAsTheirSentence) {
  app::testing::Commands t;
  testing_support::LangScope german(l10n::Lang::German);
  // Well formed, but February 2026 has 28 days. The sentence is made before with returns, so the
  // language scope must already be in place.
  auto r = t.db.with([](store::Store& s) { return s.day("2026-02-30"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "„2026-02-30“ ist kein Datum. Verwende JJJJ-MM-TT.");
}

TEST(Db, SwitchAndTimeSettings) {
  app::testing::Commands t;
  struct Case {
    std::optional<std::string> stored;
    bool on;
  } switches[] = {{std::nullopt, true}, {"off", false}, {"Off", true}, {"0", true}, {"on", true}, {"", true}};
  for (const auto& c : switches) {
    t.db.raw([&](store::Store& s) {
      if (c.stored) {
        EXPECT_TRUE(s.set_setting("menubar", *c.stored));
      } else {
        // A missing row and a stored empty text are separate cases, so the row is deleted rather
        // than set to "".
        EXPECT_TRUE(s.db().run("DELETE FROM setting WHERE key = 'menubar'"));
      }
      return 0;
    });
    EXPECT_EQ(app::switch_on(t.db, "menubar"), c.on) << c.stored.value_or("(none)");
  }
  EXPECT_EQ(app::time_setting(t.db, "quiet_from", "22:00"), "22:00");
  t.db.raw([](store::Store& s) { return s.set_setting("quiet_from", "").ok(); });
  EXPECT_EQ(app::time_setting(t.db, "quiet_from", "22:00"), "");
}

TEST(Draft, SetTakeAndReplace) {
  app::Draft d;
  EXPECT_EQ(d.take(), std::nullopt);
  app::set_draft(d, {"2026-01-05", 3, "a"});
  // Replaces the whole edit: revision 3 with "a" gives way to 4 with "b". Nothing queues up, so
  // the second take below finds nothing.
  app::set_draft(d, {"2026-01-05", 4, "b"});
  EXPECT_EQ(d.peek(), (app::Pending{"2026-01-05", 4, "b"}));
  EXPECT_EQ(d.take(), (app::Pending{"2026-01-05", 4, "b"}));
  EXPECT_EQ(d.take(), std::nullopt);
}

}  // namespace
