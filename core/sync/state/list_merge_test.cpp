// The merge of concurrent label lists, value by value: what each side did
// to the list it was written over, the winner first where both did
// something to one label.
#include "core/sync/state/list_merge.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace state = corvane::sync::state;
using state::Reg;

// A register holding the list "name color" words give.
Reg list(std::vector<std::pair<std::string, std::string>> entries) {
  // The ordered type keeps name before color, as the merge writes them; a plain json object sorts
  // its keys, and the tests compare whole texts.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& [name, color] : entries) a.push_back({{"name", name}, {"color", color}});
  Reg r;
  r.kind = "s";
  r.uid = "labels";
  r.field = "v";
  // Encoded twice, since the register's value is a JSON string whose content is itself JSON: the
  // inner dump gives the array's text, the outer one quotes and escapes it.
  r.val = nlohmann::json(a.dump()).dump();
  return r;
}

// Each case hands the merge its values with the same base. In "two additions" the winner has work,
// home, b; the other side's a follows home, and as "a" sorts before the equally new "b" it lands
// ahead of it. In "three sides" the second value recolours work and the third drops home, and both
// changes reach the winner's list, which keeps its own c.
TEST(LabelListMerge, WhatEachSideDidIsKept) {
  const Reg base = list({{"work", "blue"}, {"home", "green"}});
  struct Case {
    const char* what;
    std::vector<Reg> values;  // strongest first, each written over `base`
    std::optional<Reg> want;
  } cases[] = {
      {"one value alone", {list({{"work", "red"}})}, std::nullopt},
      {"two additions", {list({{"work", "blue"}, {"home", "green"}, {"b", "red"}}), list({{"work", "blue"}, {"home", "green"}, {"a", "teal"}})},
       list({{"work", "blue"}, {"home", "green"}, {"a", "teal"}, {"b", "red"}})},
      {"an addition after a label of its own side",
       {list({{"work", "blue"}, {"home", "green"}}), list({{"work", "blue"}, {"x", "red"}, {"home", "green"}})},
       list({{"work", "blue"}, {"x", "red"}, {"home", "green"}})},
      {"both recolour one label: the winner's colour",
       {list({{"work", "red"}, {"home", "green"}}), list({{"work", "pink"}, {"home", "green"}})},
       list({{"work", "red"}, {"home", "green"}})},
      {"a removal over an untouched label", {list({{"work", "blue"}, {"home", "green"}}), list({{"home", "green"}})},
       list({{"home", "green"}})},
      {"a recolour on the winning side outlives a removal",
       {list({{"work", "red"}, {"home", "green"}}), list({{"home", "green"}})},
       list({{"work", "red"}, {"home", "green"}})},
      {"a label spelt otherwise is the same label",
       {list({{"work", "blue"}, {"home", "green"}, {"Alpha", "red"}}), list({{"work", "blue"}, {"home", "green"}, {"alpha", "teal"}})},
       list({{"work", "blue"}, {"home", "green"}, {"Alpha", "red"}})},
      {"three sides",
       {list({{"work", "blue"}, {"home", "green"}, {"c", "gray"}}), list({{"work", "pink"}, {"home", "green"}}),
        list({{"work", "blue"}})},
       list({{"work", "pink"}, {"c", "gray"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<state::ListValue> values;
    // The loop variable is a reference, so the stored pointers lead into c.values and stay valid
    // for the merge.
    for (const Reg& v : c.values) values.push_back({&v, &base});
    auto got = state::merged_label_list(values);
    // Stops the test on a mismatch, so that `want` is only dereferenced below when it holds a
    // register.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, c.want->val);
    }
  }
}

// With a null base both values count as written over work and private. The second lacks work,
// which the first left as it was, so work goes; the first's own "a" stays.
TEST(LabelListMerge, NoRowReadsAsTheFirstTwoLabels) {
  const Reg a = list({{"work", "blue"}, {"private", "green"}, {"a", "red"}});
  const Reg b = list({{"private", "green"}});
  const state::ListValue values[] = {{&a, nullptr}, {&b, nullptr}};
  EXPECT_EQ(state::merged_label_list(values), list({{"private", "green"}, {"a", "red"}}).val);
}

TEST(LabelListMerge, AValueThatIsNoListIsNotMerged) {
  Reg a = list({{"work", "blue"}});
  Reg b = a;
  b.val = R"("not a list")";
  // The first value is a readable list, yet one unreadable value is enough for the whole merge to
  // give none.
  const state::ListValue values[] = {{&a, nullptr}, {&b, nullptr}};
  EXPECT_FALSE(state::merged_label_list(values).has_value());
}

}  // namespace
