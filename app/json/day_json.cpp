/*
 * Turns a day, its tasks and the records of the lists around it into JSON, with one write overload
 * for each type. Members come out in the order of the calls, which the pages rely on, so a new
 * field needs a deliberate place. A bare key() must be followed by exactly one value, often
 * written by another overload: the header's templates handle vectors and optionals and call back
 * into the overloads here for their elements.
 */
#include "app/json/day_json.h"

#include <string>

#include "app/json/place_json.h"
#include "core/rules/links.h"
#include "core/md/md.h"
#include "core/rules/quick.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace app::json {
namespace {

// Widens an optional int to the 64-bit form: 900 stays 900 and an empty value stays empty, to be
// written as null.
std::optional<std::int64_t> wide(const std::optional<int>& n) {
  if (n) return *n;
  return std::nullopt;
}

}  // namespace

// Goes over the tasks twice, first to estimate the length and then to write, so that a long day
// need not grow the text again and again.
void write(Writer& w, const store::Day& day) {
  // About the length it will have: the page's texts, a little for their
  // escapes, and each task's keys with its own texts.
  std::size_t about = 256 + day.body.size() + day.html.size() + (day.body.size() + day.html.size()) / 8;
  // With a body of 1000 bytes and html of 3000, the sum starts at 256 + 4000 + 500 = 4756. A task
  // with 8 bytes each of text and source and nothing else adds 528. Links, labels and places are
  // not counted by size, so this is an estimate and not a bound.
  for (const md::Task& t : day.tasks) {
    about += 512 + t.text.size() + t.source.size() + t.note.size() + t.link.size();
    if (t.note_html) about += t.note_html->size();
  }
  w.reserve(about);
  w.begin_object();
  w.key("date").text(day.date);
  w.key("body").text(day.body);
  w.key("rev").integer(day.rev);
  w.key("base_rev").integer(day.base_rev);
  // Unset comes out as null and 0 stays 0, so the pages can tell the two apart.
  w.key("touched").count(day.touched);
  w.key("html").text(day.html);
  w.key("tasks");
  // Takes the header's vector template, which calls the task overload below for each element and
  // writes [] for a day without tasks.
  write(w, day.tasks);
  w.end_object();
}

// Writes a task in the same shape wherever it appears, inside a whole day or a DayTasks record.
// Unset times become null, while the tracked amount is a plain number and starts at 0.
void write(Writer& w, const md::Task& t) {
  w.begin_object();
  w.key("index").count(t.index);
  w.key("text").text(t.text);
  w.key("done").boolean(t.done);
  w.key("depth").count(t.depth);
  w.key("added_at").integer(t.added_at);
  w.key("done_at").integer(t.done_at);
  w.key("remind_at").integer(t.remind_at);
  w.key("start").integer(t.start);
  w.key("minutes").integer(t.minutes);
  w.key("source").text(t.source);
  w.key("note").text(t.note);
  // The pages put it into the page as it stands: "" rather than null.
  w.key("note_html").text(t.note_html.value_or(std::string()));
  w.key("link").text(t.link);
  w.key("links");
  write(w, t.links);
  w.key("place");
  // The place is optional and goes through the header's template: null without one, otherwise the
  // object from place_json. Its position between links and maps is part of the order.
  write(w, t.place);
  w.key("maps");
  write(w, t.maps);
  w.key("muted").boolean(t.muted);
  w.key("labels").texts(t.labels);
  w.key("tracked").integer(t.tracked);
  w.key("running").integer(t.running);
  w.key("routine").integer(t.routine);
  w.end_object();
}

void write(Writer& w, const links::Link& link) {
  w.begin_object();
  w.key("url").text(link.url);
  w.key("name").text(link.name);
  w.key("meeting").boolean(link.meeting);
  w.end_object();
}

