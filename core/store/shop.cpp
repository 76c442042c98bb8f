// The game, the world and the shop: the game is computed each time from
// the tasks, the cleared days and the finished focus sessions; what the
// store keeps is what the user chose (purchases, what is worn or placed,
// the panda's name and the place looked at).
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/rules/game.h"
#include "core/base/l10n.h"
#include "core/rules/labels.h"
#include "core/base/dates.h"
#include "core/store/game_facts.h"
#include "core/store/local_time.h"
#include "core/store/store.h"
#include "core/base/utf8.h"
#include "core/rules/world.h"

namespace store {
namespace {

constexpr std::size_t kNameLimit = 24;

constexpr std::array<std::string_view, 14> kSayings = {
    "A finished small thing outweighs a planned large one.",
    "Tomorrow you will be glad about today.",
    "The stalk that bends keeps its leaves.",
    "Someone will thank you for this sooner than you think.",
    "Rest is also on the list.",
    "You already did the hard part: you started.",
    "A clear afternoon is on its way.",
    "What you keep moving can be let go.",
    "Good tea, one page, no hurry.",
    "The path is made of exactly these days.",
    "Call the person you just thought of.",
    "Even pandas began as something very small.",
    "Today's order is tomorrow's calm.",
    "You are further along than it feels.",
};

Error refused(std::string text) { return Error::message(std::move(text)); }

Error no_such_item() { return refused(l10n::fill("There is no such thing in the shop.")); }

// An item's name inside a sentence: lower case, except in German, where
// nouns keep their capitals.
std::string item_in_text(const world::Item& item) {
  std::string name = l10n::fill(item.name);
  return l10n::current() == l10n::Lang::German ? name : labels::lower(name);
}

Error leaves_short(std::uint64_t n) {
  return refused(l10n::fill("{n} leaves short. Finish a few more tasks.", {{"n", n}}));
}

Result<std::set<game::Date>> cleared_days(Connection& db) {
  auto q = db.prepare("SELECT date FROM day WHERE open = 0 AND done >= ?1");
  if (!q) return q.error();
  q->bind(1, 3);
  std::set<game::Date> days;
  for (;;) {
    // A failure half-way would leave days out and report wrong leaves and
    // levels as if all was well, so it is returned.
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    if (q->is_null(0)) continue;
    if (auto d = game::parse_date(q->text(0))) days.insert(*d);
  }
  return days;
}

// Whether the day holds a live task, routine ones included.
Result<bool> has_tasks(Connection& db, game::Date day) {
  auto q = db.prepare("SELECT 1 FROM task WHERE date = ?1 AND removed_at IS NULL LIMIT 1");
  if (!q) return q.error();
  q->bind(1, game::format_date(day));
  auto row = q->step();
  if (!row) return row.error();
  return *row;
}

Result<std::map<std::string, Purchase, std::less<>>> purchases(Connection& db) {
  auto q = db.prepare("SELECT item, cost, active FROM purchase");
  if (!q) return q.error();
  std::map<std::string, Purchase, std::less<>> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out[q->text(0)] = Purchase{static_cast<std::uint64_t>(std::max<std::int64_t>(q->int64(1), 0)), q->int64(2) != 0};
  }
  return out;
}

std::uint64_t spendable(std::uint64_t leaves, const std::map<std::string, Purchase, std::less<>>& bought) {
  std::uint64_t spent = 0;
  for (const auto& [id, p] : bought) spent += p.cost;
  return leaves > spent ? leaves - spent : 0;
}

// The leaves that can be spent right now.
Result<std::uint64_t> balance(Store& store) {
  auto g = store.game();
  if (!g) return g.error();
  auto bought = purchases(store.db());
  if (!bought) return bought.error();
  return spendable(g->leaves, *bought);
}

std::vector<Stop> stops(std::uint64_t steps) {
  std::vector<Stop> out;
  for (const world::Place& p : world::places())
    out.push_back({std::string(p.name), p.at, std::string(p.story), steps >= p.at, p.at > steps ? p.at - steps : 0});
  return out;
}

// The words of a name joined by single spaces, cut to kNameLimit characters.
std::string tidy_name(std::string_view typed) {
  std::string out;
  std::size_t chars = 0, i = 0;
  bool gap = false;
  while (i < typed.size() && chars < kNameLimit) {
    const std::size_t start = i;
    const int c = utf8::next(typed, i);
    if (utf8::is_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) {
      out += ' ';
      gap = false;
      if (++chars == kNameLimit) break;
    }
    out.append(typed.substr(start, i - start));
    ++chars;
  }
  return out;
}

}  // namespace

