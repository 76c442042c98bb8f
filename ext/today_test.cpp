/*
 * Checks the functions that turn the core's answers into what the widgets show: decoding, local
 * midnights, the preview's place in a timeline, label colours and saturated addition. The tests of
 * decode_today and preview_entry share the kToday answer; the others build their own input. Tests
 * whose result depends on the time zone hold a TzScope, and moments around a clock change are
 * given as Unix seconds.
 */
#include "ext/today.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/testing/support.h"
#include "ext/testing/clock.h"

namespace {

using namespace ext;
using ext_testing::local;
using testing_support::TzScope;

// A complete answer with the tolerated cases built in: note, cap and extra are unknown members,
// the second task has a null running and no labels, and focus lacks break_ends. The refusal test
// edits this text by exact substring, so a change here must be matched in its cases.
constexpr const char* kToday = R"({"date":"2026-06-15","tasks":[
  {"index":0,"text":"Mail #work","done":false,"depth":0,"tracked":30,"running":1781510000,"labels":["work"],"note":"x"},
  {"index":1,"text":"Run","done":true,"depth":1,"tracked":0,"running":null}],
  "tracking":true,"removed":{"id":7,"text":"Old","at":1781510300},"undo_seconds":60,
  "focus":{"id":3,"text":"","started":1781510000,"ends":1781511500,"open":false,"grown":1781511500,"paused":null,"cap":9},
  "label_colors":{"work":"blue","Home":"#123456"},"extra":[1,2]})";

TEST(DecodeToday, ReadsEveryMemberItUses) {
  auto t = decode_today(kToday);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->date, "2026-06-15");
  ASSERT_EQ(t->tasks.size(), 2u);
  EXPECT_EQ(t->tasks[0].running, 1781510000);
  EXPECT_EQ(t->tasks[0].labels, std::vector<std::string>{"work"});
  EXPECT_FALSE(t->tasks[1].running);
  EXPECT_TRUE(t->tasks[1].labels.empty());
  EXPECT_EQ(t->removed, (Removed{7, "Old", 1781510300}));
  ASSERT_TRUE(t->focus);
  EXPECT_EQ(t->focus->grown, 1781511500);
  EXPECT_FALSE(t->focus->paused);
  EXPECT_EQ(t->label_colors.size(), 2u);
}

// Each case breaks the answer in one place.
TEST(DecodeToday, RefusesWhatIsNotTodaysAnswer) {
  // The first occurrence of from in kToday is replaced by to; decodes says whether a Today must
  // still come out.
  struct Case {
    const char* from;
    const char* to;
    bool decodes;
  };
  // Whole numbers are strict: 1.0 is refused, and 18446744073709551615 is above the signed 64-bit
  // maximum. The cases that null focus or label_colors rename the old object to f or l, so the
  // JSON stays well formed and the rest is an unknown member.
  const Case cases[] = {
      {"\"undo_seconds\":60,", "", false},                   // a required member missing
      {"\"tracking\":true,", "", false},
      {"\"tracking\":true", "\"tracking\":1", false},        // of another type
      {"\"undo_seconds\":60", "\"undo_seconds\":60.5", false},
      {"\"undo_seconds\":60", "\"undo_seconds\":1.0", false},
      {"\"undo_seconds\":60", "\"undo_seconds\":18446744073709551615", false},
      {"\"depth\":1", "\"depth\":\"1\"", false},
      {"\"labels\":[\"work\"]", "\"labels\":[1]", false},
      {"\"label_colors\":{\"work\":\"blue\",", "\"label_colors\":{\"work\":2,", false},
      {"\"removed\":{\"id\":7,", "\"removed\":{", false},   // an optional object, incomplete
      {"\"paused\":null", "\"paused\":\"no\"", false},
      {"\"removed\":{\"id\":7,\"text\":\"Old\",\"at\":1781510300}", "\"removed\":null", true},
      {"\"focus\":{", "\"focus\":null,\"f\":{", true},
      {"\"label_colors\":{", "\"label_colors\":null,\"l\":{", true},
      {"\"extra\":[1,2]", "\"extra\":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]", false},  // nested too deep
  };
  for (const Case& c : cases) {
    std::string text = kToday;
    auto at = text.find(c.from);
    // A case that no longer matches kToday stops here and names its text; replace() at npos would
    // throw instead.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string_view(c.from).size(), c.to);
    EXPECT_EQ(decode_today(text).has_value(), c.decodes) << c.from << " -> " << c.to;
  }
  EXPECT_FALSE(decode_today("[]"));
  EXPECT_FALSE(decode_today("{"));
  EXPECT_FALSE(decode_today(""));
}

