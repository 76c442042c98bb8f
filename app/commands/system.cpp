// The shell, window and system commands: the inline ones that move
// windows, set flags, keep the pending edit or ask the platform for a sound
// or an update check, and three small tasks (the settings window, the first
// weekday, rendering Markdown).
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/table.h"
#include "core/md/md.h"

namespace app {

namespace {

Answer show_main(Context& cx, const Args&) {
  cx.shell.hide("popover");
  cx.shell.show("main");
  return Answer::null();
}

Answer close_popover(Context& cx, const Args&) {
  cx.shell.hide("popover");
  return Answer::null();
}

Answer quit(Context& cx, const Args&) {
  cx.shell.quit(0);
  return Answer::null();
}

Answer cancel_quit(Context& cx, const Args&) {
  cx.shell.cancel_quit();
  cx.shell.show("main");
  return Answer::null();
}

Answer check_updates(Context& cx, const Args&) {
  cx.platform.check_updates();
  return Answer::null();
}

Answer play_sound(Context& cx, const Args& a) {
  const std::string& name = a.text("sound");
  // The platform takes a C string: a name with a NUL in it names no sound.
  if (name.find('\0') == std::string::npos) cx.platform.play_sound(name);
  return Answer::null();
}

Answer draft(Context& cx, const Args& a) {
  set_draft(cx.draft, Pending{a.text("date"), a.integer("rev"), a.text("body")});
  return Answer::null();
}

Answer open_settings(Context& cx, const Args& a) {
  cx.shell.open_settings(a.opt_text("pane"));
  return Answer::null();
}

Answer first_weekday(Context& cx, const Args&) {
  json::Writer w;
  w.integer(cx.platform.first_weekday());
  return Answer::value(w);
}

Answer render_markdown(Context&, const Args& a) {
  json::Writer w;
  w.text(md::render(a.text("text")));
  return Answer::value(w);
}

}  // namespace

void register_system_commands(Table& table) {
  table.add("show_main", show_main);
  table.add("close_popover", close_popover);
  table.add("quit", quit);
  table.add("cancel_quit", cancel_quit);
  table.add("check_updates", check_updates);
  table.add("play_sound", play_sound);
  table.add("draft", draft);
  table.add("open_settings", open_settings);
  table.add("first_weekday", first_weekday);
  table.add("render_markdown", render_markdown);
}

}  // namespace app
