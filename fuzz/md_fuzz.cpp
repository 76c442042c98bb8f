// libFuzzer target for the day-page model: scanning, locating, parenting and
// rendering any page must not crash, every range the event layer reports
// must be proven against the page's bytes, and blocks must nest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/md/md.h"
#include "core/md/md_events.h"
#include "core/testing/md_oracle.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view page(reinterpret_cast<const char*>(data), size);

  md::Doc doc(page);
  int open = 0;
  doc.walk([&](const md::Event& e) {
    check(e.start <= e.end && e.end <= page.size());
    if (e.kind == md::Kind::Text && e.exact) check(page.substr(e.start, e.end - e.start) == e.text);
    if (e.kind == md::Kind::TaskMarker) {
      const std::string_view box = page.substr(e.start, e.end - e.start);
      check(box.size() == 3 && box[0] == '[' && box[2] == ']');
    }
    if (e.kind == md::Kind::Start) ++open;
    if (e.kind == md::Kind::End) --open;
    check(open >= 0);
  });
  check(open == 0);
  check(doc.exact());
  check(md_oracle::events(page).empty());

  const md::Scan scan = md::scan(page);
  for (const md::Task& t : scan.tasks) {
    check(t.item_start <= t.marker_at && t.marker_at < t.item_end && t.item_end <= page.size());
    check(t.marker_at + 3 <= t.text_end && t.text_end <= t.item_end);
    (void)md::parent(scan.tasks, t.index);
    check(md::locate(scan.tasks, t.index, t.text, md::Want::Any).has_value());
  }
  (void)md::headings(page);
  const std::string html = md::render(page);
  // Raw HTML from the page never survives as markup.
  check(html.find("<script") == std::string::npos);
  return 0;
}
