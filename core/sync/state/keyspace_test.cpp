// The register key space: letters, fields, defaults, and the fields the
// early stamps name.
#include "core/sync/state/keyspace.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/sync/state/json.h"
#include "core/sync/state/state.h"

namespace {

namespace state = corvane::sync::state;

TEST(KeySpace, EveryKindHasItsFieldsOnceWithAJsonDefault) {
  std::set<std::pair<char, std::string_view>> seen;
  for (const auto& f : state::fields()) {
    EXPECT_NE(state::kKindLetters.find(f.kind), std::string_view::npos) << f.kind;
    // The insert reports false for a pair already seen, so a field listed twice under one kind
    // fails here. The same name under different kinds is allowed.
    EXPECT_TRUE(seen.insert({f.kind, f.name}).second) << f.kind << " " << f.name;
    EXPECT_TRUE(state::parse_json(f.default_json).has_value()) << f.default_json;
  }
  for (char k : state::kKindLetters) EXPECT_FALSE(state::fields_of(k).empty()) << k;
  // These counts are fixed on purpose to the table's rows: adding or removing a field of these
  // kinds means changing the number here as well.
  EXPECT_EQ(state::fields_of('t').size(), 16u);
  EXPECT_EQ(state::fields_of('l').size(), 6u);
  EXPECT_EQ(state::fields_of('r').size(), 7u);
  // 'q' is not among the kind letters, so this covers the empty span for an unknown kind.
  EXPECT_TRUE(state::fields_of('q').empty());
}

TEST(KeySpace, Defaults) {
  EXPECT_EQ(state::find_field('t', "note")->default_json, "\"\"");
  EXPECT_EQ(state::find_field('t', "mute")->default_json, "false");
  EXPECT_EQ(state::find_field('t', "done")->default_json, "null");
  EXPECT_EQ(state::find_field('r', "min")->default_json, "\"unset\"");
  EXPECT_EQ(state::find_field('r', "gone")->default_json, "false");
  EXPECT_EQ(state::find_field('b', "on")->default_json, "false");
  // "text" is a field of routines and not of tasks, so the lookup must stay within the kind asked
  // for.
  EXPECT_FALSE(state::find_field('t', "text").has_value());
  EXPECT_TRUE(state::is_synced_setting("labels"));
  EXPECT_FALSE(state::is_synced_setting("theme"));
}

// Each early field is a field of its record's kind (or the record's "*"),
// and every field the early triggers stamp is listed.
TEST(KeySpace, EarlyFieldsMatchTheTriggers) {
  const std::pair<const char*, char> tables[] = {
      {"task", 't'}, {"routine", 'r'}, {"track", 'k'}, {"purchase", 'b'}, {"setting", 's'}};
  for (const auto& [table, kind] : tables)
    for (std::string_view f : state::early_fields(table))
      EXPECT_TRUE(f == state::kMade || state::find_field(kind, f).has_value()) << table << " " << f;
  EXPECT_TRUE(state::early_fields("focus").empty());

  // The batch needs a name of its own, because the regex iterators point into the string for the
  // whole loop.
  const std::string batch = state::install_triggers();
  // Group 1 is the table and group 2 the stamped field. The pattern relies on the layout of the
  // trigger text: VALUES must be on the line right after the one with AFTER, or the trigger is
  // passed over. A sync_early_task trigger with VALUES(new.uid, 'note' gives "task" and "note".
  const std::regex stamp(R"(sync_early_(task|routine|track|purchase|setting)\w* AFTER[^\n]*\n[^\n]*VALUES\((?:new|old)\.(?:uid|item|key), '([^']+)')");
  int found = 0;
  for (auto it = std::sregex_iterator(batch.begin(), batch.end(), stamp); it != std::sregex_iterator(); ++it) {
    // The table name is a temporary string, but the span returned views constant tables and
    // outlives it.
    auto fields = state::early_fields((*it)[1].str());
    EXPECT_NE(std::find(fields.begin(), fields.end(), (*it)[2].str()), fields.end())
        << (*it)[1] << " " << (*it)[2];
    ++found;
  }
  // Without this lower bound, a pattern that no longer matched anything would let the loop pass
  // without checking a single trigger.
  EXPECT_GT(found, 20);
}

}  // namespace
