/*
 * Exercises the reminder rules as plain functions, with no bus, timer or file. Most tests run a
 * table of cases and print the failing one. The decoding tests start from one valid entry and
 * spoil a single spot each, so a rejection can be traced to that spot. The last test plays random
 * hand-overs against a simple model of the schedule: it applies each plan to a map and checks that
 * the wanted set is reached and that repeating the hand-over changes nothing.
 */
#include "shim/reminders.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace r = shim::reminders;

namespace {

// Sound and date are the same throughout, so two entries differ in content only by what a test
// passes or sets itself.
r::Pending entry(std::int64_t id, std::int64_t at, std::string title = "Reminder", std::string text = "t") {
  r::Pending p;
  p.id = id;
  p.at = at;
  p.title = std::move(title);
  p.text = std::move(text);
  p.sound = "chime";
  p.date = "2026-03-02";
  return p;
}

// A valid entry with one key more than the decoder reads, "kind", which must not get in the way.
const char* kWhole =
    R"({"id":5,"title":"Reminder","sound":"chime","link":"","date":"2026-03-02","text":"t","at":100,"due":false,"shown":false,"kind":"reminder"})";

// Replaces the first occurrence. `swap_from` must occur in kWhole, spelled exactly so: otherwise
// find() returns npos and replace() throws.
std::string with(const std::string& swap_from, const std::string& swap_to) {
  std::string e = kWhole;
  e.replace(e.find(swap_from), swap_from.size(), swap_to);
  return R"({"list":[)" + e + "]}";
}

TEST(Decode, ReadsEveryFieldAndIgnoresOthers) {
  auto s = r::decode(R"({"list":[)" + std::string(kWhole) + R"(],"live":[3,4]})");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->list.size(), 1u);
  EXPECT_EQ(s->list[0].id, 5);
  EXPECT_EQ(s->list[0].at, 100);
  EXPECT_EQ(s->list[0].date, "2026-03-02");
  // Compares an optional with a vector, so an unset `live` would fail here as well.
  EXPECT_EQ(s->live, (std::vector<std::int64_t>{3, 4}));
}

TEST(Decode, LiveNullOrAbsentMakesNoSweep) {
  for (const char* tail : {"", R"(,"live":null)"}) {
    auto s = r::decode(R"({"list":[])" + std::string(tail) + "}");
    ASSERT_TRUE(s) << tail;
    // Unset is not the same as empty: an empty list would mean that no task is open, and would
    // withdraw every delivered one.
    EXPECT_FALSE(s->live) << tail;
  }
}

TEST(Decode, ASpoiledEntrySpoilsTheWholeText) {
  const std::vector<std::string> bad = {
      with(R"("date":"2026-03-02",)", ""),              // a key missing
      with(R"("id":5)", R"("id":"5")"),                  // text for a number
      with(R"("at":100)", R"("at":1.5)"),                // a fraction
      with(R"("at":100)", R"("at":18446744073709551615)"),  // beyond 64 bits signed
      with(R"("due":false)", R"("due":0)"),              // a number for a flag
      with(R"("link":"")", R"("link":null)"),
      R"({"list":{}})",
      R"({"live":[]})",
      R"({"list":[],"live":[1,"2"]})",
      R"({"list":[],"live":{}})",
      R"([])",
      "not json",
      std::string(100, '[') + std::string(100, ']'),
  };
  // Besides spoiled entries the table holds wrong outer shapes: a list that is an object, a
  // missing list, a bad id in "live", a bare array, text that is not JSON, and nesting 100 deep.
  for (const std::string& text : bad) EXPECT_FALSE(r::decode(text)) << text;
}

// The outer object is the first level, so 8 arrays inside it make nine and 9 make ten. Brackets
// inside a string do not count. In the last case an escaped quote comes first: taking it for the
// end of the string would count the 20 braces after it.
TEST(Decode, ATextNestedNineDeepIsReadATenthLevelIsNot) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {R"({"list":[],"other":)" + nested(8) + "}", true},
      {R"({"list":[],"other":)" + nested(9) + "}", false},
      {R"({"list":[],"other":")" + std::string(20, '[') + R"("})", true},
      {R"({"list":[],"other":"\")" + std::string(20, '{') + R"("})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(r::decode(c.text).has_value(), c.read) << c.text;
}

TEST(RequestId, NamesAndTimes) {
  EXPECT_EQ(r::request_id(12, 1000), "task-12-1000");
  EXPECT_EQ(r::request_id(-41, 1000), "task--41-1000");
  constexpr auto never = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"task-12-1000", 1000}, {"task--41-1000", 1000}, {"task-5-100--", 100}, {"other", never},
      {"task-5-x", never},    {"", never},              {"---", never},        {"task-1-99999999999999999999", never},
  };
  // Covers a negative id with its double dash, trailing dashes after the time, and the texts that
  // yield no time: no number at the end, nothing but dashes, an empty text, and a number too large
  // for 64 bits.
  for (const auto& [id, t] : cases) EXPECT_EQ(r::request_time(id), t) << id;
}

