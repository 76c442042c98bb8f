// Commands that reach outside the pages or delete for good: opening a link
// in the user's own apps, exporting days into a folder the user chooses,
// and deleting removed tasks for good.
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/openable.h"
#include "app/commands/table.h"
#include "core/base/export.h"
#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/store.h"

namespace app {
namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"http://", "https://", "mailto:", "obsidian://"};

}  // namespace

// Web, mail and Obsidian links only: anything else (file:, javascript:,
// another app's scheme) could run or reveal something the user never
// meant to open. A NUL would cut the link short on its way to the opener,
// which would then open a different link than the page asked for.
bool openable(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return false;
  std::string lower(url.substr(0, 16));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view scheme : kSchemes)
    if (std::string_view(lower).starts_with(scheme)) return true;
  return false;
}

namespace {

Answer open_url(Context& cx, const Args& a) {
  const std::string& url = a.text("url");
  if (!openable(url)) return Answer::error(l10n::fill("Corvane only opens web, mail and Obsidian links."));
  if (auto failed = cx.platform.open(url)) return Answer::error(*failed);
  return Answer::null();
}

Answer export_span(Context& cx, const Args&) {
  auto span = with_db(cx.db, [](store::Store& s) { return s.export_span(); });
  if (!span) return Answer::error(span.error());
  return Answer::value(span->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer export_days(Context& cx, const Args& a) {
  auto files = with_db(cx.db, [&](store::Store& s) { return s.export_files(a.text("from"), a.text("to")); });
  if (!files) return Answer::error(files.error());
  // The panel waits for the user; the store stays free meanwhile.
  auto chosen = cx.platform.choose_folder();
  if (!chosen) return Answer::null();
  // Written into the folder exactly as chosen: a name that is not UTF-8 is
  // still a real folder. Only the answer's text replaces such bytes.
  auto made = export_::write_folder(*chosen, "Corvane export " + store::today(), *files);
  if (!made) return Answer::error(made.error());
  json::Writer w;
  w.begin_object();
  w.field("days", static_cast<std::int64_t>(files->size()) - 1);
  w.field("folder", made->string());
  w.end_object();
  return Answer::value(w);
}

void write_purged(json::Writer& w, const store::Purged& purged) {
  w.begin_object();
  w.field("deleted", purged.deleted);
  w.field("kept_versions", purged.kept_versions);
  w.field("said", purged.said());
  w.end_object();
}

Answer purge_task(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](store::Store& s) { return s.purge_task(a.integer("id")); }), write_purged);
}

Answer purge_tasks(Context& cx, const Args& a) {
  return reply(with_db(cx.db, [&](store::Store& s) { return s.purge_tasks(a.integers("ids")); }), write_purged);
}

Answer purge_removed(Context& cx, const Args& a) {
  const std::optional<std::string> before = a.opt_text("before");
  return reply(with_db(cx.db,
                       [&](store::Store& s) {
                         return s.purge_removed(before ? std::optional<std::string_view>(*before) : std::nullopt);
                       }),
               write_purged);
}

// Stand-in until the store's own warning text is shared; same wording.
Answer purge_notice(Context&, const Args& a) {
  json::Writer w;
  w.text(store::purge_notice(a.integer("count")));
  return Answer::value(w);
}

}  // namespace

void register_export_commands(Table& table) {
  table.add("open_url", open_url);
  table.add("export_span", export_span);
  table.add("export_days", export_days);
  table.add("purge_task", purge_task);
  table.add("purge_tasks", purge_tasks);
  table.add("purge_removed", purge_removed);
  table.add("purge_notice", purge_notice);
}

}  // namespace app
