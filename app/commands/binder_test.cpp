/*
 * Checks the binder from both sides: through whole command lines, and by calling bind directly.
 * The fixture registers stub bodies that count their runs and write a task, so a refused call can
 * be shown to have reached no body and left the store alone. The direct tests look at what a
 * line's answer does not show, namely the typed values a body would read and the translated
 * messages.
 */
#include "app/commands/binder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/commands/dispatch.h"
#include "app/host/lines.h"
#include "core/store/day.h"
#include "app/testing/commands.h"

namespace {

using app::Answer;
using app::Args;
using app::Context;

// Fixture whose commands carry real names, and so real specs, but share one stub body. A test
// built on it therefore judges the binding alone and not what the commands do.
class Binding : public ::testing::Test {
 protected:
  Binding() {
    // Every body writes a task, so a body that ran shows in the store.
    for (const char* name : {"day", "remove_task", "restore_task", "purge_tasks", "search", "schedule",
                             "visit", "set_place", "save_routine", "edit_task", "get_today"}) {
      // The stub ignores its arguments, so an accepted call succeeds whatever its texts say. The
      // lambda captures this, which works because the table is part of a member of the fixture and
      // goes away with it.
      t_.table.add(name, [this](Context& cx, const Args&) {
        // Counted before the store write, so a body that started shows up even if the write then
        // fails.
        ++runs_;
        auto r = cx.db.with([](store::Store& s) {
          return s.add_tasks("2026-01-05", {"ran"}, store::Extras{});
        });
        return r ? Answer::null() : Answer::error(r.error());
      });
    }
  }

  Answer call(const std::string& line) { return t_.call(line); }

