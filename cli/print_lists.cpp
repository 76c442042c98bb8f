// Lists over many days or the whole plan: labels, removed tasks, open
// tasks, routines, and the AI apps that can be connected.
#include "cli/print.h"
#include "cli/text.h"
#include "core/connect/connect.h"
#include "core/base/dates.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace cli {
namespace {

// An empty group prints nothing, not even its heading, so print_removed can call this for both
// groups without asking first.
void add_removed(std::string& out, std::string_view heading, const std::vector<store::RemovedTask>& tasks) {
  if (tasks.empty()) return;
  out += heading;
  out += '\n';
  for (const store::RemovedTask& t : tasks)
    out += pad_left(std::to_string(t.id), 5) + ". " + t.date + "  " + t.text + "  (removed " +
           store::format_time(t.at) + ")\n";
}

// The first state that applies wins: a broken routine says so even when it is also paused, and a
// paused one hides its next day. Skipped days are added after whichever state was chosen.
std::string state_part(const store::Routine& r) {
  // A rule the search found no day for within its reach has not ended:
  // it says how far it looked.
  std::string state = r.broken   ? "broken"
                      : r.paused ? "paused"
                      : r.next   ? "next " + *r.next
                      : r.next_after ? "next after " + *r.next_after
                                     : "ended";
  if (!r.skipped.empty()) {
    state += ", skipped ";
    for (std::size_t i = 0; i < r.skipped.size(); ++i) state += (i ? ", " : "") + r.skipped[i];
  }
  return state;
}

}  // namespace

std::string print_labels(const std::vector<labels::Label>& list) {
  // The short answers for an empty list carry no line feed, unlike the rows below; print_line adds
  // the last one.
  if (list.empty()) return "No labels.";
  std::string out;
  for (const labels::Label& l : list)
    out += "#" + pad_right(l.name, 24) + " " + pad_right(l.color, 7) + " " + std::to_string(l.open) + " open, " +
           std::to_string(l.total) + " in all\n";
  return out;
}

Result<std::string> print_removed(store::Store& store, std::string_view from, std::string_view to) {
  // Both lists are read before any text is built, so a failure of either returns its error and no
  // half list.
  auto open = store.fallen(from, to);
  if (!open) return open.error();
  auto done = store.removed_done();
  if (!done) return done.error();
  // removed_done takes no range, so the range is applied here, with both ends included. Comparing
  // the strings orders them as dates because year, month and day stand in that order with fixed
  // widths.
  std::erase_if(*done, [&](const store::RemovedTask& t) { return t.date < from || t.date > to; });
  if (open->empty() && done->empty()) return std::string("Nothing was removed.");
  std::string out;
  add_removed(out, "Not finished", *open);
  add_removed(out, "Finished", *done);
  return out;
}

// Without names the store streams the texts; with names the labelled days are loaded first. Both
// ways go through hand_on, so the lines look the same whichever way they were read.
Result<bool> each_unfinished_day(store::Store& store, std::string_view from, std::string_view to,
                                 const std::vector<std::string>& names, const DayLines& day) {
  // One buffer serves all days: assign starts it afresh and can reuse its memory. The view given
  // to `day` therefore holds only during that call, and a receiver that needs the text later must
  // copy it.
  std::string lines;
  auto hand_on = [&](std::string_view date, std::size_t count, auto&& text_of) {
    lines.assign(date);
    lines += '\n';
    for (std::size_t i = 0; i < count; ++i) {
      lines += "  [ ] ";
      lines += text_of(i);
      lines += '\n';
    }
    day(date, lines, count);
  };
  if (names.empty()) {
    // Only the texts are printed, so only the texts are read, each handed
    // on as its day is read rather than kept.
    bool any = false;
    // Days can already have been handed on when the read fails, so a caller has to look at the
    // result before it treats what it collected as complete.
    auto read = store.each_unfinished_text(
        from, to, [&](std::string_view date, const std::vector<std::string_view>& texts) {
          any = true;
          hand_on(date, texts.size(), [&](std::size_t i) { return texts[i]; });
        });
    if (!read) return read.error();
    return any;
  }
  auto days = store.labelled(names, from, to, false);
  if (!days) return days.error();
  // The written return type matters: without it the lambda would return a std::string and copy
  // each text. The view stays valid because `days` outlives the loop.
  for (const store::DayTasks& d : *days)
    hand_on(d.date, d.tasks.size(), [&](std::size_t i) -> std::string_view { return d.tasks[i].text; });
  return !days->empty();
}

Result<bool> put_unfinished(store::Store& store, std::string_view from, std::string_view to,
                            const std::function<Status(std::string_view)>& put) {
  // Years of open tasks make a long text, handed on in pieces so it is
  // never held whole.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string piece;
  // The extra 4096 bytes leave room for the day that carries the piece over the limit: 65535 bytes
  // plus a day of 4097 still fits without growing the buffer.
  piece.reserve(kPiece + 4096);
  Status written;
  auto any = each_unfinished_day(store, from, to, {}, [&](std::string_view, std::string_view lines, std::size_t) {
    // The day callback returns nothing and so can't stop the read. After a failed put the
    // remaining days still arrive and are dropped here, which keeps the first error.
    if (!written) return;
    piece += lines;
    // Pieces are cut only between days, so a day's lines are never split, and a single long day
    // can make a piece larger than kPiece.
    if (piece.size() >= kPiece) {
      written = put(piece);
      piece.clear();
    }
  });
  // A read error comes before a write error, and in both cases the text still waiting in `piece`
  // is not handed on.
  if (!any) return any.error();
  if (!written) return written.error();
  // The rest below the limit goes out here. When nothing was unfinished the piece is empty and put
  // is never called.
  if (!piece.empty())
    if (auto ok = put(piece); !ok) return ok.error();
  return *any;
}

Result<std::string> print_unfinished(store::Store& store, std::string_view from, std::string_view to,
                                     const std::vector<std::string>& names) {
  std::string out;
  auto any = each_unfinished_day(store, from, to, names,
                                 [&](std::string_view, std::string_view lines, std::size_t) { out += lines; });
  if (!any) return any.error();
  if (!*any) return std::string("Nothing unfinished.");
  return out;
}

Result<std::string> print_routines(store::Store& store) {
  auto list = store.routines();
  if (!list) return list.error();
  if (list->empty()) return std::string("No routines.");
  std::string out;
  for (const store::Routine& r : *list) {
    out += pad_left(std::to_string(r.id), 3) + ". " + r.text + ": " + r.about;
    if (r.remind) out += ", reminder " + *r.remind;
    out += " (" + state_part(r) + ")\n";
  }
  return out;
}

std::string print_clients(std::span<const connect::Client> clients, const connect::Dirs& dirs) {
  static constexpr std::string_view kStates[] = {"connected", "not connected", "not installed"};
  std::string out;
  for (const connect::Client& c : clients) {
    // The state is the index into kStates; a value outside 0 to 2 is shown as "not installed"
    // instead of reading past the array.
    const int state = c.state(dirs);
    out += pad_right(c.id, 16) + pad_right(c.name, 26) + std::string(kStates[state >= 0 && state <= 2 ? state : 2]) +
           '\n';
  }
  return out;
}

}  // namespace cli
