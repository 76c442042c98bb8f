// Adding tasks: the one way a task enters the plan (Store::add_tasks), its
// short forms (a planned time, quick entry), the entries for text from
// outside the window with the sentence that confirms them, and the sample
// day of a first start.
//
// Every argument is checked before the write transaction starts, so a
// refused add never takes the write lock and writes nothing; inside the
// transaction the tasks of one call are added all or none.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/l10n.h"
#include "core/rules/labels.h"
#include "core/rules/links.h"
#include "core/md/md_edit.h"
#include "core/md/md_text.h"
#include "core/rules/place.h"
#include "core/rules/quick.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace store {
namespace {

// A planned task may not start later than this many minutes after midnight.
constexpr std::int64_t kLastStart = 1439;
constexpr std::int64_t kDayMinutes = 1440;
constexpr std::int64_t kShortestPlan = 5;
constexpr std::int64_t kUsualPlan = 30;
// A typed "@time" may start at most here, so that a task of the shortest
// length still ends on the same day.
constexpr std::int64_t kLatestTypedStart = 1435;

// A planned time: (start in minutes after midnight, length in minutes).
using Slot = std::pair<std::int64_t, std::int64_t>;

// One task to add: its cleaned text and its own planned time, if any.
struct Item {
  std::string text;
  std::optional<Slot> planned;
};

// What add_tasks writes besides the texts, checked and made ready.
struct Ready {
  std::vector<Item> items;
  std::string note;
  std::string link;
  std::optional<std::string> place;
  std::optional<std::int64_t> remind;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters counted as Unicode scalar values: every byte that does not
// continue a UTF-8 sequence starts one.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// "H", "HH", "H:MM", "HH.MM"... as minutes after midnight.
std::optional<std::int64_t> typed_clock(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && i < 3 && is_digit(s[i])) ++i;
  if (i == 0 || i > 2) return std::nullopt;
  const std::int64_t hours = std::stoi(std::string(s.substr(0, i)));
  std::int64_t mins = 0;
  if (i < s.size()) {
    if ((s[i] != ':' && s[i] != '.') || s.size() != i + 3 || !is_digit(s[i + 1]) || !is_digit(s[i + 2]))
      return std::nullopt;
    mins = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
  }
  if (hours > 23 || mins > 59) return std::nullopt;
  const std::int64_t at = hours * 60 + mins;
  if (at > kLatestTypedStart) return std::nullopt;
  return at;
}

Error refused(std::string text) { return Error::message(std::move(text)); }

Error in_the_past() { return refused(l10n::fill("That time has already passed. Choose a later one.")); }

// Whether the reminder is the planned start itself on `date`, however it
// was worked out: as the same local wall time, or as that time resolved.
bool reminds_at_start(std::int64_t remind, std::string_view date, std::int64_t start) {
  const std::string start_text = format_minute(start);
  std::string wall(date);
  wall += ' ';
  wall += start_text;
  if (format_time(remind) == wall) return true;
  auto resolved = resolve_time(start_text, date);
  return resolved && *resolved == remind;
}

Status check_planned(const std::optional<Slot>& planned) {
  if (!planned) return {};
  const auto [start, minutes] = *planned;
  if (start < 0 || start > kLastStart || minutes < kShortestPlan || minutes > kDayMinutes - start)
    return refused(l10n::fill("A planned time must start and end on the same day and last at least 5 minutes."));
  return {};
}

// Every check of an add, in order; the first that fails is the answer.
Result<Ready> prepare(std::string_view date, const std::vector<std::string>& texts, const Extras& extras) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  if (auto ok = check_planned(extras.planned); !ok) return ok.error();
  Ready ready;
  for (const auto& typed : texts) {
    Item item{md::clean_label(typed), extras.planned};
    if (!item.planned) {
      if (auto timed = trailing_time(item.text)) {
        item.text = std::move(timed->first);
        item.planned = Slot{timed->second, default_length(timed->second)};
      }
    }
    ready.items.push_back(std::move(item));
  }
  if (ready.items.empty() ||
      std::any_of(ready.items.begin(), ready.items.end(), [](const Item& i) { return i.text.empty(); }))
    return refused(l10n::fill("Write what needs doing first."));
  auto note = checked_note(extras.note);
  if (!note) return note.error();
  ready.note = std::move(*note);
  auto link = checked_link(extras.link);
  if (!link) return link.error();
  ready.link = std::move(*link);
  auto place = place::parse(extras.place);
  if (!place) return refused(place.error());
  if (*place) ready.place = place::dump(**place);
  if (extras.remind && *extras.remind <= now()) {
    const bool at_start = extras.planned && reminds_at_start(*extras.remind, date, extras.planned->first);
    if (!at_start) return in_the_past();
  }
  ready.remind = extras.remind;
  return ready;
}

