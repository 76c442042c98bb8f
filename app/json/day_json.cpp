#include "app/json/day_json.h"

#include <string>

#include "app/json/place_json.h"
#include "core/links.h"
#include "core/md/md.h"
#include "core/quick.h"
#include "core/store/day.h"
#include "core/store/label_list.h"
#include "core/store/lists.h"
#include "core/store/routines.h"
#include "core/store/store.h"

namespace app::json {
namespace {

template <class N>
void integer_or_null(Writer& w, const std::optional<N>& n) {
  if (n)
    w.integer(static_cast<std::int64_t>(*n));
  else
    w.null();
}

void count_or_null(Writer& w, const std::optional<std::size_t>& n) {
  if (n)
    w.count(*n);
  else
    w.null();
}

void texts(Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

}  // namespace

void write(Writer& w, const store::Day& day) {
  w.begin_object();
  w.key("date"), w.string(day.date);
  w.key("body"), w.string(day.body);
  w.key("rev"), w.integer(day.rev);
  w.key("base_rev"), w.integer(day.base_rev);
  w.key("touched"), count_or_null(w, day.touched);
  w.key("html"), w.string(day.html);
  w.key("tasks"), write(w, day.tasks);
  w.end_object();
}

void write(Writer& w, const md::Task& t) {
  w.begin_object();
  w.key("index"), w.count(t.index);
  w.key("text"), w.string(t.text);
  w.key("done"), w.boolean(t.done);
  w.key("depth"), w.count(t.depth);
  w.key("added_at"), integer_or_null(w, t.added_at);
  w.key("done_at"), integer_or_null(w, t.done_at);
  w.key("remind_at"), integer_or_null(w, t.remind_at);
  w.key("start"), integer_or_null(w, t.start);
  w.key("minutes"), integer_or_null(w, t.minutes);
  w.key("source"), w.string(t.source);
  w.key("note"), w.string(t.note);
  // The pages put it into the page as it stands: "" rather than null.
  w.key("note_html"), w.string(t.note_html.value_or(std::string()));
  w.key("link"), w.string(t.link);
  w.key("links"), write(w, t.links);
  w.key("place"), write(w, t.place);
  w.key("maps"), write(w, t.maps);
  w.key("muted"), w.boolean(t.muted);
  w.key("labels"), texts(w, t.labels);
  w.key("tracked"), w.integer(t.tracked);
  w.key("running"), integer_or_null(w, t.running);
  w.key("routine"), integer_or_null(w, t.routine);
  w.end_object();
}

void write(Writer& w, const links::Link& link) {
  w.begin_object();
  w.key("url"), w.string(link.url);
  w.key("name"), w.string(link.name);
  w.key("meeting"), w.boolean(link.meeting);
  w.end_object();
}

void write(Writer& w, const store::DayTasks& day) {
  w.begin_object();
  w.key("date"), w.string(day.date);
  w.key("tasks"), write(w, day.tasks);
  w.end_object();
}

void write(Writer& w, const store::Hit& hit) {
  w.begin_object();
  w.key("date"), w.string(hit.date);
  w.key("line"), w.string(hit.line);
  w.key("index"), count_or_null(w, hit.index);
  w.key("text"), w.string(hit.text);
  w.key("done"), w.boolean(hit.done);
  w.key("labels"), texts(w, hit.labels);
  w.end_object();
}

void write(Writer& w, const store::Revision& revision) {
  w.begin_object();
  w.key("rev"), w.integer(revision.rev);
  w.key("at"), w.integer(revision.at);
  w.end_object();
}

void write(Writer& w, const store::CalendarDay& day) {
  w.begin_object();
  w.key("date"), w.string(day.date);
  w.key("tasks"), write(w, day.tasks);
  w.key("upcoming"), write(w, day.upcoming);
  w.key("fallen"), w.integer(day.fallen);
  w.end_object();
}

void write(Writer& w, const store::Upcoming& planned) {
  w.begin_object();
  w.key("text"), w.string(planned.text);
  w.key("start"), integer_or_null(w, planned.start);
  w.key("minutes"), w.integer(planned.minutes);
  w.end_object();
}

void write(Writer& w, const store::DayCount& count) {
  w.begin_object();
  w.key("date"), w.string(count.date);
  w.key("open"), w.integer(count.open);
  w.key("done"), w.integer(count.done);
  w.end_object();
}

void write(Writer& w, const store::RemovedTask& task) {
  w.begin_object();
  w.key("id"), w.integer(task.id);
  w.key("date"), w.string(task.date);
  w.key("text"), w.string(task.text);
  w.key("at"), w.integer(task.at);
  w.key("done"), w.boolean(task.done);
  w.end_object();
}

void write(Writer& w, const store::RemovedCount& count) {
  w.begin_object();
  w.key("fallen"), w.integer(count.fallen);
  w.key("done"), w.integer(count.done);
  w.key("total"), w.integer(count.total);
  w.key("notice"), w.string(count.notice);  // translated by the store
  w.end_object();
}

void write(Writer& w, const QuickParse& parse) {
  w.begin_object();
  w.key("text"), w.string(parse.text);
  w.key("day");
  if (parse.day)
    w.string(*parse.day);
  else
    w.null();
  w.key("time"), integer_or_null(w, parse.time);
  w.key("length"), integer_or_null(w, parse.length);
  w.key("remind"), w.boolean(parse.remind);
  w.key("labels"), texts(w, parse.labels);
  w.key("about"), w.string(parse.about);  // translated by the reading
  w.end_object();
}

void write(Writer& w, const store::TrackingView& clock) {
  w.begin_object();
  w.key("date"), w.string(clock.date);
  w.key("index"), w.count(clock.index);
  w.key("text"), w.string(clock.text);
  w.key("since"), w.integer(clock.since);
  w.key("before"), w.integer(clock.before);
  w.end_object();
}

void write(Writer& w, const store::Stretch& stretch) {
  w.begin_object();
  w.key("id"), w.integer(stretch.id);
  w.key("started"), w.integer(stretch.started);
  w.key("ended"), integer_or_null(w, stretch.ended);
  w.end_object();
}

void write(Writer& w, const labels::Label& label) {
  w.begin_object();
  w.key("name"), w.string(label.name);
  w.key("color"), w.string(label.color);
  w.key("open"), w.integer(label.open);
  w.key("total"), w.integer(label.total);
  w.end_object();
}

}  // namespace app::json
