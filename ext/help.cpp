// The help the three small programs print for --help.
#include "ext/cli.h"

namespace ext {

// The view points at a string literal, which lives as long as the program, so callers may keep it
// without a copy. The pieces are joined into one text, and each must bring its own line end.
std::string_view widget_help() {
  // DATE, INDEX and TEXT match the fields of a row's buttons in the goals view. INDEX is the
  // task's own index there, not its row, because finished tasks sink to the bottom. --undone and
  // --stop stand for the buttons' false "done" and "start".
  return "Usage: corvane-widget timeline|view focus|goals [--at TIME] [--family small|medium|large]\n"
         "                      [--bare] [--dark] [--placeholder]\n"
         "       corvane-widget toggle|remove|track DATE INDEX TEXT [--undone|--stop]\n"
         "       corvane-widget undo ID | start [TEXT] [--minutes N] | stop ID | length BY\n"
         "The Focus and Today's Tasks widgets of Corvane as JSON, and their buttons.\n"
         "\n"
         "  timeline KIND    the entries a widget of KIND (focus or goals) is handed\n"
         "  view KIND        what the widget shows for the first entry\n"
         "  --at TIME        as at TIME: Unix seconds or local \"YYYY-MM-DD HH:MM[:SS]\"\n"
         "  --family SIZE    the widget's size: small, medium or large\n"
         "  --bare           without the widget's background\n"
         "  --dark           in the dark appearance\n"
         "  --placeholder    the entry shown before anything is loaded\n"
         "  toggle DATE INDEX TEXT   check the task off (--undone: uncheck it)\n"
         "  remove DATE INDEX TEXT   remove the task; undo ID puts it back\n"
         "  track DATE INDEX TEXT    start timing the task (--stop: stop)\n"
         "  start [TEXT]     start a focus session (--minutes N: of N minutes)\n"
         "  stop ID          give up the focus session ID\n"
         "  length BY        change the length the Focus widget offers by BY minutes\n"
         "  --version        print the version\n"
         "  --help           print this help\n"
         "\n"
         "DATE (YYYY-MM-DD), INDEX (the task's place among the day's tasks) and TEXT\n"
         "name the task as the widget's view gives them. Exit status 0 on success, 1 when\n"
         "the step is refused or the arguments are wrong.\n";
}

// The limits are written out by hand, so a change to the accepted range must be repeated here. 1
// to 1440 is wider than the 5 to 180 the Focus widget offers, though both default to 25.
std::string_view intents_help() {
  // The commands build on each other: "tasks" lists the IDs that "finish" and "focus --task" take.
  return "Usage: corvane-intents add TEXT | finish ID | tasks [TEXT] | focus [--minutes N] [--task ID]\n"
         "                       | break [5|10|15] | resume | today\n"
         "Corvane's shortcut actions from the command line.\n"
         "\n"
         "  add TEXT         add a task for today, as quick entry reads it\n"
         "  finish ID        check off today's open task ID\n"
         "  tasks [TEXT]     list the IDs of today's open tasks (those matching TEXT)\n"
         "  focus            start a focus session (--minutes N: 1 to 1440, default 25;\n"
         "                   --task ID: on that task)\n"
         "  break [MINUTES]  take a break of 5, 10 or 15 minutes (default 5)\n"
         "  resume           go back to the focus session after a break\n"
         "  today            open today in the desktop app\n"
         "  --version        print the version\n"
         "  --help           print this help\n"
         "\n"
         "Exit status 0 on success, 1 when the action is refused or the arguments\n"
         "are wrong.\n";
}

// Takes options only and has no command words. The dots after --text mark it as repeatable, so its
// values have to be read as a list; reading just the last one would lose the others.
std::string_view share_help() {
  // Status 1 covers both a refused task and wrong arguments, so a script can tell them apart only
  // by the sentence on standard error.
  return "Usage: corvane-share [--title TITLE] [--link LINK] [--text TEXT]...\n"
         "Adds what is shared to today's tasks, as another app's share sheet hands it over.\n"
         "\n"
         "  --title TITLE    the shared item's title\n"
         "  --link LINK      a link shared with it\n"
         "  --text TEXT      a text shared with it; may be given more than once\n"
         "  --version        print the version\n"
         "  --help           print this help\n"
         "\n"
         "Exit status 0 when the task was added, 1 when it could not be or the\n"
         "arguments are wrong.\n";
}

}  // namespace ext