// Adds the ready items inside the open write transaction: their lines in
// one write of the page, then each row's planned time and the call's note,
// link, reminder and place.
Status insert_items(Store& store, std::string_view date, const Ready& ready) {
  std::vector<std::string> texts;
  texts.reserve(ready.items.size());
  for (const auto& item : ready.items) texts.push_back(item.text);
  auto ids = insert_tasks(store, date, texts);
  if (!ids) return ids.error();
  for (std::size_t i = 0; i < ready.items.size() && i < ids->size(); ++i) {
    const Item& item = ready.items[i];
    if (!(*ids)[i]) continue;
    std::optional<std::int64_t> start, minutes;
    if (item.planned) {
      start = item.planned->first;
      minutes = item.planned->second;
    }
    auto set = store.db().run(
        "UPDATE task SET start = ?2, minutes = ?3, note = ?4, link = ?5, remind_at = ?6, place = ?7 WHERE id = ?1",
        *(*ids)[i], start, minutes, ready.note, ready.link, ready.remind, ready.place);
    if (!set) return set.error();
  }
  return {};
}

// "today", "tomorrow" or the day in words, for the sentence of an add.
std::string day_words(const std::string& day) {
  if (day == today()) return l10n::fill("today");
  if (day == days_ago(-1)) return l10n::fill("tomorrow");
  return l10n::date(day, l10n::DateStyle::Full);
}

std::string added_sentence(const std::string& name, const std::string& day, std::optional<int> time,
                           bool remind) {
  const std::string words = day_words(day);
  if (!time) {
    if (remind) return l10n::fill("Added “{name}” to {day}, with a reminder.", {{"name", name}, {"day", words}});
    return l10n::fill("Added “{name}” to {day}.", {{"name", name}, {"day", words}});
  }
  const std::string at = format_minute(*time);
  if (remind)
    return l10n::fill("Added “{name}” to {day} at {time}, with a reminder.",
                      {{"name", name}, {"day", words}, {"time", at}});
  return l10n::fill("Added “{name}” to {day} at {time}.", {{"name", name}, {"day", words}, {"time", at}});
}

// Adds the task that a quick-entry reading describes: on its day, at its
// time with its length, and reminded at its start when it asks for that.
Result<Day> add_reading(Store& store, std::string_view date, const QuickParse& reading, const Extras& given) {
  const std::string day_of_task = reading.day.value_or(std::string(date));
  Extras extras;
  extras.note = given.note;
  extras.link = given.link;
  extras.place = given.place;
  if (reading.time) {
    const std::int64_t t = *reading.time;
    extras.planned = Slot{t, reading.length ? *reading.length : default_length(t)};
    if (reading.remind) {
      auto at = resolve_time(format_minute(t), day_of_task);
      if (!at) return at.error();
      if (*at <= now()) return in_the_past();
      extras.remind = *at;
    }
  }
  return store.add_tasks(day_of_task, {reading.text}, extras);
}

}  // namespace

std::optional<std::pair<std::string, std::int64_t>> trailing_time(std::string_view text) {
  const auto at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto start = typed_clock(md::text::trim(text.substr(at + 1)));
  if (!start) return std::nullopt;
  const std::string_view before = md::text::trim(text.substr(0, at));
  if (before.empty()) return std::nullopt;
  return std::pair{std::string(before), *start};
}

std::int64_t default_length(std::int64_t start) {
  return std::max(std::min(kUsualPlan, kDayMinutes - start), kShortestPlan);
}

