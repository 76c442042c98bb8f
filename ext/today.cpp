/*
 * Reads the core's JSON into Today and Preview values, works out local calendar moments, joins the
 * next day's preview to a timeline and picks label colours. The decoders share the small typed
 * readers and hand out a value only when the whole answer was readable. The time functions build
 * on local_moment, which asks the system for the offsets in force around a date instead of
 * assuming days of 24 hours.
 */
#include "ext/today.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "core/sync/state/json.h"

namespace ext {
namespace {

using nlohmann::json;
using corvane::sync::state::json_int;

// The core's today answer carries a page of up to a megabyte twice (body
// and HTML) and its task list; nothing it writes comes near this.
constexpr std::size_t kMaxAnswer = 64u << 20;
// Today nests five levels deep (day, tasks, task, place or links, link).
constexpr int kMaxDepth = 16;

// Each reader answers false when the member is required and missing or of
// another type; an optional member that is absent or null leaves `out` empty.
bool read(const json& o, const char* key, std::string& out) {
  auto at = o.find(key);
  if (at == o.end() || !at->is_string()) return false;
  out = at->get<std::string>();
  return true;
}

bool read(const json& o, const char* key, std::int64_t& out) {
  auto at = o.find(key);
  if (at == o.end()) return false;
  auto v = json_int(*at);
  if (!v) return false;
  out = *v;
  return true;
}

bool read(const json& o, const char* key, bool& out) {
  auto at = o.find(key);
  if (at == o.end() || !at->is_boolean()) return false;
  out = at->get<bool>();
  return true;
}

// An optional member: absent or null is fine, another type is not.
const json* optional_member(const json& o, const char* key) {
  auto at = o.find(key);
  if (at == o.end() || at->is_null()) return nullptr;
  // The pointer refers into the parsed document and is good only while that document lives.
  return &*at;
}

bool read_optional(const json& o, const char* key, std::optional<std::int64_t>& out) {
  const json* v = optional_member(o, key);
  if (!v) return true;
  auto n = json_int(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool read_goal(const json& o, Goal& g) {
  if (!o.is_object()) return false;
  if (!read(o, "index", g.index) || !read(o, "text", g.text) || !read(o, "done", g.done) ||
      !read(o, "depth", g.depth) || !read(o, "tracked", g.tracked) || !read_optional(o, "running", g.running))
    return false;
  // Absent or null labels leave the list empty, while a single label that is not a string rejects
  // the goal.
  if (const json* labels = optional_member(o, "labels")) {
    if (!labels->is_array()) return false;
    for (const json& l : *labels) {
      if (!l.is_string()) return false;
      g.labels.push_back(l.get<std::string>());
    }
  }
  return true;
}

bool read_goals(const json& o, std::vector<Goal>& out) {
  auto at = o.find("tasks");
  if (at == o.end() || !at->is_array()) return false;
  for (const json& t : *at) {
    Goal g;
    if (!read_goal(t, g)) return false;
    out.push_back(std::move(g));
  }
  return true;
}

bool read_session(const json& o, Session& s) {
  return o.is_object() && read(o, "id", s.id) && read(o, "text", s.text) && read(o, "started", s.started) &&
         read(o, "ends", s.ends) && read(o, "open", s.open) && read(o, "grown", s.grown) &&
         read_optional(o, "paused", s.paused) && read_optional(o, "break_ends", s.break_ends);
}

bool read_removed(const json& o, Removed& r) {
  return o.is_object() && read(o, "id", r.id) && read(o, "text", r.text) && read(o, "at", r.at);
}

std::optional<json> parse(std::string_view text) {
  if (text.size() > kMaxAnswer) return std::nullopt;
  auto parsed = corvane::sync::state::parse_json(text, kMaxDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// On false, t may be partly filled; decode_today discards it in that case.
bool read_today(const json& o, Today& t) {
  if (!read(o, "date", t.date) || !read_goals(o, t.tasks) || !read(o, "tracking", t.tracking) ||
      !read(o, "undo_seconds", t.undo_seconds))
    return false;
  if (const json* r = optional_member(o, "removed")) {
    Removed removed;
    if (!read_removed(*r, removed)) return false;
    t.removed = std::move(removed);
  }
  if (const json* f = optional_member(o, "focus")) {
    Session session;
    if (!read_session(*f, session)) return false;
    t.focus = std::move(session);
  }
  if (const json* c = optional_member(o, "label_colors")) {
    if (!c->is_object()) return false;
    // Iteration over this JSON type runs in key order, so the colours are stored sorted by label
    // and not in the order of the text.
    for (auto it = c->begin(); it != c->end(); ++it) {
      if (!it.value().is_string()) return false;
      t.label_colors.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  return true;
}

// The UTC offset in force at `t`, in seconds.
std::int64_t offset_at(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

// Division in C++ cuts toward zero, which would put moments just before 1970 on the wrong day. For
// -1 and 86400 the plain quotient is 0, and the correction makes it -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t whole(Time t) {
  // The negated comparison also catches NaN, whose conversion to an integer is undefined. The
  // bounds of 1e17 leave ample room in 64 bits for the offsets and days added later.
  if (!(t > -1e17)) return static_cast<std::int64_t>(-1e17);
  if (!(t < 1e17)) return static_cast<std::int64_t>(1e17);
  return static_cast<std::int64_t>(std::floor(t));
}

}  // namespace

std::optional<Today> decode_today(std::string_view text) {
  auto o = parse(text);
  Today t;
  if (!o || !read_today(*o, t)) return std::nullopt;
  return t;
}

std::optional<Preview> decode_preview(std::string_view text) {
  auto o = parse(text);
  Preview p;
  if (!o || !read(*o, "date", p.date) || !read_goals(*o, p.tasks)) return std::nullopt;
  return p;
}

Time local_moment(Time t, int days, int hms) {
  const std::int64_t base = whole(t);
  // Adding the offset gives the local reading counted as if it were UTC, so whole days can be cut
  // off it. With base 100000 and offset 3600 the sum 103600 lies in day 1; one day on at hms 0
  // gives wall 172800, and the instant is 172800 - 3600 = 169200.
  const std::int64_t day = floor_div(base + offset_at(base), 86400) + days;
  const std::int64_t wall = day * 86400 + hms;
  // Every offset in force within a day and a half of the wall time; the
  // instant is wall - offset for the one that holds there.
  std::set<std::int64_t> offsets;
  for (int k = -12; k <= 12; ++k) offsets.insert(offset_at(wall + k * 3 * 3600));
  std::optional<std::int64_t> best;
  // A candidate counts only if its offset is really in force at the instant it yields. When clocks
  // go back from 7200 to 3600, a wall time in the repeated hour passes with both, and the earlier
  // instant, wall - 7200, wins.
  for (std::int64_t o : offsets) {
    const std::int64_t x = wall - o;
    if (offset_at(x) == o && (!best || x < *best)) best = x;
  }
  if (best) return static_cast<Time>(*best);
  // Skipped by a clock change: the first instant whose wall time is later.
  std::int64_t lo = wall - *offsets.rbegin() - 1, hi = wall - *offsets.begin() + 1;
  // Throughout the search lo reads earlier than the wanted wall time and hi reads at or after it;
  // the extra second on each side makes that true at the start. When they are one second apart, hi
  // is the answer.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (mid + offset_at(mid) >= wall)
      hi = mid;
    else
      lo = mid;
  }
  return static_cast<Time>(hi);
}

// Goes by calendar day rather than adding 86400 seconds, so days of 23 or 25 hours still end at
// their own midnight.
Time next_midnight(Time t) { return local_moment(t, 1, 0); }

Time next_day_turn(Time now) {
  // Day 0 matters in the first five seconds after midnight: at 00:00:02 the turn is 00:00:05 of
  // the same day. A now exactly on the turn moves on to the next one.
  for (int days = 0; days <= 2; ++days) {
    const Time m = local_moment(now, days, 5);
    if (m > now) return m;
  }
  return std::numeric_limits<Time>::infinity();
}

std::string day_text(Time t) {
  const std::time_t tt = static_cast<std::time_t>(whole(t));
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return "";
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return out;
}

// A preview carries just a date and tasks, so tracking, focus and label colours come from the
// current day. The removed task is not carried over, and the undo window is set to zero.
Entry preview_entry(Time now, const Today& today, const Preview& preview) {
  Today next;
  next.date = preview.date;
  next.tasks = preview.tasks;
  next.tracking = today.tracking;
  next.undo_seconds = 0;
  next.focus = today.focus;
  next.label_colors = today.label_colors;
  return Entry{next_midnight(now), std::move(next)};
}

std::vector<Entry> merge_preview(std::vector<Entry> entries, const std::optional<Entry>& preview) {
  if (!preview) return entries;
  std::vector<Entry> out;
  // The input must be in date order for the result to be. An entry dated exactly at the preview is
  // taken by neither loop, so the preview replaces it.
  for (Entry& e : entries)
    if (e.date < preview->date) out.push_back(std::move(e));
  out.push_back(*preview);
  for (Entry& e : entries)
    if (e.date > preview->date) out.push_back(Entry{e.date, preview->today});
  return out;
}

std::int64_t add_saturated(std::int64_t at, std::int64_t seconds) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(at, seconds, &sum)) return sum;
  // A sum can overflow only in the direction of seconds, so its sign picks the limit.
  return seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

namespace {

struct Named {
  const char* name;
  Rgb light, dark;
};

// Splits the number into three bytes and scales each to 0 to 1: 0x2f9e44 becomes 47, 158 and 68,
// each over 255.
constexpr Rgb hex(unsigned h) { return Rgb{(h >> 16 & 255) / 255.0, (h >> 8 & 255) / 255.0, (h & 255) / 255.0}; }

const Named kNamed[] = {
    {"green", hex(0x2f9e44), hex(0x5cc66f)},  {"teal", hex(0x0f8f8a), hex(0x3cc4c0)},
    {"blue", hex(0x2f6fde), hex(0x6b9cf5)},   {"purple", hex(0x8a4fd6), hex(0xb18af0)},
    {"pink", hex(0xd6418f), hex(0xf07ab6)},   {"red", hex(0xd93a3a), hex(0xf2706b)},
    {"orange", hex(0xe0700f), hex(0xf5a04c)},
};
const Named kGrey{"", hex(0x7c8088), hex(0xa4a9b1)};

// These three helpers compute the WCAG contrast ratio: components become linear light, are
// weighted into a luminance and then compared. Argument order does not matter, and black against
// white gives 1.05 / 0.05 = 21.
double channel(double x) { return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double luminance(const Rgb& c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
double contrast(const Rgb& a, const Rgb& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

std::optional<unsigned> hex_colour(const std::string& text) {
  // Only the form of '#' and six digits is accepted, in either letter case; "#fff" is refused.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  unsigned h = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    h = h * 16 + static_cast<unsigned>(d);
  }
  return h;
}

}  // namespace

// A readable hex colour is tried first, then the fixed names; no colour or an unknown name ends in
// grey. Only hex colours are adjusted for contrast.
Rgb label_color(const std::optional<std::string>& color, bool dark) {
  if (color) {
    if (auto h = hex_colour(*color)) {
      const Rgb c = hex(*h);
      const Rgb back = dark ? Rgb{19 / 255.0, 29 / 255.0, 24 / 255.0} : Rgb{250 / 255.0, 252 / 255.0, 247 / 255.0};
      const double t = dark ? 1 : 0;
      Rgb d = c;
      // 25 steps of 0.04 reach the target itself; counting steps keeps the
      // float sum of k from missing 1 by a rounding error.
      for (int step = 1; step <= 25 && contrast(d, back) < 3; ++step) {
        const double k = step * 0.04;
        d = Rgb{c.r + k * (t - c.r), c.g + k * (t - c.g), c.b + k * (t - c.b)};
      }
      return d;
    }
    for (const Named& n : kNamed)
      if (*color == n.name) return dark ? n.dark : n.light;
  }
  return dark ? kGrey.dark : kGrey.light;
}

}  // namespace ext