// The unknown body is ignored, and one incomplete task is enough to refuse the whole preview.
TEST(DecodePreview, NeedsDateAndTasks) {
  EXPECT_TRUE(decode_preview(R"({"date":"2026-06-16","tasks":[],"body":""})"));
  EXPECT_FALSE(decode_preview(R"({"date":"2026-06-16"})"));
  EXPECT_FALSE(decode_preview(R"({"tasks":[]})"));
  EXPECT_FALSE(decode_preview(R"({"date":"2026-06-16","tasks":[{"index":0}]})"));
}

TEST(Calendar, MidnightsAndDayTurnsInWarsaw) {
  TzScope zone("Europe/Warsaw");
  struct Case {
    const char* now;
    const char* midnight;
    const char* turn;
  };
  // Both results are strictly later than now: 00:00:02 still has that day's 00:00:05 ahead, while
  // 00:00:05 itself moves on to the next day.
  const Case cases[] = {
      {"2026-06-15 23:59:00", "2026-06-16 00:00:00", "2026-06-16 00:00:05"},
      {"2026-06-15 00:00:00", "2026-06-16 00:00:00", "2026-06-15 00:00:05"},
      {"2026-06-15 00:00:02", "2026-06-16 00:00:00", "2026-06-15 00:00:05"},
      {"2026-06-15 00:00:05", "2026-06-16 00:00:00", "2026-06-16 00:00:05"},
      {"2026-12-31 23:50:00", "2027-01-01 00:00:00", "2027-01-01 00:00:05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_midnight(local(c.now)), local(c.midnight)) << c.now;
    EXPECT_EQ(next_day_turn(local(c.now)), local(c.turn)) << c.now;
  }
  // Across the clock changes the next midnight is local, 23 and 25 hours on.
  EXPECT_EQ(next_midnight(1774738800) - 1774738800, 23 * 3600);
  // 1792879200 is 00:00 on 2026-10-25, a day of 25 hours; adding 86400 would land on 23:00 of the
  // same date.
  EXPECT_EQ(next_midnight(1792879200) - 1792879200, 25 * 3600);
  EXPECT_EQ(next_midnight(1774738800 + 0.5), 1774821600);
  EXPECT_EQ(day_text(1774821600 - 1), "2026-03-29");
  EXPECT_EQ(day_text(1774821600), "2026-03-30");
}

TEST(Calendar, SkippedAndRepeatedMidnights) {
  {
    // São Paulo skipped 2018-11-04 00:00 to 01:00: the day starts at 01:00,
    // and its 00:00:05 does not exist, so the turn is the first moment after.
    TzScope zone("America/Sao_Paulo");
    EXPECT_EQ(next_midnight(1541257200), 1541300400);
    EXPECT_EQ(next_day_turn(1541257200), 1541300400);
  }
  {
    // Havana's clock went back from 01:00 to 00:00 on 2023-11-05: 00:00:05
    // came twice; the first counts.
    TzScope zone("America/Havana");
    EXPECT_EQ(next_day_turn(1699113600), 1699156805);
    // Asked at the first 00:00:05, the turn must pass over the second one an hour later, which has
    // the same date, and give the 6th's, 25 hours on.
    EXPECT_EQ(next_day_turn(1699156805), 1699156805 + 86400 + 3600);
  }
}

TEST(MergePreview, PutsThePreviewAtMidnight) {
  Today a, b;
  a.date = "A";
  b.date = "B";
  const Entry p{100, b};
  auto merged = merge_preview({Entry{90, a}, Entry{100, a}, Entry{130, a}}, p);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], (Entry{90, a}));
  EXPECT_EQ(merged[1], p);
  EXPECT_EQ(merged[2], (Entry{130, b}));
  EXPECT_EQ(merge_preview({Entry{90, a}}, std::nullopt).size(), 1u);
}

