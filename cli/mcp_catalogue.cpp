// The tools an AI assistant may call, with the JSON Schema of their
// arguments, and the one prompt. The texts are written for the assistant:
// what a tool does, when to call it, how its arguments read. English only;
// nothing here reads the database or the language.
#include "cli/mcp.h"

namespace cli {
namespace {

using json = nlohmann::json;

// Shared by the tools that work on one day, so that they offer the same day words and the same
// default.
json day_argument() { return string_property("today (default), tomorrow, yesterday or YYYY-MM-DD"); }
json task_text() { return string_property("The task's exact text, as listed"); }
json labels_filter() {
  return json{{"type", "array"},
              {"items", {{"type", "string"}}},
              {"description", "Optional: only tasks with any of these labels (#work in the text)"}};
}
// The default matches flag_arg, which reads an absent switch as true. A tool with such a switch
// should therefore be worded so that leaving it out means yes: mute_task mutes, set_task_done
// finishes.
json switch_argument() { return json{{"type", "boolean"}, {"default", true}}; }
json integer() { return json{{"type", "integer"}}; }
json integer(std::string_view description) {
  return json{{"type", "integer"}, {"description", description}};
}

// Schema of a repeat rule, shared by add_routine and edit_routine. It is a nested object with its
// own `required` and `additionalProperties`, because the ones tool_entry writes cover only the
// outer arguments.
json rule_argument() {
  json int_list = json{{"type", "array"}, {"items", integer()}};
  // A braced list becomes an object when each element is a pair that starts with a string, and an
  // array otherwise; that is why the enum of four units is an array. `weekdays` and `months` carry
  // their bounds as minimum and maximum. `month_days` and `nth` have theirs in words, since -1 is
  // allowed beside 1 to 31 or 1 to 5, and a plain minimum of -1 would let 0 through.
  json properties = {
      {"unit", {{"type", "string"}, {"enum", {"day", "week", "month", "year"}}}},
      {"every", {{"type", "integer"}, {"minimum", 1}, {"description", "Every N units; default 1"}}},
      {"weekdays",
       {{"type", "array"},
        {"items", {{"type", "integer"}, {"minimum", 1}, {"maximum", 7}}},
        {"description", "1 Monday to 7 Sunday"}}},
      {"month_days", {{"type", "array"}, {"items", integer()}, {"description", "1 to 31, or -1 for the last day"}}},
      {"nth",
       {{"type", "array"},
        {"items", integer()},
        {"description", "With weekdays: 1 to 5, or -1 for the last, in the month"}}},
      {"months", {{"type", "array"}, {"items", {{"type", "integer"}, {"minimum", 1}, {"maximum", 12}}}}},
      {"start", string_property("YYYY-MM-DD; default today")},
      {"until", string_property("Last day, YYYY-MM-DD")},
      {"times", {{"type", "integer"}, {"minimum", 1}, {"description", "End after this many times"}}},
      {"after",
       {{"type", "boolean"},
        {"description",
         "Every N days after the last one was finished, not on a calendar: for chores. Only with unit day; no "
         "weekdays, months or times. An unfinished one stays open and nothing is added on top"}}},
  };
  // `unit` is the one member a rule must have. json::array makes the single name a list, as JSON
  // Schema wants for `required`. The examples use the numbering given above: weekdays:[5] is
  // Friday, and nth:[2] with weekdays:[2] is the second Tuesday. They have to be changed together
  // with the properties.
  return json{{"type", "object"},
              {"required", json::array({"unit"})},
              {"additionalProperties", false},
              {"description",
               "Examples: every weekday {unit:week, weekdays:[1,2,3,4,5]}; every other Friday {unit:week, every:2, "
               "weekdays:[5]}; last day of each month {unit:month, month_days:[-1]}; second Tuesday {unit:month, "
               "nth:[2], weekdays:[2]}; every 24 December {unit:year, months:[12], month_days:[24]}; a chore 3 "
               "days after it was last finished {unit:day, every:3, after:true}"},
              {"properties", std::move(properties)}};
}

// Accepts either one of the eight names or a six-digit hex color: #1a2B3c matches, #fff does not.
// The alternatives are written as json objects, so the list around them becomes the array that
// anyOf needs.
json label_colour() {
  return json{{"type", "string"},
              {"anyOf",
               {json{{"enum", {"green", "teal", "blue", "purple", "pink", "red", "orange", "gray"}}},
                json{{"pattern", "^#[0-9a-fA-F]{6}$"}}}}};
}

// Passed as `read_only` to tool_entry, which publishes it as the tool's readOnlyHint.
constexpr bool R = true;   // reads only
constexpr bool W = false;  // changes the plan

// Nothing is listed as required, because a call brings either `tasks` or `text` and the plain list
// of required names cannot express that choice; the descriptions do. The two are read differently:
// "Call Anna tomorrow" as an item of `tasks` keeps the word tomorrow in its text, while in `text`
// it is understood as the day. `minItems` rules out an empty list.
json add_tasks() {
  return tool_entry(
      "add_tasks",
      "Add one or more tasks to a day. All of them are added, or none. Or add one task from the user's own "
      "words with `text`.",
      W,
      {{"tasks",
        {{"type", "array"},
         {"items", {{"type", "string"}}},
         {"minItems", 1},
         {"description", "Task text, one per item; inline markdown allowed; taken as written"}}},
       {"date", day_argument()},
       {"text", string_property("Instead of tasks: one task in the user's words, read like the app's add field. A "
                                "day, time, length and !remind at the start or end are understood, e.g. \"Call "
                                "Anna tomorrow 15:00 for 30 min !remind #work\"; date is then only the default "
                                "day. Not with time, minutes or remind_at")},
       {"remind_at",
        string_property("Optional reminder for every task added: HH:MM on that date, or YYYY-MM-DD HH:MM, local time")},
       {"time", string_property("Optional HH:MM to plan every task added for")},
       {"minutes", integer("Length, with time; default 30")},
       {"description", string_property("Optional note for every task added, markdown")},
       {"link", string_property("Optional web or meeting address for every task added")},
       {"place", string_property("Optional place for every task added: an address, or a Google Maps or Apple Maps "
                                 "link")}},
      {});
}

// The group functions append to the array they are given, so the order of the calls here is the
// order in which the assistant sees the tools.
void task_tools(json& tools) {
  tools.push_back(add_tasks());
  // Leaving out `time` has a meaning of its own: a call with nothing but `text` asks to clear the
  // hour of today's task. The description has to say so, since the schema treats `time` as merely
  // optional.
  tools.push_back(tool_entry(
      "schedule_task", "Plan a task for a day and an hour (shown in the week and month calendar), or clear its hour.",
      W,
      {{"text", task_text()},
       {"date", string_property("Day it is on; default today")},
       {"to", string_property("Day to plan it for; default: the same day")},
       {"time", string_property("HH:MM. Leave out to clear the hour.")},
       {"minutes", integer("Length; default 30")}},
      {"text"}));
  // Absent and empty differ here: a note or link left out stays as it is, and an empty one is
  // cleared. `text` finds the task by its present name, and `new_text` carries the new one.
  tools.push_back(tool_entry(
      "edit_task",
      "Change a task's name, note (markdown) or link (web page, Google Meet, Zoom, Teams...). Only the parts given "
      "change.",
      W,
      {{"text", task_text()},
       {"new_text", string_property("New name")},
       {"description", string_property("Note, markdown; empty to clear")},
       {"link", string_property("Web or meeting address; empty to clear")},
       {"date", day_argument()}},
      {"text"}));
  tools.push_back(tool_entry("mute_task", "Turn a task's reminders and nudges off or back on.", W,
                             {{"text", task_text()}, {"muted", switch_argument()}, {"date", day_argument()}},
                             {"text"}));
  // `text` is not required, because a call without it is how timing is stopped.
  tools.push_back(tool_entry(
      "track_time",
      "Start timing a task, or stop timing. Optional; only when the user asks. Starting one stops the other.", W,
      {{"text", string_property("The task to start timing. Leave out to stop.")}, {"date", day_argument()}}, {}));
}

void focus_tools(json& tools) {
  // `minutes` is spelled out instead of using integer(), which has no place for bounds. 1440
  // minutes are 24 hours. Leaving it out means a session without limit, not a default length as in
  // schedule_task or add_routine.
  tools.push_back(tool_entry(
      "start_focus",
      "Start a focus session (the panda's bamboo stalk grows meanwhile). Only when the user asks. With minutes it "
      "ends by itself; without, it has no limit and counts up until stop_focus.",
      W,
      {{"minutes",
        {{"type", "integer"},
         {"minimum", 1},
         {"maximum", 1440},
         {"description", "Planned length. Leave out for no limit."}}},
       {"text", string_property("Optional: the task it is on, as listed")}},
      {}));
  // The empty object as properties declares a tool without arguments; together with the
  // additionalProperties that tool_entry sets, the schema then admits none.
  tools.push_back(tool_entry("stop_focus",
                             "End the running focus session. One with a limit is given up (it costs nothing); one "
                             "without is finished and counts.",
                             W, json::object(), {}));
  // An enum, not a range, since just these three lengths are offered: 7 lies between them and is
  // still outside the schema.
  tools.push_back(tool_entry(
      "take_break",
      "Pause the running focus session for a break of 5, 10 or 15 minutes. The break does not count as focus. "
      "Nothing resumes by itself: resume_focus goes on. Only when the user asks.",
      W,
      {{"minutes", {{"type", "integer"}, {"enum", {5, 10, 15}}, {"description", "The break's length. 5 if left out."}}}},
      {}));
  tools.push_back(tool_entry(
      "resume_focus", "End the break: the focus session goes on where it was. A timed one keeps the time it had left.",
      W, json::object(), {}));
  tools.push_back(tool_entry(
      "focus_status", "The focus session running, if any: what it is on, and the time left or, with no limit, so far.",
      R, json::object(), {}));
  // Without `at` the call clears the reminder, so `at` must stay out of the required names. A bare
  // HH:MM is taken on `date`: with date tomorrow and at 09:00 the reminder is for 09:00 tomorrow.
  // The longer form brings its own day.
  tools.push_back(tool_entry(
      "set_reminder", "Set or clear a task's reminder. The user gets a notification when it is due.", W,
      {{"text", task_text()},
       {"date", day_argument()},
       {"at", string_property("HH:MM on that date, or YYYY-MM-DD HH:MM, local time. Leave out to clear.")}},
      {"text"}));
}

void routine_tools(json& tools) {
  // Routines are made from a text and a rule, but the tools that change them afterwards take the
  // id that list_routines gives.
  tools.push_back(tool_entry(
      "add_routine",
      "Create a routine: a task that repeats. It is added to its day by itself on each matching day, starting today "
      "if today matches.",
      W,
      {{"text", string_property("Task text")},
       {"rule", rule_argument()},
       {"time", string_property("Optional HH:MM it is planned for; also reminds")},
       {"minutes", integer("How long it takes; default 30")}},
      {"text", "rule"}));
  // Only `id` is required, as the parts left out stay unchanged; an empty `time` clears the hour.
  // A rule that is given follows the full rule schema, so it needs its `unit` even when just the
  // weekdays change.
  tools.push_back(tool_entry("edit_routine",
                             "Change a routine's name, rule, time or length. Only the parts given change.", W,
                             {{"id", integer()},
                              {"text", string_property("New name")},
                              {"rule", rule_argument()},
                              {"time", string_property("HH:MM; empty to clear")},
                              {"minutes", integer()}},
                             {"id"}));
  tools.push_back(
      tool_entry("list_routines", "List routines with their ids, rules and next day.", R, json::object(), {}));
  tools.push_back(tool_entry("pause_routine", "Pause or resume a routine.", W,
                             {{"id", integer()}, {"paused", switch_argument()}}, {"id"}));
  // With `id` alone the call skips today, because both `skipped` and `date` have defaults. Putting
  // a day back takes an explicit false.
  tools.push_back(tool_entry(
      "skip_routine_day",
      "Skip one day of a routine, today or a day to come, without pausing it: that day's task is removed and counts "
      "as neither kept nor missed. With skipped: false, the skipped day is put back.",
      W, {{"id", integer()}, {"date", day_argument()}, {"skipped", switch_argument()}}, {"id"}));
}

void list_tools(json& tools) {
  // Both ends count, so the default range from 13 days ago to today covers 14 days.
  // get_tracked_time below does the same with 6 days ago, for 7 days.
  tools.push_back(tool_entry("get_progress",
                             "Daily progress, finished counts, level, planning streak and today's quests.", R,
                             {{"from", string_property("First day; default: 13 days ago")},
                              {"to", string_property("Last day; default: today")}},
                             {}));
  tools.push_back(tool_entry(
      "list_day", "List a day's tasks with their state, when they were added and finished, and reminders.", R,
      {{"date", day_argument()}, {"labels", labels_filter()}}, {}));
  // The range ends today by default, so unfinished tasks planned for later days appear only when
  // `to` is given. list_removed, in contrast, runs to the end by default.
  tools.push_back(tool_entry("list_unfinished", "List unfinished tasks across a range of days.", R,
                             {{"from", string_property("First day; default: the beginning")},
                              {"to", string_property("Last day; default: today")},
                              {"labels", labels_filter()}},
                             {}));
  tools.push_back(tool_entry("list_labels",
                             "List the labels (#work in a task's text) with their colors and how many tasks have them.",
                             R, json::object(), {}));
  // Both names are required, so keeping a label in the list also means giving it a color.
  tools.push_back(tool_entry(
      "set_label", "Keep a label in the list, or change its color: one of the named colors, or #rrggbb.", W,
      {{"name", string_property("Label name, with or without #")}, {"color", label_colour()}}, {"name", "color"}));
  // The label becomes part of the task's text, so the exact text that other tools ask for changes
  // with it.
  tools.push_back(tool_entry(
      "tag", "Add a label to a task (written as #name at the end of its text), or remove it from one.", W,
      {{"text", task_text()},
       {"label", string_property("Label name, with or without #")},
       {"on", switch_argument()},
       {"date", day_argument()}},
      {"text", "label"}));
  tools.push_back(tool_entry("set_task_done", "Finish or reopen a task. A finished task sinks to the bottom of its list.",
                             W, {{"text", task_text()}, {"done", switch_argument()}, {"date", day_argument()}},
                             {"text"}));
  // `from` is required here, where most task tools fall back to today. The fallback is on `to`
  // instead: a task of yesterday with no `to` moves to today, and moving it to tomorrow has to be
  // said.
  tools.push_back(tool_entry("move_task", "Move a task, with its subtasks, to another day.", W,
                             {{"text", task_text()},
                              {"from", string_property("Day it is on")},
                              {"to", string_property("Day to move it to; default: today")}},
                             {"text", "from"}));
  tools.push_back(tool_entry("get_tracked_time", "What is being timed now, and the time tracked on each day.", R,
                             {{"from", string_property("First day; default: 6 days ago")},
                              {"to", string_property("Last day; default: today")}},
                             {}));
  // A reading tool only: no tool in this catalogue puts a removed task back, and the description
  // therefore points to the app and the CLI.
  tools.push_back(tool_entry(
      "list_removed", "Tasks the user removed, finished and not. They can be put back in the app or with the CLI.", R,
      {{"from", string_property("First day; default: the beginning")},
       {"to", string_property("Last day; default: the end")}},
      {}));
  tools.push_back(
      tool_entry("search_notes", "Search every day's note.", R, {{"query", string_property("Text to find")}}, {"query"}));
}

// Used both for the listing and for the lookup in prompt(), so the name offered is the name that
// is found.
constexpr std::string_view kPromptName = "close_my_day";

// Written in the first person, since prompt() sends it as a message of the user. It names list_day
// and move_task; if either tool is renamed in this catalogue, the text has to follow.
constexpr std::string_view kPromptText =
    "Help me close my day in Corvane. Use list_day for today. First tell me, briefly and warmly, what I finished "
    "today; if nothing, say a quiet day takes nothing away. Then go through the tasks still open, one at a time, "
    "and ask whether to move each to tomorrow, put it on another day, or let it go. Move a task only when I say so, "
    "with move_task. Let go means I remove it myself in the app, where it can be put back; leave it as it is. Never "
    "move or change anything on your own, and do not press me.";

}  // namespace

json string_property(std::string_view description) {
  return json{{"type", "string"}, {"description", description}};
}

json tool_entry(std::string_view name, std::string_view description, bool read_only, json properties,
                const std::vector<std::string_view>& required) {
  // Starts as an array, so that a tool without required names gets [] and not null.
  json names = json::array();
  for (std::string_view r : required) names.push_back(r);
  // A json made from empty braces is null, but `properties` must be an object in JSON Schema; this
  // lets a caller pass either {} or json::object().
  if (properties.is_null()) properties = json::object();
  // Of the three hints only readOnlyHint follows the caller; the other two are the same for each
  // tool built here. `additionalProperties` is false throughout, so an argument has to be added to
  // the tool's properties before the schema admits it.
  return json{{"name", name},
              {"description", description},
              {"inputSchema",
               {{"type", "object"},
                {"properties", std::move(properties)},
                {"required", std::move(names)},
                {"additionalProperties", false}}},
              {"annotations", {{"readOnlyHint", read_only}, {"destructiveHint", false}, {"openWorldHint", false}}}};
}

// Built anew on each call from the four groups; a tool pushed by one of them needs no other
// registration here.
json tool_catalogue() {
  json tools = json::array();
  task_tools(tools);
  focus_tools(tools);
  routine_tools(tools);
  list_tools(tools);
  return tools;
}

json prompt_list() {
  // json::array keeps the list a list although it holds a single prompt.
  return json{{"prompts",
               json::array({json{{"name", kPromptName},
                                 {"title", "Close my day"},
                                 {"description", "Look back at today and decide what is left: tomorrow, another day, "
                                                 "or let it go."}}})}};
}

std::optional<json> prompt(std::string_view name) {
  // An unknown name gives an empty optional and no error text, so the answer to the client is left
  // to the caller.
  if (name != kPromptName) return std::nullopt;
  return json{{"description", "Close my day"},
              {"messages",
               json::array({json{{"role", "user"}, {"content", {{"type", "text"}, {"text", kPromptText}}}}})}};
}

}  // namespace cli
