// corvane export: days as one pretty-printed JSON value, or written as
// files into a new folder.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/store/export_stream.h"
#include "core/store/store.h"

namespace cli {
namespace {

Error export_usage() { return said("Use: corvane export [FROM TO] [--to DIR]"); }

Status write_folder(store::Store& store, const std::string& dir, std::string_view from, std::string_view to) {
  auto made = store.export_to(path_argument(dir), from, to);
  if (!made) return made.error();
  const nlohmann::json& result = *made;
  const auto days = result.find("days");
  const auto folder = result.find("folder");
  const std::string count = days != result.end() ? days->dump() : "0";
  const std::string where = folder != result.end() && folder->is_string() ? folder->get<std::string>() : "";
  return print_line("Exported " + count + " days to " + where + "\nThe files are plain text; keep them somewhere safe.");
}

}  // namespace

Status export_command(store::Store& store, Args& args) {
  auto dir = take_option(args, "--to");
  if (!dir) return dir.error();
  if (args.empty()) {
    if (!*dir) return export_usage();
    return write_folder(store, **dir, "0001-01-01", "9999-12-31");
  }
  if (args.size() != 2) return export_usage();
  auto from = date_of(args[0]);
  if (!from) return from.error();
  auto to = date_of(args[1]);
  if (!to) return to.error();
  if (*dir) return write_folder(store, **dir, *from, *to);
  // Sorted members, two spaces a level; text from the database that is not
  // valid UTF-8 comes out with replacement characters. Printed as the days
  // are read, so that years of them are never held whole.
  store::ExportSink sink;
  sink.json = [](std::string_view piece) { return print_data(piece); };
  auto printed = store::export_stream(store, *from, *to, sink);
  if (!printed) return printed.error();
  return print_line("");
}

}  // namespace cli