  // Brings the command table, the store and the call path that the tests share.
  app::testing::Commands t_;
  std::atomic<int> runs_{0};
};

// Each line must be answered with its own message while the run count stays at zero and the
// store's snapshot stays the same.
TEST_F(Binding, RefusesEveryBadValueNamingCommandAndKeyWithoutRunningTheBody) {
  // Each case pairs a line with the beginning of its expected answer. Leaving out args, sending an
  // empty object, sending null for the key and writing the key as Date must all read as a missing
  // date, while a list or a text in place of the object gets the message about not being an
  // object. The cases with several bad keys pin the order of the spec: remove_task names date
  // although text and index come first in the JSON.
  struct Case {
    const char* line;
    const char* says;
  } cases[] = {
      {R"({"cmd":"day"})", "The command day needs the argument date."},
      {R"({"cmd":"day","args":{}})", "The command day needs the argument date."},
      {R"({"cmd":"day","args":{"date":null}})", "The command day needs the argument date."},
      {R"({"cmd":"day","args":{"Date":"2026-01-05"}})", "The command day needs the argument date."},
      {R"({"cmd":"day","args":{"date":20260105}})", "The argument date of day must be text."},
      {R"({"cmd":"day","args":["2026-01-05"]})", "The arguments of day are not an object, so date is missing."},
      {R"({"cmd":"day","args":"date"})", "The arguments of day are not an object, so date is missing."},
      {R"({"cmd":"restore_task","args":{"id":3.0}})", "The argument id of restore_task must be a whole number"},
      {R"({"cmd":"restore_task","args":{"id":1e3}})", "The argument id of restore_task must be a whole number"},
      {R"({"cmd":"restore_task","args":{"id":1.5}})", "The argument id of restore_task must be a whole number"},
      {R"({"cmd":"restore_task","args":{"id":"3"}})", "The argument id of restore_task must be a whole number"},
      {R"({"cmd":"restore_task","args":{"id":9223372036854775808}})", "The argument id of restore_task is out of range."},
      {R"({"cmd":"restore_task","args":{"id":18446744073709551616}})", "The argument id of restore_task is out of range."},
      {R"({"cmd":"remove_task","args":{"date":"2026-01-05","index":-1,"text":"a"}})",
       "The argument index of remove_task must not be negative."},
      {R"({"cmd":"remove_task","args":{"date":"2026-01-05","index":18446744073709551616,"text":"a"}})",
       "The argument index of remove_task is out of range."},
      {R"({"cmd":"remove_task","args":{"date":"2026-01-05","index":1.5,"text":"a"}})",
       "The argument index of remove_task must be a whole number"},
      {R"({"cmd":"remove_task","args":{"date":"2026-01-05","index":true,"text":"a"}})",
       "The argument index of remove_task must be a whole number"},
      {R"({"cmd":"visit","args":{"region":-1}})", "The argument region of visit must not be negative."},
      {R"({"cmd":"purge_tasks","args":{"ids":[1,"2"]}})", "The argument ids of purge_tasks must be a list of whole numbers."},
      {R"({"cmd":"purge_tasks","args":{"ids":[1,2.5]}})", "The argument ids of purge_tasks must be a list of whole numbers."},
      {R"({"cmd":"purge_tasks","args":{"ids":{"0":1}}})", "The argument ids of purge_tasks must be a list of whole numbers."},
      {R"({"cmd":"search","args":{"query":"x","labels":["a",null]}})", "The argument labels of search must be a list of texts."},
      {R"({"cmd":"search","args":{"query":"x","open":"yes"}})", "The argument open of search must be true or false."},
      // Two bad keys: the first in binding order is named.
      {R"({"cmd":"remove_task","args":{"text":5,"index":-1,"date":7}})", "The argument date of remove_task must be text."},
      {R"({"cmd":"edit_task","args":{"date":"2026-01-05","index":0,"text":"a","note":3,"label":4}})",
       "The argument label of edit_task must be text."},
      // A key given twice vanishes on parsing; it is refused instead.
      {R"({"cmd":"day","args":{"date":"2026-01-05","date":"2026-01-06"}})", "The argument date of day has a key given twice."},
      {R"({"cmd":"set_place","args":{"date":"2026-01-05","index":0,"text":"a","place":{"name":"a","name":"b"}}})",
       "The argument place of set_place has a key given twice."},
      {R"({"cmd":"set_place","args":{"date":"2026-01-05","index":0,"text":"a","place":"Warsaw"}})",
       "The argument place of set_place is not valid"},
      {R"({"cmd":"save_routine","args":{"text":"Run","minutes":30}})", "The command save_routine needs the argument rule."},
      {R"({"cmd":"save_routine","args":{"text":"Run","rule":{"unit":"Week","start":"2026-01-05"},"minutes":30}})",
       "The argument rule of save_routine is not valid"},
  };
  // Taken before the first call, so the comparison after the loop covers all the cases together.
  std::string before = t_.snapshot();
  for (const auto& c : cases) {
    Answer a = call(c.line);
    EXPECT_FALSE(a.ok) << c.line;
    // rfind with position 0 tests for a prefix. That lets a case stop at "must be a whole number"
    // or "is not valid" and leave out the rest, such as the reader's own words.
    EXPECT_EQ(a.text.rfind(c.says, 0), 0u) << c.line << "\n  answered: " << a.text;
  }
  // A count above zero would mean that a body ran before its arguments were fully checked.
  EXPECT_EQ(runs_, 0);
  EXPECT_EQ(t_.snapshot(), before);
}

// These lines sit on the limits and must all bind: the largest and smallest signed 64-bit numbers
// for id, 18446744073709551615 for the unsigned index, empty texts and lists, null for optional
// keys, and unknown keys at the top level and inside a place. get_today takes no arguments, so
// null and a list are accepted there.
TEST_F(Binding, AcceptsTheEdgesOfEachKind) {
  const char* lines[] = {
      R"({"cmd":"day","args":{"date":"2026-01-05","extra":[1,{"deep":null}]}})",
      R"({"cmd":"restore_task","args":{"id":9223372036854775807}})",
      R"({"cmd":"restore_task","args":{"id":-9223372036854775808}})",
      R"({"cmd":"remove_task","args":{"date":"","index":18446744073709551615,"text":""}})",
      R"({"cmd":"remove_task","args":{"date":"d","index":0,"text":"t"}})",
      R"({"cmd":"schedule","args":{"from":"a","index":0,"text":"t","to":"b","start":null,"minutes":30}})",
      R"({"cmd":"search","args":{"query":"x","labels":[],"open":null}})",
      R"({"cmd":"purge_tasks","args":{"ids":[]}})",
      R"({"cmd":"set_place","args":{"date":"d","index":0,"text":"t","place":{"name":"Home","lat":52,"extra":1}}})",
      R"({"cmd":"save_routine","args":{"text":"Run","rule":{"unit":"week","start":"2026-01-05"},"minutes":30,"id":null}})",
      R"({"cmd":"get_today","args":null})",
      R"({"cmd":"get_today","args":[1]})",
  };
  int n = 0;
  for (const char* line : lines) {
    Answer a = call(line);
    EXPECT_TRUE(a.ok) << line << "\n  answered: " << a.text;
    // The count must rise by exactly one per line: a body that is skipped fails here, and so does
    // one that runs twice.
    EXPECT_EQ(runs_, ++n);
  }
}

// Calls bind without a command line, so the test can read the bound values through the accessors.
TEST(BindingValues, BodiesReadWhatWasSent) {
  const app::Spec* spec = app::find_spec("schedule");
  // Has to be an ASSERT, as the pointer is dereferenced below.
  ASSERT_NE(spec, nullptr);
  auto args = nlohmann::json::parse(R"({"from":"2026-01-05","index":3,"text":"Swim","to":"2026-01-06","minutes":45})");
  // CallArgs only points at the JSON, so args must stay alive during the call. The empty list says
  // that no key was repeated.
  auto bound = app::bind(*spec, app::CallArgs{&args, {}});
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->text("from"), "2026-01-05");
  EXPECT_EQ(bound->count("index"), 3u);
  // start is not in the JSON, so it reads as nothing; it must neither abort nor turn into 0.
  EXPECT_EQ(bound->opt_integer("start"), std::nullopt);
  EXPECT_EQ(bound->opt_integer("minutes"), std::optional<std::int64_t>(45));
}

// Covers a message from bind and the one for an unknown command, as each is built in its own
// place.
TEST(BindingValues, ArgumentErrorsAreTranslated) {
  // The language holds for the life of this object, so it has to be created before the messages
  // are made.
  testing_support::LangScope german(l10n::Lang::German);
  const app::Spec* spec = app::find_spec("day");
  auto args = nlohmann::json::object();
  auto bound = app::bind(*spec, app::CallArgs{&args, {}});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "Der Befehl day braucht das Argument date.");
  // The name appears as it was given, capital letter included.
  EXPECT_EQ(app::unknown_command("Day"), "Es gibt keinen Befehl namens „Day“.");
}

}  // namespace