namespace {

// Each live task as a game entry, in the order the rows come, handed to
// `each` one at a time.
template <class Each>
Status each_entry(Store& store, Each&& each) {
  auto q = store.db().prepare("SELECT date, added_at, done_at, routine_id IS NOT NULL FROM task WHERE removed_at IS NULL");
  if (!q) return q.error();
  LocalTime local;
  // Rows come grouped by day, so the last date read is usually the next.
  std::string last_text;
  std::optional<game::Date> last_date;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    sqlite3_stmt* raw = q->raw();
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const std::string_view text(bytes ? bytes : "", bytes ? sqlite3_column_bytes(raw, 0) : 0);
    if (text != last_text) {
      last_text = text;
      last_date = game::parse_date(text);
    }
    auto added = local.at(sqlite3_column_int64(raw, 1));
    if (!last_date || !added) continue;
    std::optional<game::Moment> done;
    if (sqlite3_column_type(raw, 2) != SQLITE_NULL) done = local.at(sqlite3_column_int64(raw, 2));
    each(game::Entry{*last_date, *added, done, sqlite3_column_int64(raw, 3) != 0});
  }
  return {};
}

// Every live task gathered into `history`: from the facts remembered for
// each day, or from the rows themselves when the file keeps none.
Status gather(Store& store, game::History& history) {
  auto kept = each_game_month(store.db(), std::nullopt, [&](const game::Gathered& g) { history.add(g); });
  if (!kept) return kept.error();
  if (*kept) return {};
  return each_entry(store, [&](const game::Entry& e) { history.add(e); });
}

}  // namespace

Result<std::vector<game::Entry>> game_entries(Store& store) {
  std::vector<game::Entry> entries;
  // The highest id bounds the number of rows and costs one index step;
  // growing the list row by row would copy it again and again.
  auto highest = store.db().query_int("SELECT max(id) FROM task");
  if (!highest) return highest.error();
  entries.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(highest->value_or(0), 0, 1 << 22)));
  if (auto read = each_entry(store, [&](const game::Entry& e) { entries.push_back(e); }); !read) return read.error();
  return entries;
}

std::string default_panda_name() { return "Mochi"; }

