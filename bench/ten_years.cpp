#include "bench/ten_years.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/rules/game.h"
#include "core/rules/place.h"
#include "core/base/dates.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/testing/support.h"

namespace bench_data {
namespace {

// Raise whenever the generated rows change, so stale caches are not reused.
constexpr int kGenerator = 1;
// Raise whenever what the store keeps beside the rows changes (the seeds of
// the rows stay those of kGenerator).
constexpr int kKept = 6;
constexpr int kDays = 3650;
// 2016-01-01 as days since 1970-01-01.
constexpr std::int64_t kFirstDay = 16801;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "ten_years: %s\n", why.c_str());
  std::abort();
}

// A fixed pseudo-random sequence (splitmix64): the same file on every
// machine and every run.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
};

// Days since 1970-01-01 as "YYYY-MM-DD" (proleptic Gregorian).
std::string date_of(std::int64_t days) {
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return out;
}

constexpr std::array<const char*, 7> kWeekdays = {"Thursday", "Friday",   "Saturday", "Sunday",
                                                  "Monday",   "Tuesday", "Wednesday"};
constexpr std::array<const char*, 12> kVerbs = {"Call",   "Buy",   "Write", "Read",  "Fix",   "Plan",
                                                "Review", "Email", "Book",  "Clean", "Send", "Prepare"};
constexpr std::array<const char*, 12> kThings = {
    "the bank about the card", "milk and bread",       "the quarterly report", "chapter four",
    "the leaking tap",         "the trip to Kraków",   "Ann's pull request",   "the landlord",
    "a table for Friday",      "the kitchen shelves",  "the invoice to Bob",   "slides for Monday"};
constexpr std::array<const char*, 4> kPlaces = {"Café Mleczarnia", "City Library", "Dr. Weber's practice",
                                                "Gym on Long Street"};
constexpr std::array<const char*, 6> kLabels = {"#work", "#home", "#health", "#family", "#errand", "#idea"};

// The clock the store reads while the file is made: each day's edits
// happen on that day.
std::atomic<std::int64_t> g_ms{0};
std::int64_t fixed_clock() { return g_ms.load(); }
void at(std::int64_t day, std::int64_t minutes) { g_ms = (day * 86400 + minutes * 60) * 1000; }

struct Line {
  std::string text;
  bool nested = false;
  bool done = false;
  bool removed = false;
};

std::vector<Line> lines_of(Random& r) {
  std::vector<Line> lines(6 + r.below(16));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line& l = lines[i];
    l.text = std::string(kVerbs[r.below(kVerbs.size())]) + " " + kThings[r.below(kThings.size())];
    if (r.one_in(2)) l.text += std::string(" ") + kLabels[r.below(kLabels.size())];
    if (r.one_in(8)) l.text = "**" + l.text + "**";
    if (r.one_in(15)) l.text += " https://example.org/t/" + std::to_string(r.below(100000));
    l.nested = i > 0 && r.one_in(6);
    l.done = r.below(10) < 6;
  }
  return lines;
}

// The page as written in the morning (`evening` false: nothing ticked) or
// at night (ticked, removed lines gone).
std::string page(std::int64_t day, const std::vector<Line>& lines, bool evening, bool with_notes) {
  std::string p = "# ";
  p += kWeekdays[static_cast<std::size_t>(day % 7)];
  p += "\n\n";
  if (with_notes) p += "Slept well. Remember the *dentist* on [the calendar](https://example.org/cal).\n\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (evening && l.removed) continue;
    if (i == lines.size() / 2 + 1 && lines.size() > 10) p += "\n## Afternoon\n\n";
    p += l.nested ? "  - [" : "- [";
    p += evening && l.done ? "x] " : " ] ";
    p += l.text;
    p += '\n';
  }
  return p;
}

std::string a_place(Random& r) {
  place::Place where;
  where.name = kPlaces[r.below(kPlaces.size())];
  where.address = std::to_string(1 + r.below(200)) + " Market Street, Springfield";
  where.lat = 50.0 + static_cast<double>(r.below(10000)) / 10000.0;
  where.lon = 19.9 + static_cast<double>(r.below(10000)) / 10000.0;
  return place::dump(where);
}

// What the add dialog stores with a task, written as it writes it.
store::Status extras(store::Connection& db, const std::string& date, std::int64_t day, std::int64_t pos,
                     Random& r) {
  std::optional<std::int64_t> start, minutes, remind;
  if (r.one_in(5)) {
    start = 8 * 60 + 30 * static_cast<std::int64_t>(r.below(24));
    minutes = r.one_in(2) ? 30 : 60;
    if (r.one_in(2)) remind = day * 86400 + *start * 60;
  }
  std::string note, link;
  if (r.one_in(6)) note = "Bring the papers from the drawer.\n\n- ask about the **fee**\n- keep the receipt";
  if (r.one_in(10)) link = "https://example.com/item/" + std::to_string(r.below(100000));
  std::optional<std::string> where;
  if (r.one_in(12)) where = a_place(r);
  if (!start && !remind && note.empty() && link.empty() && !where) return {};
  return db.run(
      "UPDATE task SET start = ?3, minutes = ?4, note = ?5, link = ?6, remind_at = ?7, place = ?8 "
      "WHERE date = ?1 AND pos = ?2 AND removed_at IS NULL",
      date, pos, start, minutes, note, link, remind, where);
}