TEST(Content, FieldsAreComparedOneByOne) {
  // Both pairs read "abc" when joined, so comparing title and text glued together would wrongly
  // find them equal.
  r::Pending a = entry(1, 10, "ab", "c");
  r::Pending b = entry(1, 10, "a", "bc");
  EXPECT_FALSE(r::same_content(a, b));
  b = a;
  b.date = "2030-01-01";  // not shown, not compared
  b.due = true;
  EXPECT_TRUE(r::same_content(a, b));
  // Changes one compared field at a time through a pointer to member, so forgetting any of the
  // four in same_content() fails here.
  for (auto field : {&r::Pending::title, &r::Pending::text, &r::Pending::sound, &r::Pending::link}) {
    r::Pending c = a;
    c.*field += "x";
    EXPECT_FALSE(r::same_content(a, c));
  }
}

TEST(Categories, ByIdAndLink) {
  const std::vector<std::tuple<std::int64_t, std::string, std::string>> cases = {
      {9, "", "task"},      {9, "https://meet", "meeting"}, {-42, "", "resume"}, {-41, "x", "break"},
      {-40, "", ""},        {-7, "", "day"},                {0, "", "day"},      {-50, "", "day"},
      {-1001, "", "day"},
  };
  // The -41 case carries a link and must still be "break": a link turns only ids of 1 or more into
  // a meeting.
  for (const auto& [id, link, cat] : cases) EXPECT_EQ(r::category(id, link), cat) << id;
  EXPECT_TRUE(r::actions("").empty());
  // Join, done, four snoozes and mute make seven.
  ASSERT_EQ(r::actions("meeting").size(), 7u);
  EXPECT_EQ(r::actions("meeting")[0].key, "join");
  EXPECT_EQ(r::actions("task")[0].key, "done");
  EXPECT_EQ(r::actions("day").size(), 4u);
}

TEST(Codes, EveryActionHasItsCode) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"default", 0}, {"done", 1},    {"snooze10", 2}, {"snooze60", 3}, {"evening", 4},
      {"tomorrow", 5}, {"mute", 6},   {"join", 7},     {"break5", 8},   {"break10", 9},
      {"break15", 10}, {"keep", 11},  {"resume", 12},
  };
  for (const auto& [key, code] : cases) EXPECT_EQ(r::code_of(key), code) << key;
  // Matching is exact: another case, a mere prefix of a key and an empty text have no code.
  for (const char* other : {"", "Done", "snooze", "close"}) EXPECT_FALSE(r::code_of(other)) << other;
}

TEST(Sounds, OnlyPlainNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"chime", true},  {"bamboo_2-x", true}, {"../x", false},          {"", false},
      {"a/b", false},   {"Chime", false},     {std::string(40, 'a'), true}, {std::string(41, 'a'), false},
      {"a.wav", false}, {"a b", false},
  };
  // 40 characters pass and 41 do not. Upper case, dots, slashes and spaces are each refused.
  for (const auto& [name, ok] : cases) EXPECT_EQ(r::plain_sound_name(name), ok) << name;
}

TEST(Markup, ShownAsTyped) {
  EXPECT_EQ(r::escape_markup("<b>x</b> & y"), "&lt;b&gt;x&lt;/b&gt; &amp; y");
  EXPECT_EQ(r::escape_markup(R"(<a href="u">)"), "&lt;a href=&quot;u&quot;&gt;");
}

// Adds the title to the identifier, since two entries with equal identifiers could not be told
// apart otherwise.
std::vector<std::string> keys(const std::vector<r::Pending>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(r::request_id(p.id, p.at) + ":" + p.title);
  return out;
}

TEST(Reconcile, StaleRequestsGoOnlyWhileAhead) {
  // Due at 100, so the cases fall before, exactly at and after that time. At 100 it already counts
  // as due and is left to show.
  r::Schedule pending{{"task-5-100", entry(5, 100)}};
  const std::vector<std::tuple<std::int64_t, bool, bool>> cases = {
      // now, first hand-over of the process, removed
      {50, false, true}, {100, false, false}, {200, false, false},
      // After a restart what fell due unwanted is dropped, never shown.
      {200, true, true},
  };
  for (const auto& [now, first, removed] : cases) {
    auto plan = r::reconcile({}, pending, now, first);
    EXPECT_EQ(plan.remove.size(), removed ? 1u : 0u) << now << first;
    EXPECT_TRUE(plan.add.empty());
  }
  // Identifiers of other forms: removed when unwanted.
  auto plan = r::reconcile({}, {{"leftover", entry(1, 1)}}, 50, false);
  // "leftover" holds no time, so it reads as the largest number and is still ahead at any real
  // time.
  EXPECT_EQ(plan.remove, (std::vector<std::string>{"leftover"}));
}