std::string saying_of_the_day() {
  const auto today = game::parse_date(store::today());
  const std::int64_t d = today ? game::day_number(*today) : 0;
  return std::string(kSayings[((5 * d) % 14 + 14) % 14]);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = c - '0';
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<Ware> wares(std::span<const world::Item> catalogue,
                        const std::map<std::string, Purchase, std::less<>>& bought, std::size_t region,
                        std::uint64_t balance) {
  std::vector<Ware> out;
  for (const world::Item& item : catalogue) {
    Ware w;
    w.id = item.id;
    w.name = item.name;
    w.kind = item.kind;
    w.cost = item.cost;
    if (auto p = bought.find(item.id); p != bought.end()) {
      w.owned = true;
      w.on = p->second.active;
    } else {
      if (item.place > region) w.locked = std::string(world::places()[item.place].name);
      w.missing = item.cost > balance ? item.cost - balance : 0;
    }
    out.push_back(std::move(w));
  }
  return out;
}

namespace {

Result<game::GameView> game_view(Store& store, bool words, std::uint64_t* routines_kept = nullptr) {
  game::History history;
  if (auto read = gather(store, history); !read) return read.error();
  if (routines_kept) *routines_kept = history.routine_done();
  auto cleared = cleared_days(store.db());
  if (!cleared) return cleared.error();
  auto finished = focus_minutes(store);
  if (!finished) return finished.error();
  LocalTime local;
  for (const auto& [end, minutes] : *finished)
    if (auto at = local.at(end)) history.add_focus(at->date, minutes);
  auto now = local.at(store::now());
  if (!now) return Error::message(l10n::fill("The clock is outside the calendar."));
  // Only the panda's sentence asks whether today holds any task.
  bool tasks_today = false;
  if (words) {
    auto any = has_tasks(store.db(), now->date);
    if (!any) return any.error();
    tasks_today = *any;
  }
  return game::play(history, *cleared, *now, week_start(store), tasks_today, words);
}

}  // namespace

Result<game::GameView> Store::game() { return game_view(*this, true); }

Result<game::GameView> game_figures(Store& store) { return game_view(store, false); }

Result<game::GameView> game_totals(Store& store, std::uint64_t& routines_kept) {
  return game_view(store, false, &routines_kept);
}

namespace {

// The planned days of the tasks for `from` or later (all of them without
// `from`): only the tasks the user planned count, and only their days and
// when they were added.
Result<game::Planned> planned_days(Store& store, LocalTime& local, std::optional<game::Date> from) {
  {
    game::Planned planned;
    const std::string first = from ? game::format_date(*from) : std::string();
    auto kept = each_game_month(
        store.db(), from ? std::optional<std::string_view>(first) : std::nullopt,
        [&](const game::Gathered& g) {
          for (const game::Date day : g.planned) planned.add(day);
        },
        true);
    if (!kept) return kept.error();
    if (*kept) return planned;
  }
  // The upper bound leaves out no date (none comes after it) but tells
  // SQLite that the index of days finds these few rows.
  auto q = store.db().prepare(
      from ? "SELECT date, added_at FROM task WHERE removed_at IS NULL AND routine_id IS NULL "
             "AND date BETWEEN ?1 AND '9999-12-31'"
           : "SELECT date, added_at FROM task WHERE removed_at IS NULL AND routine_id IS NULL");
  if (!q) return q.error();
  if (from) q->bind(1, game::format_date(*from));
  game::Planned planned;
  std::string last_text;
  std::optional<game::Date> last_date;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    sqlite3_stmt* raw = q->raw();
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const std::string_view text(bytes ? bytes : "", bytes ? sqlite3_column_bytes(raw, 0) : 0);
    if (text != last_text) {
      last_text = text;
      last_date = game::parse_date(text);
    }
    auto added = local.at(sqlite3_column_int64(raw, 1));
    if (last_date && added) planned.add(*last_date, added->date);
  }
  return planned;
}

}  // namespace

Result<std::uint64_t> game_streak(Store& store) {
  LocalTime local;
  auto now = local.at(store::now());
  if (!now) return Error::message(l10n::fill("The clock is outside the calendar."));
  // A day planned always lies on or before the day of the task that plans
  // it, so the tasks of the last weeks hold every planned day of those
  // weeks; three unplanned days among them start the streak afresh, and
  // only without them is all of history read.
  const game::Date from = now->date - std::chrono::days{60};
  auto recent = planned_days(store, local, from);
  if (!recent) return recent.error();
  if (auto streak = recent->streak_since(from, now->date)) return *streak;
  auto all = planned_days(store, local, std::nullopt);
  if (!all) return all.error();
  return all->streak(now->date);
}

Result<game::SeasonView> Store::season(bool month, std::string_view date) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  auto day = game::parse_date(date);
  if (!day) return Error::date(std::string(date));
  game::History history;
  if (auto read = gather(*this, history); !read) return read.error();
  return game::season(history, month, *day, week_start(*this));
}

Result<WorldView> Store::world() {
  auto g = game();
  if (!g) return g.error();
  auto bought = purchases(conn_);
  if (!bought) return bought.error();
  WorldView w;
  w.steps = g->steps;
  w.region = ::world::region(g->steps);
  auto view = setting("view");
  if (!view) return view.error();
  auto shown = *view ? parse_count(**view) : std::nullopt;
  w.view = shown && *shown <= w.region ? static_cast<std::size_t>(*shown) : w.region;
  w.balance = spendable(g->leaves, *bought);
  auto name = setting("panda_name");
  if (!name) return name.error();
  w.name = name->value_or(default_panda_name());
  w.focus_today = g->focus_today;
  w.stops = stops(g->steps);
  w.wares = wares(::world::catalogue(), *bought, w.region, w.balance);
  auto current = focus();
  if (!current) return current.error();
  w.focus = std::move(*current);
  if (g->chest) w.fortune = saying_of_the_day();
  return w;
}

