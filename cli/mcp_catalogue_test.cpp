// The tool catalogue: names, order, hints, required arguments, and the
// shapes an assistant relies on.
#include "cli/mcp.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// Holds the catalogue that cli::tool_catalogue() returns against a table written by hand, kRows,
// and against a number of exact schemas. The first test walks table and catalogue side by side by
// index, so count, order, hints, required arguments and property names must agree at the same
// position. The later tests pick single tools by name through tool() and compare whole property
// objects, so a changed description fails as surely as a changed type. Each test builds a
// catalogue of its own and shares nothing but the constant table.
struct Row {
  const char* name;
  bool read_only;
  std::vector<std::string> required;
  std::vector<std::string> properties;  // sorted
};

// A tool that is added, renamed or moved needs its row changed at the same position. The required
// list keeps the schema's own order, since JSON arrays compare in order: add_routine has text
// before rule there, while its properties are sorted as minutes, rule, text, time.
const Row kRows[] = {
    {"add_tasks", false, {}, {"date", "description", "link", "minutes", "place", "remind_at", "tasks", "text", "time"}},
    {"schedule_task", false, {"text"}, {"date", "minutes", "text", "time", "to"}},
    {"edit_task", false, {"text"}, {"date", "description", "link", "new_text", "text"}},
    {"mute_task", false, {"text"}, {"date", "muted", "text"}},
    {"track_time", false, {}, {"date", "text"}},
    {"start_focus", false, {}, {"minutes", "text"}},
    {"stop_focus", false, {}, {}},
    {"take_break", false, {}, {"minutes"}},
    {"resume_focus", false, {}, {}},
    {"focus_status", true, {}, {}},
    {"set_reminder", false, {"text"}, {"at", "date", "text"}},
    {"add_routine", false, {"text", "rule"}, {"minutes", "rule", "text", "time"}},
    {"edit_routine", false, {"id"}, {"id", "minutes", "rule", "text", "time"}},
    {"list_routines", true, {}, {}},
    {"pause_routine", false, {"id"}, {"id", "paused"}},
    {"skip_routine_day", false, {"id"}, {"date", "id", "skipped"}},
    {"get_progress", true, {}, {"from", "to"}},
    {"list_day", true, {}, {"date", "labels"}},
    {"list_unfinished", true, {}, {"from", "labels", "to"}},
    {"list_labels", true, {}, {}},
    {"set_label", false, {"name", "color"}, {"color", "name"}},
    {"tag", false, {"text", "label"}, {"date", "label", "on", "text"}},
    {"set_task_done", false, {"text"}, {"date", "done", "text"}},
    {"move_task", false, {"text", "from"}, {"from", "text", "to"}},
    {"get_tracked_time", true, {}, {"from", "to"}},
    {"list_removed", true, {}, {"from", "to"}},
    {"search_notes", true, {"query"}, {"query"}},
};

// The result points into the array passed in, so that array must outlive it; the tests keep it in
// a local. An unknown name gives a null value, on which a lookup by member name throws, so a
// missing tool fails the test.
const json& tool(const json& tools, std::string_view name) {
  for (const json& t : tools)
    if (t["name"] == name) return t;
  // Static, because a reference to an ordinary local would dangle once the function returns.
  static const json none;
  return none;
}

TEST(McpCatalogue, ListsTheToolsInOrderWithTheirHintsAndArguments) {
  json tools = cli::tool_catalogue();
  // Stops the test on a mismatch: with a longer catalogue the loop would read kRows past its end.
  ASSERT_EQ(tools.size(), std::size(kRows));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const json& t = tools[i];
    const Row& row = kRows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(t["name"], row.name);
    std::vector<std::string> members;
    // The JSON object keeps its members sorted by key, so the expected lists can be written
    // alphabetically. Comparing the full list also catches a member too many.
    for (const auto& [k, v] : t.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"annotations", "description", "inputSchema", "name"}));
    EXPECT_EQ(t["annotations"], json({{"readOnlyHint", row.read_only}, {"destructiveHint", false},
                                      {"openWorldHint", false}}));
    const json& schema = t["inputSchema"];
    // The four are type, additionalProperties, required and properties, all checked below. A tool
    // without required arguments still carries an empty array, as the comparison with an empty
    // vector asks for [].
    EXPECT_EQ(schema.size(), 4u);
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["required"], json(row.required));
    // A tool without arguments, such as stop_focus, must give {} here, not null or [].
    ASSERT_TRUE(schema["properties"].is_object());
    std::vector<std::string> properties;
    for (const auto& [k, v] : schema["properties"].items()) properties.push_back(k);
    EXPECT_EQ(properties, row.properties);
    EXPECT_FALSE(t["description"].get<std::string>().empty());
  }
}

