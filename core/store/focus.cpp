// Focus sessions: the record (the current session, the finished ones the
// game pays for) and the state machine that starts, stops, breaks and
// resumes them.
//
// The checks read the current session before the write transaction; the
// updates then act on whatever rows match when they run. Every statement
// that asks "on a break" uses the same condition text, so the record and
// the operations never disagree about a session whose cap has passed.
#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/md/md_edit.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/base/utf8.h"

namespace store {
namespace {

constexpr std::int64_t kMaxMinutes = 1440;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kGrown = 1500;  // an open-ended stalk is grown after 25 minutes
constexpr std::int64_t kAtLeast = 60;  // an open-ended session shorter than this is given up
constexpr std::int64_t kBreakReminderId = -41;

Error refused(std::string text) { return Error::message(std::move(text)); }

// The first `n` characters (Unicode scalar values) of a text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) utf8::next(s, i);
  return std::string(s.substr(0, i));
}

FocusSession session_of(const Stmt& q) {
  FocusSession s;
  s.id = q.int64(0);
  s.text = q.text(1);
  s.started = q.int64(2);
  const std::int64_t ends = q.int64(3);
  s.open = q.int64(4) != 0;
  s.cap = q.int64(5);
  s.paused = q.opt_int64(6);
  s.break_ends = q.opt_int64(7);
  s.since = q.opt_int64(8).value_or(s.started);
  // While on a break an open-ended row holds the break's start as its end;
  // the session itself may still run up to its cap.
  s.ends = s.open && s.paused ? s.cap : ends;
  s.grown = s.open ? s.started + kGrown : ends;
  return s;
}

}  // namespace

nlohmann::ordered_json to_json(const FocusSession& s) {
  using J = nlohmann::ordered_json;
  auto opt = [](const std::optional<std::int64_t>& v) { return v ? J(*v) : J(nullptr); };
  J j = J::object();
  j["id"] = s.id;
  j["text"] = s.text;
  j["started"] = s.started;
  j["ends"] = s.ends;
  j["open"] = s.open;
  j["grown"] = s.grown;
  j["cap"] = s.cap;
  j["paused"] = opt(s.paused);
  j["break_ends"] = opt(s.break_ends);
  j["since"] = s.since;
  return j;
}

