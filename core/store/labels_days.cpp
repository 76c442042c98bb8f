// The days whose page mentions a label: a coarse search the label rewrite
// narrows down task by task.
#include "core/store/labels_days.h"

#include "core/rules/labels.h"
#include "core/store/folded.h"
#include "core/store/store.h"

namespace labels {

store::Result<std::vector<std::string>> days_with_labels(store::Store& store,
                                                         std::string_view label) {
  const store::Folded needle("#" + lower(label));
  auto rows = store.db().prepare("SELECT date, body FROM day WHERE instr(body, '#') > 0 ORDER BY date");
  if (!rows) return rows.error();
  std::vector<std::string> dates;
  for (;;) {
    auto more = rows->step();
    if (!more) return more.error();
    if (!*more) break;
    if (needle.in(rows->text(1))) dates.push_back(rows->text(0));
  }
  return dates;
}

}  // namespace labels
