// corvane-widget: a widget host without a desktop to draw on. `timeline`
// and `view` print what a widget would be handed and would show, as JSON;
// one subcommand per button runs that button's step.
#include <atomic>
#include <cmath>
#include <ctime>

#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "ext/args.h"
#include "ext/cli.h"
#include "ext/cli_out.h"
#include "ext/focus_length.h"
#include "ext/focus_view.h"
#include "ext/goals_view.h"
#include "ext/load.h"
#include "ext/perform.h"

namespace ext {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "corvane-widget timeline|view focus|goals [--at TIME] [--family small|medium|large] [--bare] [--dark] "
    "[--placeholder] | "
    "toggle|remove|track DATE INDEX TEXT [--undone|--stop] | undo ID | start [TEXT] [--minutes N] | stop ID | "
    "length BY";

// fixed_clock takes no argument, so the moment it returns has to live in a global; the atomic lets
// another thread read it too.
std::atomic<std::int64_t> g_fixed_ms{0};
std::int64_t fixed_clock() { return g_fixed_ms.load(); }

std::string local_text(Time t) {
  if (!std::isfinite(t)) return "";
  // Converting a non-finite double to time_t is undefined, hence the check above. floor rather
  // than truncation keeps the fraction from going negative before 1970: -0.5 becomes second -1 and
  // a fraction of 0.5.
  const std::time_t tt = static_cast<std::time_t>(std::floor(t));
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return "";
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  const double frac = t - std::floor(t);
  std::string out = buf;
  if (frac > 0.0005) {
    char f[8];
    std::snprintf(f, sizeof f, "%.1f", frac);
    out += f + 1;  // ".x"
  }
  return out;
}

ordered_json moment_json(Time t) {
  if (!std::isfinite(t)) return nullptr;
  return {{"at", t}, {"local", local_text(t)}};
}

ordered_json entry_json(const Entry& e, bool focus) {
  // A moment that is not finite comes back as null, and assigning "today" then turns that null
  // into an object, so the entry is printed without at and local.
  ordered_json j = moment_json(e.date);
  if (!e.today) {
    j["today"] = nullptr;
    return j;
  }
  const Today& t = *e.today;
  std::size_t done = 0;
  for (const Goal& g : t.tasks) done += g.done ? 1 : 0;
  j["today"] = {{"date", t.date},
                {"tasks", t.tasks.size()},
                {"done", done},
                {"removed", t.removed ? ordered_json(t.removed->id) : ordered_json(nullptr)},
                {"focus", t.focus ? ordered_json(t.focus->id) : ordered_json(nullptr)}};
  if (focus) {
    // today.focus above gives the session the day carries; this gives the one visible_session
    // finds at the entry's date, which may be none.
    const Session* s = visible_session(e);
    j["session"] = s ? ordered_json(s->id) : ordered_json(nullptr);
    j["stage"] = growth_stage(e);
  }
  return j;
}

int timeline(bool focus, const Timeline& tl, std::ostream& out) {
  ordered_json j;
  j["kind"] = focus ? "focus" : "goals";
  ordered_json entries = ordered_json::array();
  for (const Entry& e : tl.entries) entries.push_back(entry_json(e, focus));
  j["entries"] = std::move(entries);
  j["reload"] = moment_json(tl.reload);
  // By default dump() throws on text that is not valid UTF-8; the replace handler writes a
  // substitute character, so the output still appears.
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}

// Draws the first entry of the timeline, so tl.entries must not be empty: front() is read even for
// the placeholder, which borrows its date. An unknown family ends in the usage text before
// anything is drawn.
int show(const std::string& kind, const Args& a, const Timeline& tl, std::ostream& out, std::ostream& err) {
  Look look;
  if (auto f = a.option("--family")) {
    auto family = family_of(*f);
    if (!family) return usage(err, kUsage);
    look.family = *family;
  }
  look.bare = a.flag("--bare");
  look.dark = a.flag("--dark");
  // The gallery's entry, drawn before anything is loaded.
  const Entry placeholder = kind == "focus" ? focus_placeholder(tl.entries.front().date)
                                            : goals_placeholder(tl.entries.front().date);
  // Both arms are const Entry lvalues, so e refers to one of them without a copy.
  const Entry& e = a.flag("--placeholder") ? placeholder : tl.entries.front();
  ordered_json v;
  if (kind == "focus") {
    auto file = focus_length_path();
    v = focus_view(e, look, file ? read_focus_length(*file) : std::nullopt);
  } else {
    v = goals_view(e, look);
  }
  out << v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}

// The task a button names: DATE INDEX TEXT.
struct Named {
  std::string date;
  std::int64_t index = 0;
  std::string text;
};

// words[0] is the subcommand, so three arguments make four words; a TEXT with spaces has to arrive
// as a single argument.
std::optional<Named> named(const Args& a) {
  if (a.words.size() != 4) return std::nullopt;
  auto index = whole_number(a.words[2]);
  if (!index) return std::nullopt;
  return Named{a.words[1], *index, a.words[3]};
}

// Runs one button's step. A known command with the wrong number of words falls through to the
// usage text at the end, and a malformed number gets the same answer before the database is
// touched.
int button(const Args& a, const Db& db, std::ostream& out, std::ostream& err) {
  const std::string& cmd = a.words[0];
  if (cmd == "toggle" || cmd == "remove" || cmd == "track") {
    auto n = named(a);
    if (!n) return usage(err, kUsage);
    if (cmd == "toggle") return said(toggle_goal(db, n->date, n->index, n->text, !a.flag("--undone")), out, err);
    if (cmd == "remove") return said(remove_goal(db, n->date, n->index, n->text), out, err);
    return said(track_goal(db, n->date, n->index, n->text, !a.flag("--stop")), out, err);
  }
  if ((cmd == "undo" || cmd == "stop") && a.words.size() == 2) {
    auto id = whole_number(a.words[1]);
    if (!id) return usage(err, kUsage);
    return said(cmd == "undo" ? undo_remove(db, *id) : give_up_focus(db, *id), out, err);
  }
  if (cmd == "start" && a.words.size() <= 2) {
    auto file = focus_length_path();
    // The stored length is the default, made valid by focus_minutes. A given --minutes replaces it
    // as typed, and one that is not a whole number empties the optional, which leads to the usage
    // text.
    std::optional<std::int64_t> minutes = focus_minutes(file ? read_focus_length(*file) : std::nullopt);
    if (auto m = a.option("--minutes")) minutes = whole_number(*m);
    if (!minutes) return usage(err, kUsage);
    return said(start_focus_widget(db, a.words.size() == 2 ? a.words[1] : "", *minutes), out, err);
  }
  if (cmd == "length" && a.words.size() == 2) {
    auto by = whole_number(a.words[1]);
    if (!by) return usage(err, kUsage);
    change_focus_length(*by);
    return 0;
  }
  return usage(err, kUsage);
}

}  // namespace