// Whatever the entries, merging keeps every entry before the preview as it
// was, puts the preview next, keeps the later dates with the preview's day
// and drops only an entry at the preview's own date.
TEST(MergePreview, KeepsTheRestAsItWas) {
  std::srand(7);
  for (int round = 0; round < 500; ++round) {
    Today a, b;
    a.date = "A";
    b.date = "B";
    std::vector<Entry> entries;
    Time at = std::rand() % 5;
    // Each date is 1 to 3 above the last, so at most one can equal the preview's. The preview lies
    // in 0 to 39 and the entries reach 52 at most, so it can fall before, among or after them;
    // whole numbers make == on doubles exact.
    for (int n = std::rand() % 17; n > 0; --n) entries.push_back(Entry{at += 1 + std::rand() % 3, a});
    const Entry p{static_cast<Time>(std::rand() % 40), b};
    const auto merged = merge_preview(entries, p);
    // i walks merged in the order the rule demands. With dates 3, 5, 8 and a preview at 5 it
    // passes 3, 5 and 8, dropped is 1 and the size is 3 + 1 - 1.
    std::size_t i = 0, dropped = 0;
    for (const Entry& e : entries) {
      if (e.date < p.date) {
        ASSERT_EQ(merged[i++], e);
      } else if (e.date == p.date) {
        ++dropped;
      }
    }
    ASSERT_EQ(merged[i++], p);
    for (const Entry& e : entries) {
      if (e.date > p.date) {
        ASSERT_EQ(merged[i++], (Entry{e.date, b}));
      }
    }
    ASSERT_EQ(i, merged.size());
    ASSERT_EQ(merged.size(), entries.size() + 1 - dropped);
  }
}

// kToday holds a removed task and a 60-second undo window, so the last two checks show that both
// are cleared, not just absent from the start.
TEST(PreviewEntry, CarriesTodaysSwitchesAndSession) {
  TzScope zone("Europe/Warsaw");
  auto today = decode_today(kToday);
  ASSERT_TRUE(today);
  Preview p{"2026-06-16", {Goal{0, "New", false, 0, 0, std::nullopt, {}}}};
  Entry e = preview_entry(local("2026-06-15 10:00:00"), *today, p);
  EXPECT_EQ(e.date, local("2026-06-16 00:00:00"));
  ASSERT_TRUE(e.today);
  EXPECT_EQ(e.today->date, "2026-06-16");
  EXPECT_EQ(e.today->tasks, p.tasks);
  EXPECT_EQ(e.today->focus, today->focus);
  EXPECT_EQ(e.today->label_colors, today->label_colors);
  EXPECT_FALSE(e.today->removed);
  EXPECT_EQ(e.today->undo_seconds, 0);
}

TEST(LabelColor, ContrastAndNames) {
  auto near = [](Rgb a, Rgb b) { return std::abs(a.r - b.r) < 1e-9 && std::abs(a.g - b.g) < 1e-9 && std::abs(a.b - b.b) < 1e-9; };
  const Rgb grey_light{0x7c / 255.0, 0x80 / 255.0, 0x88 / 255.0};
  const Rgb grey_dark{0xa4 / 255.0, 0xa9 / 255.0, 0xb1 / 255.0};
  EXPECT_TRUE(near(label_color("#ffffff", false), Rgb{0.56, 0.56, 0.56}));
  EXPECT_TRUE(near(label_color("#000000", true), Rgb{0.4, 0.4, 0.4}));
  EXPECT_TRUE(near(label_color("#2f9e44", false), Rgb{0x2f / 255.0, 0x9e / 255.0, 0x44 / 255.0}));
  EXPECT_TRUE(near(label_color("#2F9E44", false), label_color("#2f9e44", false)));
  EXPECT_TRUE(near(label_color("green", false), Rgb{0x2f / 255.0, 0x9e / 255.0, 0x44 / 255.0}));
  EXPECT_TRUE(near(label_color("green", true), Rgb{0x5c / 255.0, 0xc6 / 255.0, 0x6f / 255.0}));
  EXPECT_TRUE(near(label_color("orange", true), Rgb{0xf5 / 255.0, 0xa0 / 255.0, 0x4c / 255.0}));
  // Names and hex forms must match whole and names are case-sensitive, although hex digits are
  // not; whatever fails this turns grey.
  for (const char* grey : {"#12345", "#1234g", "Green", "#1234567", "", "blue "}) {
    EXPECT_TRUE(near(label_color(std::string(grey), false), grey_light)) << grey;
    EXPECT_TRUE(near(label_color(std::string(grey), true), grey_dark)) << grey;
  }
  EXPECT_TRUE(near(label_color(std::nullopt, false), grey_light));
}

// Computing max - 1 + 60 directly would overflow a signed integer, which is undefined behaviour.
TEST(AddSaturated, HoldsAtTheEnds) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(add_saturated(10, 60), 70);
  EXPECT_EQ(add_saturated(max - 1, 60), max);
  EXPECT_EQ(add_saturated(min + 1, -60), min);
}

}  // namespace