Result<std::string> checked_note(std::string_view note) {
  if (characters(note) > kNoteLimit)
    return refused(l10n::fill("That description is too long (20,000 characters at most)."));
  return std::string(md::text::trim(note));
}

Result<std::string> checked_link(std::string_view link) {
  const std::string_view typed = md::text::trim(link);
  if (typed.empty()) return std::string();
  auto normal = links::normalise(typed);
  if (!normal) return refused(l10n::fill("That link doesn't look right. It should be a web address."));
  return std::move(*normal);
}

Result<Day> Store::add_tasks(std::string_view date, const std::vector<std::string>& texts, const Extras& extras) {
  auto ready = prepare(date, texts, extras);
  if (!ready) return ready.error();
  auto written = write([&]() -> Status { return insert_items(*this, date, *ready); });
  if (!written) return written.error();
  return day(date);
}

Result<Day> Store::add_at(std::string_view date, std::string_view text, std::int64_t start, std::int64_t minutes) {
  Extras extras;
  extras.planned = Slot{start, minutes};
  return add_tasks(date, {std::string(text)}, extras);
}

Result<QuickParse> Store::quick(std::string_view text) {
  auto on = setting("quick");
  if (!on) return on.error();
  if (*on && **on == "off") {
    QuickParse plain;
    plain.text = std::string(text);
    plain.labels = labels::find(text);
    return plain;
  }
  return quick::parse(text, now());
}

Result<Day> Store::add_quick(std::string_view date, std::string_view text, const Extras& extras) {
  if (auto ok = valid_date(date); !ok) return ok.error();
  if (extras.planned || extras.remind) return add_tasks(date, {std::string(text)}, extras);
  auto reading = quick(text);
  if (!reading) return reading.error();
  return add_reading(*this, date, *reading, extras);
}

Result<quick::Added> Store::add_outside(std::string_view text, std::string_view link, bool literal) {
  const std::string today_date = today();
  Extras extras;
  extras.link = std::string(link);
  quick::Added added;
  std::string name;
  std::optional<int> time;
  if (literal) {
    if (auto day = add_tasks(today_date, {std::string(text)}, extras); !day) return day.error();
    added.date = today_date;
    name = std::string(md::text::trim(text));
  } else {
    auto reading = quick(text);
    if (!reading) return reading.error();
    if (auto day = add_reading(*this, today_date, *reading, extras); !day) return day.error();
    added.date = reading->day.value_or(today_date);
    time = reading->time;
    added.remind = reading->time && reading->remind;
    name = std::string(md::text::trim(reading->text));
  }
  added.said = added_sentence(name, added.date, time, added.remind);
  return added;
}

Result<quick::Added> Store::add_shared(std::string_view text, std::string_view link, std::string_view title) {
  auto shared = quick::shared(text, link, title);
  if (!shared) return refused(l10n::fill("There is no text or link here to make a task of."));
  return add_outside(shared->first, shared->second, true);
}

Result<bool> Store::sample_day(std::string_view date) {
  static constexpr std::string_view kAnyText = "SELECT EXISTS(SELECT 1 FROM day WHERE trim(body) != '')";
  auto any = conn_.query_int(kAnyText);
  if (!any) return any.error();
  if (any->value_or(0) != 0) return false;
  const std::vector<std::string> texts = {
      l10n::fill("Check this off to grow your first bamboo"),
      l10n::fill("Write a task of your own"),
      l10n::fill("Plan a task for an hour or another day"),
      l10n::fill("Remove a task you do not need; it can come back"),
  };
  auto ready = prepare(date, texts, Extras{});
  if (!ready) return ready.error();
  // Asked again under the write lock: another program may have written its
  // first day since the question above.
  auto written = write([&]() -> Result<bool> {
    auto again = conn_.query_int(kAnyText);
    if (!again) return again.error();
    if (again->value_or(0) != 0) return false;
    if (auto s = insert_items(*this, date, *ready); !s) return s.error();
    return true;
  });
  return written;
}

Result<Day> Store::add_task(std::string_view date, std::string_view text, const Extras& extras) {
  return add_tasks(date, {std::string(text)}, extras);
}

}  // namespace store
