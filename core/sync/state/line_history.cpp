// Plain lines deleted before sync began: replaying a day's stored versions
// finds them, under the uids the first import derives from their text, so
// that every device importing the same history records them gone alike.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/md/md.h"
#include "core/md/md_text.h"
#include "core/sync/state/day_view.h"
#include "core/sync/state/times.h"

namespace corvane::sync::state {

store::Status import_gone_lines(const Writer& w, const DayView& view) {
  std::unordered_set<std::string> on_day;
  for (const ViewLine& v : view.view) on_day.insert(v.uid);
  auto revs = revisions_ms(w.db, view.day);
  if (!revs) return revs.error();

  struct Seen {
    std::string uid, text;
  };
  std::vector<Seen> seen;
  // Versions share most of their lines, and one of them is usually the
  // stored text that the view parsed already: each text is parsed and each
  // (text, occurrence) given its uid once.
  std::map<std::pair<std::string, std::size_t>, std::string> uids;
  for (const RevisionMs& rev : *revs) {
    const std::set<std::size_t> task_lines =
        rev.body == view.body ? *view.task_lines : task_line_numbers(rev.body, md::tasks(rev.body));
    std::unordered_map<std::string, std::size_t> count;
    std::size_t start = 0, n = 0;
    while (start < rev.body.size()) {
      std::size_t end = rev.body.find('\n', start);
      if (end == std::string::npos) end = rev.body.size();
      std::string text = rev.body.substr(start, end - start);
      if (!task_lines.count(n)) {
        auto [known, fresh] = uids.try_emplace({text, count[text]++});
        if (fresh) {
          auto uid = line_uid(w.db, view.day, text, known->first.second);
          if (!uid) return uid.error();
          known->second = std::move(*uid);
        }
        seen.push_back({known->second, std::move(text)});
      }
      start = end + 1;
      ++n;
    }
  }

  std::unordered_set<std::string> done;
  for (const Seen& s : seen) {
    if (!done.insert(s.uid).second || on_day.count(s.uid) || md::text::blank(s.text)) continue;
    std::size_t last = revs->size();
    while (last > 0 && !has_line((*revs)[last - 1].body, s.text)) --last;
    if (last == 0 || last == revs->size()) continue;  // still in the newest version
    std::int64_t k = 0;
    for (std::size_t i = 0; i < last; ++i) k = std::max(k, (*revs)[i].ms);
    const std::int64_t stamp = k < 2 ? 1000 : k + 999;
    if (auto r = set_reg(w, true, stamp, "l", s.uid, "gone", true, false); !r) return r.error();
  }
  return {};
}

}  // namespace corvane::sync::state