// One day: the morning's page with the details of its tasks, then the
// evening's with the ticks and the odd task removed.
store::Status one_day(store::Connection& db, std::int64_t index) {
  Random r{static_cast<std::uint64_t>(index) * 7919 + kGenerator};
  const std::int64_t day = kFirstDay + index;
  const std::string date = date_of(day);
  std::vector<Line> lines = lines_of(r);
  if (index % 12 == 5) lines[r.below(lines.size())].removed = true;
  const bool with_notes = r.one_in(3);
  at(day, 7 * 60 + 30);
  auto stored = store::read_day(db, date);
  if (!stored) return stored.error();
  if (auto s = store::write_day(db, date, *stored, page(day, lines, false, with_notes), false); !s) return s;
  for (std::size_t pos = 0; pos < lines.size(); ++pos)
    if (auto s = extras(db, date, day, static_cast<std::int64_t>(pos), r); !s) return s;
  at(day, 21 * 60);
  stored = store::read_day(db, date);
  if (!stored) return stored.error();
  return store::write_day(db, date, *stored, page(day, lines, true, with_notes), false);
}

void generate(const std::filesystem::path& path) {
  testing_support::EnvScope quiet("CORVANE_DB", path.string());  // no change signal
  auto opened = corvane::sync::open_store(path);
  if (!opened) die("cannot create " + path.string() + ": " + opened.error().text());
  store::set_clock(fixed_clock);
  auto written = opened->write([&]() -> store::Status {
    for (std::int64_t i = 0; i < kDays; ++i)
      if (auto s = one_day(opened->db(), i); !s) return s;
    return {};
  });
  store::set_clock(nullptr);
  if (!written) die("cannot write " + path.string() + ": " + written.error().text());
  // A long-used file has had its label list and its unfinished list asked
  // for, has searched and has shown its game, and remembers what they read.
  if (auto list = opened->labels(); !list) die("cannot list labels: " + list.error().text());
  if (auto hits = opened->find("\x01\x02\x03", {}); !hits) die("cannot search: " + hits.error().text());
  if (auto open = opened->unfinished_texts("0001-01-01", "9999-12-31"); !open)
    die("cannot list unfinished tasks: " + open.error().text());
  // The game is reckoned in the zone the benchmarks keep.
  testing_support::TzScope zone("Europe/Warsaw");
  if (auto game = opened->game(); !game) die("cannot reckon the game: " + game.error().text());
}

// Removes what a killed generation left: temporaries of processes gone.
void sweep(const std::filesystem::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove(entry.path(), ec);
  }
}

std::filesystem::path make_cached() {
  const std::filesystem::path folder = CORVANE_BENCH_DATA;
  const std::string name =
      "ten_years-g" + std::to_string(kGenerator) + "-k" + std::to_string(kKept) + "-s" + std::to_string(store::kSchemaVersion) + ".sqlite";
  const std::filesystem::path path = folder / name;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  std::filesystem::create_directories(folder, ec);
  if (ec) die("cannot make " + folder.string() + ": " + ec.message());
  // Made under a name of this process and renamed when whole, so a run
  // killed halfway or a second benchmark generating at the same moment
  // never leaves or reads a partial file.
  const std::string part_prefix = name + ".part-";
  sweep(folder, part_prefix);
  const std::filesystem::path part = folder / (part_prefix + std::to_string(::getpid()));
  for (const char* tail : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(part.string() + tail, ec);
  generate(part);
  std::filesystem::rename(part, path, ec);
  if (ec) die("cannot rename " + part.string() + ": " + ec.message());
  return path;
}

}  // namespace

const std::filesystem::path& ten_years() {
  static const std::filesystem::path path = make_cached();
  return path;
}

std::filesystem::path ten_years_copy(const std::filesystem::path& folder) {
  const std::filesystem::path copy = folder / "ten_years.sqlite";
  std::error_code ec;
  for (const char* tail : {"-wal", "-shm", "-journal"}) std::filesystem::remove(copy.string() + tail, ec);
  std::filesystem::copy_file(ten_years(), copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) die("cannot copy to " + copy.string() + ": " + ec.message());
  return copy;
}

std::string busy_day() {
  std::string p = "# Tuesday\n\nA long day of errands.\n\n";
  for (int i = 0; i < 200; ++i) {
    p += i % 9 == 8 ? "  - [ ] " : i % 4 == 0 ? "- [x] " : "- [ ] ";
    p += "Errand " + std::to_string(i) + " for the **house** #home";
    if (i % 6 == 0) p += " https://example.com/list/" + std::to_string(i);
    if (i % 10 == 0) p += " @" + std::to_string(8 + i / 20) + ":30";
    p += "\n";
  }
  return p;
}

}  // namespace bench_data