// Carries the tasks without the page's body, html or revisions, for lists that span several days.
void write(Writer& w, const store::DayTasks& day) {
  w.begin_object();
  w.key("date").text(day.date);
  w.key("tasks");
  write(w, day.tasks);
  w.end_object();
}

// A hit on a line that is no task still has every member: "Shopping" gives a null index, an empty
// text and done as false.
void write(Writer& w, const store::Hit& hit) {
  w.begin_object();
  w.key("date").text(hit.date);
  w.key("line").text(hit.line);
  w.key("index").count(hit.index);
  w.key("text").text(hit.text);
  w.key("done").boolean(hit.done);
  w.key("labels").texts(hit.labels);
  w.end_object();
}

void write(Writer& w, const store::Revision& revision) {
  w.begin_object();
  w.key("rev").integer(revision.rev);
  w.key("at").integer(revision.at);
  w.end_object();
}

// Keeps tasks and upcoming entries in separate lists, so a reader need not tell them apart by
// their members.
void write(Writer& w, const store::CalendarDay& day) {
  w.begin_object();
  w.key("date").text(day.date);
  w.key("tasks");
  write(w, day.tasks);
  w.key("upcoming");
  write(w, day.upcoming);
  w.key("fallen").integer(day.fallen);
  w.end_object();
}

// The start is null for an entry without a set time; the minutes are written independently of it.
void write(Writer& w, const store::Upcoming& planned) {
  w.begin_object();
  w.key("text").text(planned.text);
  w.key("start").integer(planned.start);
  w.key("minutes").integer(planned.minutes);
  w.end_object();
}

void write(Writer& w, const store::DayCount& count) {
  w.begin_object();
  w.key("date").text(count.date);
  w.key("open").integer(count.open);
  w.key("done").integer(count.done);
  w.end_object();
}

void write(Writer& w, const store::RemovedTask& task) {
  w.begin_object();
  w.key("id").integer(task.id);
  w.key("date").text(task.date);
  w.key("text").text(task.text);
  w.key("at").integer(task.at);
  w.key("done").boolean(task.done);
  w.end_object();
}

// The total is written as given, not added up here, so whoever fills the record must keep it in
// step with the other counts.
void write(Writer& w, const store::RemovedCount& count) {
  w.begin_object();
  w.key("fallen").integer(count.fallen);
  w.key("done").integer(count.done);
  w.key("total").integer(count.total);
  w.key("notice").text(count.notice);  // translated by the store
  w.end_object();
}

void write(Writer& w, const QuickParse& parse) {
  w.begin_object();
  w.key("text").text(parse.text);
  w.key("day").text(parse.day);
  // The time counts minutes from midnight: 900 is 15 * 60, or 15:00. Without a time in the text
  // this is null, as are day and length, while about is then an empty text.
  w.key("time").integer(wide(parse.time));
  w.key("length").integer(wide(parse.length));
  w.key("remind").boolean(parse.remind);
  w.key("labels").texts(parse.labels);
  w.key("about").text(parse.about);  // translated by the reading
  w.end_object();
}

// Writes a clock that exists; when there is none, the caller passes an empty optional and the
// header's template writes null.
void write(Writer& w, const store::TrackingView& clock) {
  w.begin_object();
  w.key("date").text(clock.date);
  w.key("index").count(clock.index);
  w.key("text").text(clock.text);
  w.key("since").integer(clock.since);
  w.key("before").integer(clock.before);
  w.end_object();
}

// A stretch that has not ended has null for its end, not 0.
void write(Writer& w, const store::Stretch& stretch) {
  w.begin_object();
  w.key("id").integer(stretch.id);
  w.key("started").integer(stretch.started);
  w.key("ended").integer(stretch.ended);
  w.end_object();
}

void write(Writer& w, const labels::Label& label) {
  w.begin_object();
  w.key("name").text(label.name);
  w.key("color").text(label.color);
  w.key("open").integer(label.open);
  w.key("total").integer(label.total);
  w.end_object();
}

}  // namespace app::json