Result<std::optional<FocusSession>> Store::focus() {
  auto q = conn_.prepare(
      "SELECT id, text, started, ends, open, cap, paused, pause_ends, since FROM focus "
      "WHERE over = 0 AND ((given_up IS NULL AND paused IS NULL AND ends > ?1) OR (paused IS NOT NULL AND cap > ?1)) "
      "ORDER BY id DESC LIMIT 1");
  if (!q) return q.error();
  q->bind(1, now());
  auto row = q->step();
  if (!row) return row.error();
  if (!*row) return std::optional<FocusSession>();
  return std::optional<FocusSession>(session_of(*q));
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> focus_minutes(Store& store) {
  auto q = store.db().prepare(
      "SELECT ends, (ends - started) / 60 FROM focus "
      "WHERE given_up IS NULL AND ends <= ?1 AND NOT (paused IS NOT NULL AND cap > ?1)");
  if (!q) return q.error();
  q->bind(1, now());
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (;;) {
    auto row = q->step();
    if (!row) return row.error();
    if (!*row) break;
    out.emplace_back(q->int64(0), q->int64(1));
  }
  return out;
}

Status Store::begin_focus(std::string_view text, std::optional<std::int64_t> minutes) {
  if (minutes && (*minutes < 1 || *minutes > kMaxMinutes))
    return refused(l10n::fill("Focus for 1 to {n} minutes.", {{"n", kMaxMinutes}}));
  auto current = focus();
  if (!current) return current.error();
  if (*current) return refused(l10n::fill("A focus session is already running."));
  const std::string cleaned = first_chars(md::clean_label(text), kFocusTextLimit);
  auto started = write([&]() -> Status {
    const std::int64_t at = now();
    return conn_.run("INSERT INTO focus(text, started, ends, open, cap) VALUES(?1, ?2, ?3, ?4, ?5)", cleaned, at,
                     minutes ? at + *minutes * 60 : at + kDay, !minutes, at + kDay);
  });
  if (!started) return started.error();
  return {};
}

Result<WorldView> Store::start_focus(std::string_view text, std::optional<std::int64_t> minutes) {
  if (auto started = begin_focus(text, minutes); !started) return started.error();
  return world();
}

Status Store::end_focus() {
  auto stopped = write([&]() -> Status {
    const std::int64_t at = now();
    // An open-ended session of a minute or more finishes now; anything else
    // that runs is given up. A timed session past its end already finished.
    if (auto s = conn_.run(
            "UPDATE focus SET "
            "ends = CASE WHEN open = 1 AND ?1 - started >= ?2 THEN ?1 ELSE ends END, "
            "given_up = CASE WHEN open = 1 AND ?1 - started >= ?2 THEN NULL ELSE ?1 END "
            "WHERE given_up IS NULL AND over = 0 AND ends > ?1 AND paused IS NULL",
            at, kAtLeast);
        !s)
      return s;
    // A session on a break already holds what its break's start made of it.
    return conn_.run("UPDATE focus SET paused = NULL, pause_ends = NULL WHERE paused IS NOT NULL AND over = 0");
  });
  if (!stopped) return stopped.error();
  return {};
}

Result<WorldView> Store::stop_focus() {
  if (auto stopped = end_focus(); !stopped) return stopped.error();
  return world();
}

Status Store::pause_focus(std::int64_t minutes) {
  if (minutes != 5 && minutes != 10 && minutes != 15) return refused(l10n::fill("A break is 5, 10 or 15 minutes."));
  auto current = focus();
  if (!current) return current.error();
  if (!*current) return refused(l10n::fill("No focus session is running."));
  const std::int64_t id = (*current)->id;
  auto paused = write([&]() -> Status {
    // Every right-hand side reads the row as it was: the row is written as
    // the session would stand had it ended at the break's start, and a
    // break taken again only moves the break's end.
    return conn_.run(
        "UPDATE focus SET pause_ends = ?2 + ?3, "
        "ends = CASE WHEN paused IS NULL AND open = 1 THEN ?2 ELSE ends END, "
        "given_up = CASE WHEN paused IS NOT NULL THEN given_up WHEN open = 1 AND ?2 - started >= ?4 THEN NULL "
        "ELSE ?2 END, "
        "paused = coalesce(paused, ?2) WHERE id = ?1",
        id, now(), minutes * 60, kAtLeast);
  });
  if (!paused) return paused.error();
  return {};
}

Result<WorldView> Store::break_focus(std::int64_t minutes) {
  if (auto paused = pause_focus(minutes); !paused) return paused.error();
  return world();
}

Status Store::continue_focus() {
  auto current = focus();
  if (!current) return current.error();
  if (!*current || !(*current)->paused) return refused(l10n::fill("There is no break to end."));
  auto resumed = write([&]() -> Status {
    return conn_.run(
        "UPDATE focus SET started = started + (?1 - paused), "
        "ends = CASE WHEN open = 1 THEN cap ELSE min(ends + (?1 - paused), cap) END, "
        "given_up = NULL, paused = NULL, pause_ends = NULL, since = ?1 "
        "WHERE over = 0 AND (paused IS NOT NULL AND cap > ?1)",
        now());
  });
  if (!resumed) return resumed.error();
  return {};
}

Result<WorldView> Store::resume_focus() {
  if (auto resumed = continue_focus(); !resumed) return resumed.error();
  return world();
}

std::vector<Reminder> break_reminders(const FocusSession& session, const std::vector<std::int64_t>& instants) {
  std::vector<Reminder> out;
  const std::string date = today();
  for (std::int64_t at : instants) {
    Reminder r;
    r.id = kBreakReminderId;
    r.title = l10n::fill("{n} minutes of focus", {{"n", (at - session.since) / 60}});
    r.kind = "reminder";
    r.date = date;
    r.text = l10n::fill("Maybe take a short break? Your stalk will wait.");
    r.at = at;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace store