TEST(Reconcile, TheFirstOfEqualIdentifiersCounts) {
  auto plan = r::reconcile({entry(3, 10, "first"), entry(3, 10, "second"), entry(3, 11, "other")}, {}, 0, false);
  // Entries 1 and 2 share id and time, and the first title wins. The third differs by one second,
  // which makes it a request of its own.
  EXPECT_EQ(keys(plan.add), (std::vector<std::string>{"task-3-10:first", "task-3-11:other"}));
}

TEST(Reconcile, ShownUnchangedAndChanged) {
  r::Pending held = entry(4, 10);
  r::Pending shown = entry(4, 10);
  shown.shown = true;
  r::Pending changed = entry(4, 10, "Reminder", "new text");
  const std::vector<std::tuple<std::string, r::Schedule, r::Pending, std::size_t>> cases = {
      {"shown, not pending", {}, shown, 0},
      {"shown, pending stays", {{"task-4-10", held}}, shown, 0},
      {"unchanged", {{"task-4-10", held}}, held, 0},
      {"text changed", {{"task-4-10", held}}, changed, 1},
      {"new", {}, held, 1},
  };
  for (const auto& [name, pending, want, adds] : cases) {
    auto plan = r::reconcile({want}, pending, 5, false);
    // The changed text counts as one addition and no removal: the new entry takes the place of the
    // old one under the same key.
    EXPECT_EQ(plan.add.size(), adds) << name;
    EXPECT_TRUE(plan.remove.empty()) << name;
  }
}

TEST(Sweep, WithdrawsOnlyClosedTasks) {
  std::map<std::string, std::int64_t> delivered = {
      {"task-3-1", 3}, {"task-4-1", 4}, {"task--41-1", -41}, {"x", 0}};
  // Task 3 is open and stays. -41 and 0 are not in the open list either, but ids below 1 are not
  // tasks.
  EXPECT_EQ(r::withdrawals(delivered, {3}), (std::vector<std::string>{"task-4-1"}));
}

TEST(ScheduleFile, RoundTrips) {
  // The quote, the angle brackets and the line break must survive JSON escaping. The negative id
  // checks that its key is rebuilt the same.
  r::Schedule s{{"task-1-10", entry(1, 10, "a\"b", "<x>\n")}, {"task--41-20", entry(-41, 20)}};
  auto back = r::decode_schedule(r::encode_schedule(s));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_TRUE(r::same_content(back->at("task-1-10"), s.at("task-1-10")));
  EXPECT_FALSE(r::decode_schedule("{broken"));
  // The saved form is a bare array, so the app's hand-over object is not accepted in its place.
  EXPECT_FALSE(r::decode_schedule(R"({"list":[]})"));
}

// Whatever a hand-over holds, applying its plan leaves exactly the wanted
// requests not yet shown, and a second identical hand-over changes nothing.
TEST(Reconcile, ApplyingAPlanReachesTheWantedSetAndStays) {
  // A fixed seed makes every run draw the same rounds, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    r::Schedule pending;
    std::vector<r::Pending> list;
    for (int i = 0; i < 12; ++i) {
      // Six ids and four times give just 24 possible keys for 12 draws, so duplicates and overlaps
      // with the held requests come up often.
      r::Pending p = entry(std::int64_t(rng() % 6), 100 + std::int64_t(rng() % 4), "T", std::to_string(rng() % 2));
      if (rng() % 2) pending[r::request_id(p.id, p.at)] = p;
      if (rng() % 2) {
        // Drawn anew, so a request both held and wanted is sometimes unchanged and sometimes
        // changed.
        p.text = std::to_string(rng() % 2);
        list.push_back(p);
      }
    }
    // Every time drawn is 100 or later. With a later `now`, unwanted requests already due would
    // stay, and the size check below would not hold.
    const std::int64_t now = 50;  // every request ahead
    auto apply = [&](const r::Plan& plan) {
      for (const auto& k : plan.remove) pending.erase(k);
      // Assignment through [] overwrites, which a changed request needs; emplace or insert would
      // keep the old text.
      for (const auto& p : plan.add) pending[r::request_id(p.id, p.at)] = p;
    };
    apply(r::reconcile(list, pending, now, false));
    std::set<std::string> wanted;
    for (const auto& p : list) {
      const std::string k = r::request_id(p.id, p.at);
      // Follows the rule that the first of equal identifiers counts, so later duplicates are not
      // compared.
      if (!wanted.insert(k).second) continue;
      ASSERT_TRUE(pending.count(k));
      EXPECT_TRUE(r::same_content(pending.at(k), p));
    }
    // Every wanted key was found above, so equal sizes leave no room for an unwanted one.
    EXPECT_EQ(pending.size(), wanted.size());
    auto again = r::reconcile(list, pending, now, false);
    EXPECT_TRUE(again.add.empty());
    EXPECT_TRUE(again.remove.empty());
  }
}

}  // namespace
