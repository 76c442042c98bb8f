// The appearance commands: the theme and icon looks, choosing one, and the
// app's icon that follows the chosen icon look.
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/dock_icon.h"
#include "app/commands/families.h"
#include "app/commands/table.h"

namespace app {
namespace {

// The replace handler puts the replacement character in place of invalid UTF-8; the default strict
// handler would throw from dump, and no answer would be returned. An indent of -1 keeps the JSON
// on one line.
std::string dumped(const nlohmann::json& view) {
  return view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer appearance(Context& cx, const Args&) {
  auto view = with_db(cx.db, [](store::Store& s) { return s.appearance(); });
  if (!view) return Answer::error(view.error());
  auto icon = view->find("icon");
  // Reading the looks also applies the icon again, so the app's icon matches what the store holds.
  // A view without an icon, or with one that is not a string, passes empty text.
  apply_dock_icon(cx.platform, icon != view->end() && icon->is_string() ? icon->get<std::string>() : "");
  return Answer::value(dumped(*view));
}

Answer set_theme(Context& cx, const Args& a) {
  auto view = with_db(cx.db, [&](store::Store& s) {
    return s.set_appearance("chosen_theme", "themes", a.text("id"), "There is no such theme.");
  });
  if (!view) return Answer::error(view.error());
  cx.shell.emit("appearance", "*", "null");
  return Answer::value(dumped(*view));
}

Answer set_icon(Context& cx, const Args& a) {
  const std::string& id = a.text("id");
  auto view = with_db(cx.db, [&](store::Store& s) {
    return s.set_appearance("chosen_icon", "icons", id, "There is no such icon.");
  });
  if (!view) return Answer::error(view.error());
  // The icon and the event come after the store has accepted the id, so a refused id returns above
  // and changes neither.
  apply_dock_icon(cx.platform, id);
  cx.shell.emit("appearance", "*", "null");
  return Answer::value(dumped(*view));
}

}  // namespace

void register_appearance_commands(Table& table) {
  table.add("appearance", appearance);
  table.add("set_theme", set_theme);
  table.add("set_icon", set_icon);
}

}  // namespace app