int run_widget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  outside::language();
  std::string missing;
  auto a = split(args, {"--at", "--family", "--minutes"}, missing);
  if (!a || a->words.empty()) return usage(err, kUsage);
  Time now = static_cast<Time>(store::now_ms()) / 1000;
  if (auto at = a->option("--at")) {
    auto m = moment(*at);
    if (!m) {
      err << m.error() << "\n";
      return 1;
    }
    now = *m;
    // The core reads the same moment, so "today" is the day of --at.
    g_fixed_ms = static_cast<std::int64_t>(std::floor(now * 1000));
    // The moment is stored before the clock is swapped in, so that no reading returns the initial
    // 0.
    store::set_clock(&fixed_clock);
  }
  // Puts the normal clock back on each return below, so a later call in the same process does not
  // keep this --at. The earlier returns happen before the clock is changed.
  struct Restore {
    bool fixed;
    ~Restore() {
      if (fixed) store::set_clock(nullptr);
    }
  } restore{a->option("--at").has_value()};
  const Db db = outside::database_path();
  const std::string& cmd = a->words[0];
  if ((cmd == "timeline" || cmd == "view") && a->words.size() == 2 &&
      (a->words[1] == "focus" || a->words[1] == "goals")) {
    const bool focus = a->words[1] == "focus";
    const Timeline tl = focus ? load_focus_timeline(db, now) : load_goals_timeline(db, now);
    return cmd == "timeline" ? timeline(focus, tl, out) : show(a->words[1], *a, tl, out, err);
  }
  // A timeline or view without a valid kind also ends up here; button() knows neither word and
  // prints the usage text.
  return button(*a, db, out, err);
}

}  // namespace ext
