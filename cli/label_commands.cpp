// corvane labels and corvane label: the label list, a label's colour,
// renaming and deleting labels.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/print.h"
#include "core/rules/labels.h"
#include "core/store/label_list.h"
#include "core/store/store.h"

namespace cli {
namespace {

using List = std::vector<labels::Label>;

Error label_usage() { return said("Use: corvane label NAME [COLOR], label rename OLD NEW, or label delete NAME [--strip]"); }

// A label named again without a colour keeps the colour it has (matched
// as the label rules spell the name, any case); a new one gets its
// palette colour.
store::Result<List> name_again(store::Store& store, const std::string& name) {
  auto list = store.labels();
  if (!list) return list.error();
  auto checked = labels::check(name);
  const std::string wanted = labels::lower(checked ? *checked : std::string());
  std::optional<std::string> kept;
  for (const auto& label : *list) {
    if (labels::lower(label.name) == wanted) {
      kept = label.color;
      break;
    }
  }
  return store.set_label(name, label_color(name, kept));
}

store::Result<List> change(store::Store& store, Args& args) {
  const auto strip_at = std::find(args.begin(), args.end(), "--strip");
  const bool strip = strip_at != args.end();
  if (strip) args.erase(strip_at);
  if (args.size() == 1 && !strip) return name_again(store, args[0]);
  if (args.size() == 2 && args[0] == "delete") return store.delete_label(args[1], strip);
  if (args.size() == 2 && !strip) return store.set_label(args[0], args[1]);
  if (args.size() == 3 && args[0] == "rename" && !strip) return store.rename_label(args[1], args[2]);
  return label_usage();
}

}  // namespace

Status labels_command(store::Store& store, Args&) {
  auto list = store.labels();
  if (!list) return list.error();
  return print_line(print_labels(*list));
}

Status label_command(store::Store& store, Args& args) {
  auto list = change(store, args);
  if (!list) return list.error();
  return print_line(print_labels(*list));
}

}  // namespace cli
