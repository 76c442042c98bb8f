/*
 * Finds usual times of day in past moments and reduces texts to a comparable form. `learn` tries
 * the samples of the wanted weekday first and falls back to all of them, with `estimate` refusing
 * groups too small or too scattered. `check_ins` instead takes two points of the sorted times and
 * holds them within fixed hours. Nothing is kept between calls.
 */
#include "core/rules/habit.h"

#include <algorithm>
#include <cstdlib>

#include "core/rules/labels.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"

namespace habit {
namespace {

constexpr std::int64_t kDay = 1440;
constexpr std::int64_t kSpread = 90;

std::int64_t minute_of(const game::Moment& m) { return (m.seconds / 60) % kDay; }

int weekday_of(game::Date d) {
  return static_cast<int>(std::chrono::weekday(d).c_encoding());
}

// The median of a group of times of day, the day read as a circle so that
// 23:50 and 00:05 are neighbours; nothing for fewer than three or a spread
// of more than an hour and a half.
std::optional<std::int64_t> estimate(std::vector<std::int64_t> m) {
  if (m.size() < 3) return std::nullopt;
  std::sort(m.begin(), m.end());
  // Finds the widest gap between sorted neighbours. If the gap across midnight is narrower, the
  // group spans midnight and the times before the widest gap move up a day: 5, 10, 1430 becomes
  // 1430, 1445, 1450, whose median 1445 is 00:05.
  std::size_t cut = 1;
  std::int64_t widest = -1;
  for (std::size_t i = 1; i < m.size(); ++i) {
    if (m[i] - m[i - 1] >= widest) {
      widest = m[i] - m[i - 1];
      cut = i;
    }
  }
  if (m.front() + kDay - m.back() < widest) {
    const std::int64_t below = m[cut];
    for (auto& v : m)
      if (v < below) v += kDay;
    std::sort(m.begin(), m.end());
  }
  const std::int64_t median = m[m.size() / 2];
  std::vector<std::int64_t> off;
  off.reserve(m.size());
  for (auto v : m) off.push_back(std::llabs(v - median));
  std::sort(off.begin(), off.end());
  // Tests the median distance, not the largest, so a few stray times do not spoil a steady habit.
  if (off[off.size() / 2] > kSpread) return std::nullopt;
  return median % kDay;
}

}  // namespace

std::string key(std::string_view text) {
  // Plain ASCII, the usual task text, lowers and classifies byte by byte:
  // the root locale's lowering and the alphabetic property agree there.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out;
    bool in_run = false;
    for (char c : text) {
      const bool upper = c >= 'A' && c <= 'Z';
      if (upper || (c >= 'a' && c <= 'z')) {
        // The space is added only when a new run of letters starts, so none leads or trails: "Buy
        // milk 2x!" gives "buy milk x", and a text without letters gives an empty key.
        if (!in_run && !out.empty()) out += ' ';
        out += upper ? static_cast<char>(c - 'A' + 'a') : c;
        in_run = true;
      } else {
        in_run = false;
      }
    }
    return out;
  }
  const std::string low = labels::lower(text);
  std::string out;
  bool in_run = false;
  std::size_t i = 0;
  while (i < low.size()) {
    const std::size_t start = i;
    const int c = utf8::next(low, i);
    // A negative result ends the run just as a digit or a space does.
    if (c >= 0 && unicode::is_alphabetic(c)) {
      if (!in_run && !out.empty()) out += ' ';
      out.append(low, start, i - start);
      in_run = true;
    } else {
      in_run = false;
    }
  }
  return out;
}

std::optional<Learned> learn(const std::vector<game::Moment>& samples, game::Date on) {
  const int want = weekday_of(on);
  std::vector<std::int64_t> same, all;
  for (const auto& s : samples) {
    all.push_back(minute_of(s));
    if (weekday_of(s.date) == want) same.push_back(minute_of(s));
  }
  // The count is the size of the whole group, stray times included.
  if (auto m = estimate(same)) return Learned{*m, same.size(), true};
  if (auto m = estimate(all)) return Learned{*m, all.size(), false};
  return std::nullopt;
}

std::pair<std::int64_t, std::int64_t> check_ins(const std::vector<game::Moment>& samples) {
  if (samples.size() < 10) return {780, 1050};
  std::vector<std::int64_t> m;
  for (const auto& s : samples) m.push_back(minute_of(s));
  std::sort(m.begin(), m.end());
  // The position is cut to a whole index: ten samples give 3 and 7.
  const double last = static_cast<double>(m.size() - 1);
  const std::int64_t p35 = m[static_cast<std::size_t>(last * 0.35)];
  const std::int64_t p85 = m[static_cast<std::size_t>(last * 0.85)];
  const std::int64_t first = std::clamp<std::int64_t>(p35, 600, 840);
  // `first` is at most 840, so `first + 180` stays below the limit of 1230 and the three hours
  // between the two always hold, even after both are rounded down to five minutes.
  const std::int64_t second = std::min<std::int64_t>(std::max(p85 - 60, first + 180), 1230);
  return {first / 5 * 5, second / 5 * 5};
}

}  // namespace habit