TEST(McpCatalogue, SharedArgumentShapes) {
  json tools = cli::tool_catalogue();
  // One shared object is compared with the date of nine tools, so rewording it for one tool means
  // rewording it for all nine.
  const json day = {{"type", "string"}, {"description", "today (default), tomorrow, yesterday or YYYY-MM-DD"}};
  for (const char* name : {"add_tasks", "edit_task", "mute_task", "track_time", "set_reminder", "skip_routine_day",
                           "list_day", "tag", "set_task_done"})
    EXPECT_EQ(tool(tools, name)["inputSchema"]["properties"]["date"], day) << name;
  const json task = {{"type", "string"}, {"description", "The task's exact text, as listed"}};
  for (const char* name : {"schedule_task", "edit_task", "mute_task", "set_reminder", "tag", "set_task_done",
                           "move_task"})
    EXPECT_EQ(tool(tools, name)["inputSchema"]["properties"]["text"], task) << name;
  const json on = {{"type", "boolean"}, {"default", true}};
  EXPECT_EQ(tool(tools, "mute_task")["inputSchema"]["properties"]["muted"], on);
  EXPECT_EQ(tool(tools, "tag")["inputSchema"]["properties"]["on"], on);
  EXPECT_EQ(tool(tools, "pause_routine")["inputSchema"]["properties"]["id"], json({{"type", "integer"}}));
  EXPECT_EQ(tool(tools, "list_unfinished")["inputSchema"]["properties"]["labels"],
            json::parse(R"J({"type":"array","items":{"type":"string"},
              "description":"Optional: only tasks with any of these labels (#work in the text)"})J"));
  EXPECT_EQ(tool(tools, "take_break")["inputSchema"]["properties"]["minutes"],
            json::parse(R"J({"type":"integer","enum":[5,10,15],"description":"The break's length. 5 if left out."})J"));
  // Either branch is enough: "teal" passes by the list, "#12ab9F" by the pattern, while "#fff"
  // fails both for having three digits instead of six.
  EXPECT_EQ(tool(tools, "set_label")["inputSchema"]["properties"]["color"],
            json::parse(R"J({"type":"string","anyOf":[{"enum":["green","teal","blue","purple","pink","red","orange",
              "gray"]},{"pattern":"^#[0-9a-fA-F]{6}$"}]})J"));
  EXPECT_EQ(tool(tools, "add_tasks")["inputSchema"]["properties"]["tasks"],
            json::parse(R"J({"type":"array","items":{"type":"string"},"minItems":1,
              "description":"Task text, one per item; inline markdown allowed; taken as written"})J"));
}

TEST(McpCatalogue, TheRuleIsTheSameInBothRoutineTools) {
  json tools = cli::tool_catalogue();
  const json& rule = tool(tools, "add_routine")["inputSchema"]["properties"]["rule"];
  // Once both rules are known to be equal, the checks below on add_routine's rule hold for
  // edit_routine's too.
  EXPECT_EQ(rule, tool(tools, "edit_routine")["inputSchema"]["properties"]["rule"]);
  EXPECT_EQ(rule["type"], "object");
  EXPECT_EQ(rule["required"], json::array({"unit"}));
  EXPECT_EQ(rule["additionalProperties"], false);
  EXPECT_EQ(rule["properties"]["unit"], json::parse(R"J({"type":"string","enum":["day","week","month","year"]})J"));
  EXPECT_EQ(rule["properties"]["weekdays"],
            json::parse(R"J({"type":"array","items":{"type":"integer","minimum":1,"maximum":7},
              "description":"1 Monday to 7 Sunday"})J"));
  EXPECT_EQ(rule["properties"]["months"],
            json::parse(R"J({"type":"array","items":{"type":"integer","minimum":1,"maximum":12}})J"));
  // Three of the ten properties are looked at above; the count notices one added or dropped among
  // the rest.
  EXPECT_EQ(rule["properties"].size(), 10u);
}

TEST(McpCatalogue, ComesOutInByteOrderOfMemberNames) {
  std::string text = cli::tool_catalogue()[0].dump();
  // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
  // with this prefix. Entry 0 is add_tasks, which is not read-only, hence three times false.
  EXPECT_EQ(text.rfind(R"({"annotations":{"destructiveHint":false,"openWorldHint":false,"readOnlyHint":false},)", 0),
            0u);
  EXPECT_NE(text.find(R"("inputSchema":{"additionalProperties":false,"properties":{"date":)"), std::string::npos);
}

}  // namespace
