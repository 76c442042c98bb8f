// The weekly review and the all-time numbers at the foot of the Numbers
// tab. The core counts and writes the sentences; the page shows them, and
// every bar sits beside its number in words, so no bar says anything alone.
//
// From the page's other scripts:
//   common.js: $, addDays, element, fmtRange, invoke, showError, tr.
//   progress.js: span.
"use strict";

let weeklyDate = "";   // the date whose week shows; empty is this week

// A tile list: a definition list of [term, value] pairs, hidden when empty.
function paintTiles(list, pairs) {
  list.replaceChildren();
  for (const [term, value] of pairs) {
    const tile = element("div", "tile");
    tile.append(element("dt", "", term), element("dd", "", value));
    list.append(tile);
  }
  list.hidden = !pairs.length;
}

// A bar list: [words, value, said] rows, each bar value / peak of the list.
function paintBars(list, rows) {
  const peak = Math.max(1, ...rows.map((r) => r[1]));
  list.replaceChildren(...rows.map(([words, value, said]) => {
    const row = element("li", "bar-row");
    const bar = element("span", "bar");
    bar.setAttribute("aria-hidden", "true");
    const fill = element("span", "bar-fill");
    fill.style.width = `${(value / peak) * 100}%`;
    bar.append(fill);
    row.append(element("span", "bar-name", words), bar, element("span", "bar-said", said));
    return row;
  }));
  list.hidden = !rows.length;
}

function labelBars(list, heading, time) {
  const rows = time && time.seconds > 0
    ? (time.labels || []).map((l) => [l.name ? `#${l.name}` : tr("No label"), l.seconds, span(l.seconds)])
    : [];
  paintBars(list, rows);
  heading.hidden = !rows.length;
}

function paintWeek(week) {
  $("weekly-range").textContent = week.current
    ? tr("This week")
    : fmtRange(week.from, week.to, { day: "numeric", month: "short" });
  $("weekly-next").disabled = !!week.current;
  $("weekly-prev").dataset.from = week.from;
  $("weekly-says").textContent = week.says || "";
  const tiles = [];
  if (!week.quiet) {
    tiles.push([tr("Finished"), tr("{n} tasks", { n: week.finished })], [tr("Still open"), tr("{n} tasks", { n: week.open })]);
    if (week.best) tiles.push([tr("Best day"), `${week.best.name}, ${week.best.finished}`]);
    if (week.time) tiles.push([tr("Time tracked"), span(week.time.seconds)]);
  }
  paintTiles($("weekly-tiles"), tiles);
  paintBars($("weekly-days"), (week.days || []).map((d) => [d.name, d.finished, tr("{n} finished", { n: d.finished })]));
  labelBars($("weekly-labels"), $("weekly-labels-title"), week.time);
}

function paintAllTime(all) {
  $("all-says").textContent = all.says || "";
  const tiles = [];
  if (!all.quiet) {
    tiles.push([tr("Finished"), tr("{n} tasks", { n: all.finished })],
      [tr("Days with something finished"), tr("{n} days", { n: all.active_days })],
      [tr("Days cleared"), tr("{n} days", { n: all.cleared_days })],
      [tr("Routine tasks finished"), tr("{n} tasks", { n: all.routines_kept })],
      [tr("Focus time"), span((all.focus_minutes || 0) * 60)]);
    if (all.time) tiles.push([tr("Time tracked"), span(all.time.seconds)]);
    tiles.push([tr("Leaves grown"), String(all.leaves)], [tr("Steps walked"), String(all.steps)]);
  }
  paintTiles($("all-tiles"), tiles);
  labelBars($("all-labels"), $("all-labels-title"), all.time);
}

async function renderWeekly() {
  const [week, all] = await Promise.all([invoke("weekly", { date: weeklyDate }), invoke("all_time")]);
  $("weekly-body").hidden = false;
  paintWeek(week);
  paintAllTime(all);
}

function stepWeek(days) {
  const from = $("weekly-prev").dataset.from;
  if (!from) return;
  weeklyDate = addDays(from, days);
  renderWeekly().catch(showError);
}

function installWeekly() {
  $("weekly-prev").addEventListener("click", () => stepWeek(-7));
  $("weekly-next").addEventListener("click", () => stepWeek(7));
}

installWeekly();