Result<WorldView> Store::visit(std::uint64_t region) {
  auto w = world();
  if (!w) return w.error();
  if (region > w->region) return refused(l10n::fill("The panda has not been there yet."));
  if (auto s = set_setting("view", region == w->region ? std::string() : std::to_string(region)); !s) return s.error();
  return world();
}

Result<WorldView> Store::buy(std::string_view id) {
  const ::world::Item* item = ::world::find(id);
  if (!item) return no_such_item();
  auto w = world();
  if (!w) return w.error();
  const Ware& ware = *std::find_if(w->wares.begin(), w->wares.end(), [&](const Ware& x) { return x.id == id; });
  if (ware.owned) return refused(l10n::fill("You already have the {item}.", {{"item", item_in_text(*item)}}));
  if (ware.locked) return refused(l10n::fill("Reach {place} first.", {{"place", l10n::fill(*ware.locked)}}));
  if (w->balance < item->cost) return leaves_short(item->cost - w->balance);
  auto bought = write([&]() -> Status {
    // Read again under the write lock: another program may have bought
    // something since the check above.
    auto owned = conn_.query_int("SELECT EXISTS(SELECT 1 FROM purchase WHERE item = ?1)", id);
    if (!owned) return owned.error();
    if (owned->value_or(0)) return refused(l10n::fill("You already have the {item}.", {{"item", item_in_text(*item)}}));
    auto left = balance(*this);
    if (!left) return left.error();
    if (*left < item->cost) return leaves_short(item->cost - *left);
    return conn_.run("INSERT INTO purchase(item, cost, active, at) VALUES(?1, ?2, 0, ?3)", id,
                     static_cast<std::int64_t>(item->cost), now());
  });
  if (!bought) return bought.error();
  return wear(id, true);
}

Result<WorldView> Store::wear(std::string_view id, bool on) {
  const ::world::Item* item = ::world::find(id);
  if (!item) return no_such_item();
  auto worn = write([&]() -> Status {
    if (on && item->kind != "garden") {
      for (const ::world::Item& other : ::world::catalogue()) {
        if (other.kind != item->kind) continue;
        if (auto s = conn_.run("UPDATE purchase SET active = 0 WHERE item = ?1", other.id); !s) return s;
      }
    }
    if (auto s = conn_.run("UPDATE purchase SET active = ?2 WHERE item = ?1", id, on); !s) return s;
    if (conn_.changes() == 0) return refused(l10n::fill("You don't have the {item} yet.", {{"item", item_in_text(*item)}}));
    return {};
  });
  if (!worn) return worn.error();
  return world();
}

Result<WorldView> Store::name_panda(std::string_view typed) {
  const std::string name = tidy_name(typed);
  if (name.empty()) return refused(l10n::fill("Every panda needs a name."));
  if (auto s = set_setting("panda_name", name); !s) return s.error();
  return world();
}

nlohmann::ordered_json to_json(const WorldView& w) {
  using J = nlohmann::ordered_json;
  J stops = J::array(), wares = J::array();
  for (const Stop& s : w.stops)
    stops.push_back({{"name", s.name}, {"at", s.at}, {"story", s.story}, {"reached", s.reached}, {"away", s.away}});
  for (const Ware& x : w.wares) {
    wares.push_back({{"id", x.id}, {"name", x.name}, {"kind", x.kind}, {"cost", x.cost}, {"owned", x.owned},
                     {"on", x.on}, {"short", x.missing}, {"locked", x.locked ? J(*x.locked) : J(nullptr)}});
  }
  J j = J::object();
  j["name"] = w.name;
  j["balance"] = w.balance;
  j["steps"] = w.steps;
  j["region"] = w.region;
  j["view"] = w.view;
  j["focus_today"] = w.focus_today;
  j["stops"] = std::move(stops);
  j["wares"] = std::move(wares);
  j["focus"] = w.focus ? to_json(*w.focus) : J(nullptr);
  j["fortune"] = w.fortune ? J(*w.fortune) : J(nullptr);
  return j;
}

}  // namespace store
