/*
 * Checks the focus and goals timelines, the growth stage and the gallery placeholders against
 * fixed local moments. Small builders make a Today, a session and a preview, and the tests compare
 * entry dates, reload times and the day each entry shows. Tests that use wall times set the time
 * zone first, because local() reads its text in the zone in force at that moment.
 */
#include "ext/timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/testing/support.h"
#include "ext/testing/clock.h"

namespace {

using namespace ext;
using ext_testing::local;
using testing_support::TzScope;

// The date string marks the entries that still show the current day, and the 60-second undo window
// is what the goals cases count with.
Today with_session(std::optional<Session> s) {
  Today t;
  t.date = "2026-06-15";
  t.undo_seconds = 60;
  t.focus = std::move(s);
  return t;
}

Session timed(const char* start, int minutes) {
  Session s;
  s.id = 1;
  s.started = static_cast<std::int64_t>(local(start));
  // End and full growth fall together here; a test that needs them apart changes one of them
  // afterwards.
  s.ends = s.grown = s.started + minutes * 60;
  return s;
}

std::optional<Entry> preview_at(const char* when) {
  Today t;
  // This date is a marker rather than a real day: an entry whose Today says "next" took its
  // content from the preview.
  t.date = "next";
  return Entry{local(when), t};
}

std::vector<Time> dates(const Timeline& tl) {
  std::vector<Time> out;
  for (const Entry& e : tl.entries) out.push_back(e.date);
  return out;
}

TEST(FocusTimeline, TwentyFiveMinutesBuiltAtFivePast) {
  TzScope zone("Europe/Warsaw");
  const Session s = timed("2026-06-15 10:00:00", 25);
  const auto tl = focus_timeline(local("2026-06-15 10:05:00"), with_session(s), std::nullopt);
  // A 1500-second span has a stage every 107.14 seconds. At 300 seconds, stages 1 and 2 (107.14
  // and 214.29) are past, so now plus stages 3 to 14 makes 13 entries. Stage 3 falls at 321.43
  // seconds, which is 10:05:21.43.
  ASSERT_EQ(tl.entries.size(), 13u);
  EXPECT_EQ(tl.entries[0].date, local("2026-06-15 10:05:00"));
  EXPECT_NEAR(tl.entries[1].date, local("2026-06-15 10:05:21") + 0.4286, 1e-3);
  EXPECT_EQ(tl.entries.back().date, local("2026-06-15 10:25:00"));
  // Half an hour from now is later than the last stage at 10:25, so the half hour decides.
  EXPECT_EQ(tl.reload, local("2026-06-15 10:35:00"));
}

TEST(FocusTimeline, Cases) {
  TzScope zone("Europe/Warsaw");
  Session open = timed("2026-06-15 10:00:00", 25);
  open.open = true;
  // The end moves a full day out while grown stays at 25 minutes, so the stage times still stop at
  // 10:25.
  open.ends = open.started + 1440 * 60;
  Session paused = timed("2026-06-15 09:50:00", 25);
  paused.paused = static_cast<std::int64_t>(local("2026-06-15 10:00:00"));
  paused.break_ends = static_cast<std::int64_t>(local("2026-06-15 10:15:00"));
  Session paused_open_break = paused;
  paused_open_break.break_ends.reset();
  Session paused_over = paused;
  // This break ends exactly at the case's now, and only a later end adds an entry.
  paused_over.break_ends = static_cast<std::int64_t>(local("2026-06-15 10:10:00"));
  Session backwards = timed("2026-06-15 10:00:00", 25);
  // With growth ending before the start, stage_time gives nothing and the entry for now stands
  // alone.
  backwards.grown = backwards.started - 10;
  struct Case {
    const char* name;
    const char* now;
    std::optional<Session> session;
    bool loaded;
    std::size_t entries;
    const char* last;
    const char* reload;
  };
  // The 90-minute case reloads at its last stage, 11:30, because that is later than half an hour
  // from now. In the growing open-ended case 600 seconds have passed, which is 5.6 steps, so
  // stages 6 to 14 plus now make 10 entries.
  const Case cases[] = {
      {"90 minutes", "2026-06-15 10:00:30", timed("2026-06-15 10:00:00", 90), true, 15, "2026-06-15 11:30:00",
       "2026-06-15 11:30:00"},
      {"open-ended, grown", "2026-06-15 10:40:00", open, true, 1, "2026-06-15 10:40:00", "2026-06-15 11:10:00"},
      {"open-ended, growing", "2026-06-15 10:10:00", open, true, 10, "2026-06-15 10:25:00", "2026-06-15 10:40:00"},
      {"on a break", "2026-06-15 10:10:00", paused, true, 2, "2026-06-15 10:15:00", "2026-06-15 10:40:00"},
      {"break without end", "2026-06-15 10:10:00", paused_open_break, true, 1, "2026-06-15 10:10:00",
       "2026-06-15 10:40:00"},
      {"break over", "2026-06-15 10:10:00", paused_over, true, 1, "2026-06-15 10:10:00", "2026-06-15 10:40:00"},
      {"no session", "2026-06-15 10:00:00", std::nullopt, true, 1, "2026-06-15 10:00:00", "2026-06-15 10:30:00"},
      {"nothing loaded", "2026-06-15 23:50:00", std::nullopt, false, 1, "2026-06-15 23:50:00",
       "2026-06-16 00:00:05"},
      {"growth span backwards", "2026-06-15 10:05:00", backwards, true, 1, "2026-06-15 10:05:00",
       "2026-06-15 10:35:00"},
  };
  for (const Case& c : cases) {
    // An empty Today stands for nothing loaded, which differs from a loaded day without a session.
    const auto today = c.loaded ? std::optional(with_session(c.session)) : std::nullopt;
    const auto tl = focus_timeline(local(c.now), today, std::nullopt);
    EXPECT_EQ(tl.entries.size(), c.entries) << c.name;
    EXPECT_EQ(tl.entries.back().date, local(c.last)) << c.name;
    EXPECT_EQ(tl.reload, local(c.reload)) << c.name;
    for (const Entry& e : tl.entries) EXPECT_EQ(e.today, today) << c.name;
  }
}

TEST(FocusTimeline, MidnightPreviewAndASessionAcrossIt) {
  TzScope zone("Europe/Warsaw");
  auto tl = focus_timeline(local("2026-06-15 23:55:00"), with_session(std::nullopt), preview_at("2026-06-16 00:00:00"));
  ASSERT_EQ(tl.entries.size(), 2u);
  EXPECT_EQ(tl.entries[1].date, local("2026-06-16 00:00:00"));
  EXPECT_EQ(tl.entries[1].today->date, "next");
  // The day turn at five seconds past midnight comes before the half hour, which would end at
  // 00:25.
  EXPECT_EQ(tl.reload, local("2026-06-16 00:00:05"));

  const Session s = timed("2026-06-15 23:50:00", 25);
  tl = focus_timeline(local("2026-06-15 23:50:00"), with_session(s), preview_at("2026-06-16 00:00:00"));
  // Now, 14 stage times, the preview; the stage times after midnight keep
  // their dates but show the next day.
  ASSERT_EQ(tl.entries.size(), 16u);
  // Midnight is 600 seconds into the session, or 5.6 steps. Five stage times keep the old day and
  // nine take the preview's content.
  for (const Entry& e : tl.entries) {
    const bool after = e.date >= local("2026-06-16 00:00:00");
    EXPECT_EQ(e.today->date, after ? "next" : "2026-06-15");
  }
  // The last stage at 00:15 lies beyond the day turn, so the reload waits for it.
  EXPECT_EQ(tl.reload, local("2026-06-16 00:15:00"));
  // Loading nothing merges no preview.
  tl = focus_timeline(local("2026-06-15 23:55:00"), std::nullopt, preview_at("2026-06-16 00:00:00"));
  EXPECT_EQ(tl.entries.size(), 1u);
}

TEST(FocusTimeline, AnEntryAtAStageTimeDropsOnlyIfItIsThePreview) {
  TzScope zone("Europe/Warsaw");
  // 14 minutes from 23:46: stage times every minute, the 14th at midnight.
  const Session s = timed("2026-06-15 23:46:00", 14);
  auto tl = focus_timeline(local("2026-06-15 23:46:00"), with_session(s), preview_at("2026-06-16 00:00:00"));
  ASSERT_EQ(tl.entries.size(), 15u);  // the stage entry at midnight gives way to the preview
  EXPECT_EQ(tl.entries.back().date, local("2026-06-16 00:00:00"));
  EXPECT_EQ(tl.entries.back().today->date, "next");
}

TEST(GrowthStage, StepsAtEachStageTime) {
  TzScope zone("Europe/Warsaw");
  const Session s = timed("2026-06-15 10:00:00", 25);
  const Today t = with_session(s);
  for (int i = 1; i <= 13; ++i) {
    // One step is 107.14 seconds, and the 0.01 in growth_stage brings each stage forward by about
    // 1.07 seconds. One second before a stage time would already read as stage i, so the test goes
    // back two.
    const Time at = *stage_time(s, i);
    EXPECT_EQ(growth_stage(Entry{at, t}), i) << i;
    EXPECT_EQ(growth_stage(Entry{at - 2, t}), i - 1) << i;
  }
  // Its end shows no session at all.
  EXPECT_EQ(growth_stage(Entry{static_cast<Time>(s.ends), t}), 0);
  EXPECT_EQ(visible_session(Entry{static_cast<Time>(s.ends), t}), nullptr);
  // Stage 14 only in the last hundredth of the last step.
  EXPECT_EQ(growth_stage(Entry{static_cast<Time>(s.ends) - 5, t}), 13);
  // Five seconds before the end gives 1495 / 1500 * 14 + 0.01 = 13.96, still stage 13. One second
  // before it gives 14.0007, which is stage 14.
  EXPECT_EQ(growth_stage(Entry{static_cast<Time>(s.ends) - 1, t}), 14);
  EXPECT_EQ(growth_stage(Entry{static_cast<Time>(s.started) - 100, t}), 0);
  EXPECT_EQ(growth_stage(Entry{static_cast<Time>(s.started), std::nullopt}), 0);
}

TEST(GrowthStage, PausedAndBrokenSessions) {
  Session s;
  s.started = 1000;
  s.grown = 1000 + 1400;
  s.ends = 3000;
  // The break starts 700 seconds into a span of 1400, which gives 7.01 and so stage 7.
  s.paused = 1000 + 700;
  // On a break: the stage at the break's start, whatever the entry's date
  // and even past the session's end.
  EXPECT_EQ(growth_stage(Entry{5000, with_session(s)}), 7);
  struct Case {
    std::int64_t started, grown, ends;
    Time at;
    int stage;
  };
  // The extremes of the 64-bit range make plain integer subtraction overflow, so these rows hold
  // growth_stage to its arithmetic in doubles.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // In the widest span, time 0 lies halfway between the two extremes, hence stage 7. The row with
  // min + 1024 uses that distance because doubles just above the minimum are 1024 apart, so the
  // span survives conversion.
  const Case cases[] = {
      {1000, 1000, 5000, 2000, 14},   // no growth span: full grown
      {1000, 900, 5000, 2000, 14},    // a span that runs backwards
      {min, max, max, 0, 7},          // the widest span, no overflow
      {max - 10, max, max, 1e30, 0},  // ended
      {min, min + 1024, max, 1e18, 14},  // a quotient far past int's range
      {0, 1400, max, -1e300, 0},      // far before the start
  };
  for (const Case& c : cases) {
    Session b;
    b.started = c.started;
    b.grown = c.grown;
    b.ends = c.ends;
    EXPECT_EQ(growth_stage(Entry{c.at, with_session(b)}), c.stage) << c.started << " " << c.grown;
  }
}

TEST(GoalsTimeline, Cases) {
  TzScope zone("Europe/Warsaw");
  struct Case {
    const char* name;
    const char* now;
    const char* removed_at;  // null: nothing removed
    bool loaded;
    std::vector<const char*> dates;
    const char* reload;
  };
  // The reload is the sooner of half an hour and the day turn, whatever entries lie in between. At
  // 00:00:02 the turn is only three seconds away, on the same day, while the preview belongs to
  // the midnight after. A task removed at 12:00:00 has its undo end at 12:01:00, and a now of
  // exactly 12:01:00 adds no entry for it.
  const Case cases[] = {
      {"morning", "2026-06-15 10:00:00", nullptr, true, {"2026-06-15 10:00:00", "2026-06-16 00:00:00"},
       "2026-06-15 10:30:00"},
      {"late evening", "2026-06-15 23:50:00", nullptr, true, {"2026-06-15 23:50:00", "2026-06-16 00:00:00"},
       "2026-06-16 00:00:05"},
      {"just past midnight", "2026-06-16 00:00:02", nullptr, true, {"2026-06-16 00:00:02", "2026-06-17 00:00:00"},
       "2026-06-16 00:00:05"},
      {"undo window open", "2026-06-15 12:00:30", "2026-06-15 12:00:00", true,
       {"2026-06-15 12:00:30", "2026-06-15 12:01:00", "2026-06-16 00:00:00"}, "2026-06-15 12:30:30"},
      {"undo window closing now", "2026-06-15 12:01:00", "2026-06-15 12:00:00", true,
       {"2026-06-15 12:01:00", "2026-06-16 00:00:00"}, "2026-06-15 12:31:00"},
      {"undo past midnight", "2026-06-15 23:59:40", "2026-06-15 23:59:30", true,
       {"2026-06-15 23:59:40", "2026-06-16 00:00:00", "2026-06-16 00:00:30"}, "2026-06-16 00:00:05"},
      {"nothing loaded", "2026-06-15 10:00:00", nullptr, false, {"2026-06-15 10:00:00"}, "2026-06-15 10:30:00"},
  };
  for (const Case& c : cases) {
    Today t = with_session(std::nullopt);
    if (c.removed_at) t.removed = Removed{9, "Gone", static_cast<std::int64_t>(local(c.removed_at))};
    const auto today = c.loaded ? std::optional(t) : std::nullopt;
    const Time now = local(c.now);
    std::optional<Entry> preview;
    // The preview is placed at the local midnight after now, so each case gets the one that fits
    // its own date.
    if (c.loaded) preview = preview_at(day_text(next_midnight(now)).append(" 00:00:00").c_str());
    const auto tl = goals_timeline(now, today, preview);
    std::vector<Time> want;
    for (const char* d : c.dates) want.push_back(local(d));
    EXPECT_EQ(dates(tl), want) << c.name;
    EXPECT_EQ(tl.reload, local(c.reload)) << c.name;
    // Three entries mean the undo end got one of its own. The case whose window closes exactly now
    // has two and skips these checks.
    if (c.removed_at && tl.entries.size() == 3) {
      // The undo-end entry has no removed task; past midnight it shows the
      // next day.
      const Entry& end = c.dates.size() == 3 && std::string(c.name) == "undo past midnight" ? tl.entries[2] : tl.entries[1];
      EXPECT_FALSE(end.today->removed) << c.name;
      EXPECT_TRUE(tl.entries[0].today->removed) << c.name;
    }
  }
}

TEST(GoalsTimeline, UndoEndDoesNotWrap) {
  Today t = with_session(std::nullopt);
  // Adding 60 to five below the maximum would overflow. A wrapped sum would be negative, so no
  // later than now, and the second entry would be missing; the capped one is about 9.2e18.
  t.removed = Removed{1, "x", std::numeric_limits<std::int64_t>::max() - 5};
  t.undo_seconds = 60;
  const auto tl = goals_timeline(1000, t, std::nullopt);
  ASSERT_EQ(tl.entries.size(), 2u);
  EXPECT_GT(tl.entries[1].date, 1e18);
}

TEST(Placeholders, SampleTasks) {
  // The sample texts go through l10n::fill, so the language is pinned before the placeholder is
  // built.
  testing_support::LangScope en(l10n::Lang::English);
  const Entry g = goals_placeholder(5);
  ASSERT_TRUE(g.today);
  ASSERT_EQ(g.today->tasks.size(), 3u);
  EXPECT_EQ(g.today->tasks[0].text, "Write the release notes");
  EXPECT_TRUE(g.today->tasks[2].done);
  EXPECT_TRUE(g.today->tracking);
  const Entry f = focus_placeholder(5);
  ASSERT_TRUE(f.today);
  EXPECT_TRUE(f.today->tasks.empty());
  EXPECT_FALSE(f.today->focus);
}

}  // namespace
