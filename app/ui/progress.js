// The Numbers tab of the Panda view: a few figures over the last 14, 30 or
// 90 days, a chart of tasks done and still open per day (also as a table),
// the grove of each planned day, the fallen leaves and removed finished
// tasks with Put Back and Delete for Good, the learned habits, and the
// visitor pandas of the Quests tab. The weekly review comes last.
//
// From the page's other scripts:
//   common.js: $, addDays, element, fmt, invoke, keepFocus, showError, tr, trackingOn, trk.
//   grove.js: SVG_NS, clearDrawing, drawGrove, panda, pandaKinds, svgEl, svgNum.
//   fx.js: play.
//   game.js: game, refreshGame, renderGame.
//   home.js: refreshWorld.
//   purge.js: deleteForGood.
//   weekly.js: paintTiles, renderWeekly.
//   main.js: flush.
//   page.js: later, openDay, refresh, show, today.
"use strict";

let progressSeq = 0;
let progressShown = null;   // {from, days, fallen} as last drawn

// ---- Lengths of time.

// A length in its fitting unit: [unit, n].
function spanOf(seconds) {
  const s = Math.max(0, Number(seconds) || 0);
  if (s === 0) return ["minutes", 0];
  if (s < 90) return ["minutes", 1];
  if (s < 5400) return ["minutes", Math.round(s / 60)];
  if (s < 129600) return ["hours", Math.round(s / 3600)];
  return ["days", Math.round(s / 86400)];
}

const SPAN_WORDS = { minutes: trk("{n} minutes"), hours: trk("{n} hours"), days: trk("{n} days") };

function ago(seconds) {
  const [unit, n] = spanOf(seconds);
  return tr(SPAN_WORDS[unit], { n });
}

function span(seconds) {
  return ago(seconds);
}

// Tracked time as the tiles and the table write it.
function trackedWords(seconds) {
  if (seconds >= 3600) return tr("{h} h {m} min", { h: Math.floor(seconds / 3600), m: Math.floor((seconds % 3600) / 60) });
  if (seconds >= 60) return tr("{n} min", { n: Math.floor(seconds / 60) });
  if (seconds > 0) return tr("under 1 min");
  return tr("None");
}

function dayShort(day) {
  return fmt(day, { weekday: "short", day: "numeric", month: "short" });
}

// ---- Opening.

async function openProgress() {
  await flush();
  show("progress");
  await Promise.all([
    Promise.resolve(later("refreshWorld")).catch(showError),
    renderProgress().catch(showError),
  ]);
}

function progressRange() {
  const n = Number($("progress-range").value);
  return [14, 30, 90].includes(n) ? n : 30;
}

async function renderProgress() {
  const seq = ++progressSeq;
  const n = progressRange();
  const from = addDays(today, -(n - 1));
  const [answer, tracked] = await Promise.all([
    invoke("progress", { from, to: today }),
    invoke("tracked", { from, to: today }),
    // The game's own parts of the view: the hero text and the Quests tab.
    Promise.resolve(later("refreshGame")).then((g) => {
      if (seq === progressSeq) renderGame(g || game);
    }).catch(showError),
  ]);
  if (seq !== progressSeq) return;
  const byDate = new Map((answer.days || []).map((d) => [d.date, d]));
  const seconds = new Map((tracked || []).map(([d, s]) => [d, s]));
  const days = [];
  for (let i = 0; i < n; i++) {
    const d = addDays(from, i);
    const got = byDate.get(d);
    days.push({
      date: d, open: got ? got.open : 0, done: got ? got.done : 0, finished: got ? got.finished : 0,
      tasks: got ? got.tasks || [] : [], seconds: seconds.get(d) || 0,
    });
  }
  const timed = days.some((d) => d.seconds > 0);
  const finished = days.reduce((s, d) => s + d.finished, 0);
  $("progress-sub").textContent = finished
    ? tr("{n} tasks finished in {days} days", { n: finished, days: n })
    : tr("Finish a task to start your grove.");
  paintProgressTiles(answer, days, timed);
  drawChart($("chart"), days);
  paintChartTable(days, timed);
  paintGroves(days);
  paintVisitors(answer.perfect_days || []);
  progressShown = { from, days: n };
  await Promise.all([paintRemoved(seq, from), paintHabits(seq)]);
  if (seq !== progressSeq) return;
  await Promise.resolve(later("renderWeekly")).catch(showError);
}

function paintProgressTiles(answer, days, timed) {
  const g = typeof game !== "undefined" && game ? game : {};
  const pairs = [
    [tr("Planning streak"), tr("{n} days", { n: g.streak || 0 })],
    [tr("Best streak"), tr("{n} days", { n: g.best_streak || 0 })],
    [tr("Finished in total"), tr("{n} tasks", { n: answer.total_done || 0 })],
    [tr("Typical time to finish"), answer.median_seconds == null ? tr("None yet") : ago(answer.median_seconds)],
  ];
  if (trackingOn || timed) {
    const total = days.reduce((s, d) => s + d.seconds, 0);
    pairs.push([tr("Time tracked, {days} days", { days: days.length }), trackedWords(total)]);
  }
  paintTiles($("tiles"), pairs);
}

// ---- The chart.

// The chart is drawn in the page's own pixels at the width it is shown at,
// its labels in the page's text size (the style sheet's, in rem): with
// large text or a narrow window they keep their size and the room they
// need, where a picture scaled to fit would shrink them. It is drawn again
// when its width or its text size changes.
const CHART_PLOT = 132;       // the bars' height, between the labels
let chartDays = null;
let chartDrawn = "";          // the width and text size it was drawn for
let chartWatch = null;
let chartMeasure = null;

// The chart's width and its labels' font, as it is shown now.
function chartFrame(svg) {
  const style = getComputedStyle(svg);
  const font = parseFloat(style.fontSize) || 12;
  const width = Math.round(svg.getBoundingClientRect().width) || 620;
  return { width, font, family: style.fontFamily, key: `${width} ${font}` };
}

function textWidth(text, frame) {
  if (!chartMeasure) chartMeasure = document.createElement("canvas").getContext("2d");
  if (!chartMeasure) return text.length * frame.font * 0.6;
  chartMeasure.font = `${frame.font}px ${frame.family}`;
  return chartMeasure.measureText(text).width;
}

// The scale: four equal steps whose top is not under the largest total.
function chartScale(largest) {
  const step = Math.ceil(Math.max(4, largest) / 4);
  return { step, top: 4 * step };
}

function chartY(v, top, box) {
  return box.top + CHART_PLOT - (v / top) * CHART_PLOT;
}

// A bar part with its top corners rounded by r.
function roundedTop(x, y, w, h, r) {
  const k = Math.min(r, h);
  return `M${svgNum(x)} ${svgNum(y + h)}V${svgNum(y + k)}Q${svgNum(x)} ${svgNum(y)} ${svgNum(x + k)} ${svgNum(y)}` +
    `H${svgNum(x + w - k)}Q${svgNum(x + w)} ${svgNum(y)} ${svgNum(x + w)} ${svgNum(y + k)}V${svgNum(y + h)}Z`;
}

function chartBar(svg, x, bar, day, top, box) {
  const total = day.done + day.open;
  if (!total) return;
  const base = chartY(0, top, box);
  const doneH = day.done ? Math.max(1, base - chartY(day.done, top, box)) : 0;
  const openH = day.open ? Math.max(1, base - chartY(total, top, box) - doneH - (day.done ? 2 : 0)) : 0;
  const r = Math.min(4, bar / 2);
  if (day.done) {
    const y = base - doneH;
    if (day.open) svgEl("rect", { class: "b-done", x: svgNum(x), y: svgNum(y), width: svgNum(bar), height: svgNum(doneH) }, svg);
    else svgEl("path", { class: "b-done", d: roundedTop(x, y, bar, doneH, r) }, svg);
  }
  if (day.open) {
    const gapTop = base - doneH - (day.done ? 2 : 0);
    if (day.done) svgEl("rect", { class: "gap", x: svgNum(x), y: svgNum(gapTop), width: svgNum(bar), height: 2 }, svg);
    svgEl("path", { class: "b-open", d: roundedTop(x, gapTop - openH, bar, openH, r) }, svg);
  }
}

function drawChart(svg, days) {
  chartDays = days;
  if (!chartWatch && typeof ResizeObserver === "function") {
    chartWatch = new ResizeObserver(() => {
      if (chartDays && chartFrame(svg).key !== chartDrawn) drawChart(svg, chartDays);
    });
    chartWatch.observe(svg);
  }
  clearDrawing(svg);
  const frame = chartFrame(svg);
  chartDrawn = frame.key;
  const f = frame.font;
  const n = days.length;
  const { step, top } = chartScale(Math.max(0, ...days.map((d) => d.done + d.open)));
  svg.setAttribute("aria-label", tr("Tasks done and still open on each of {n} days. The table below has the numbers.", { n }));
  const dates = days.map((day) => fmt(day.date, { day: "numeric", month: "short" }));
  const widest = Math.max(...dates.map((t) => textWidth(t, frame)), 0);
  const box = {
    top: Math.ceil(f * 0.7),
    left: Math.ceil(textWidth(String(top), frame) + f * 0.9),
  };
  const height = box.top + CHART_PLOT + Math.ceil(f * 1.9);
  const width = Math.max(frame.width, box.left + n * 2);
  svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
  for (let v = 0; v <= top; v += step) {
    const y = chartY(v, top, box);
    svgEl("line", { class: "gridline", x1: box.left, x2: width, y1: svgNum(y), y2: svgNum(y) }, svg);
    svgEl("text", { class: "tick", x: svgNum(box.left - f * 0.45), y: svgNum(y + f * 0.35), "text-anchor": "end" }, svg).textContent = String(v);
  }
  const slot = (width - box.left) / n;
  const bar = Math.max(2, Math.min(18, slot - 2));
  // Every day's date where they fit side by side with a space between,
  // else every second, third, … day's.
  const every = Math.max(Math.ceil(n / 7), Math.ceil((widest + f) / slot));
  const below = box.top + CHART_PLOT + f * 1.35;
  days.forEach((day, i) => {
    const centre = box.left + slot * (i + 0.5);
    chartBar(svg, centre - bar / 2, bar, day, top, box);
    if (i % every === 0) {
      const half = textWidth(dates[i], frame) / 2;
      const x = Math.min(Math.max(centre, half), width - half);
      svgEl("text", { class: "tick", x: svgNum(x), y: svgNum(below), "text-anchor": "middle" }, svg).textContent = dates[i];
    }
    const hit = svgEl("rect", { class: "hit", x: svgNum(centre - slot / 2), y: box.top, width: svgNum(slot), height: CHART_PLOT }, svg);
    hit.addEventListener("pointerenter", () => showTip(day, (centre / width) * 100));
  });
  svg.onpointerleave = () => { $("chart-tip").hidden = true; };
}

function showTip(day, share) {
  const tip = $("chart-tip");
  tip.textContent = tr("{day}: {done} done, {open} still open", {
    day: fmt(day.date, { weekday: "long", day: "numeric", month: "long" }), done: day.done, open: day.open,
  });
  tip.style.left = `${share}%`;
  tip.style.transform = `translateX(-${share}%)`;
  tip.hidden = false;
}

function paintChartTable(days, timed) {
  const table = $("chart-table");
  const head = element("tr");
  const names = [tr("Day"), tr("Done"), tr("Still open"), tr("Finished that day")];
  if (timed) names.push(tr("Time tracked"));
  head.append(...names.map((t) => { const th = element("th", "", t); th.scope = "col"; return th; }));
  const rows = [...days].reverse().map((d) => {
    const row = element("tr");
    const th = element("th", "", fmt(d.date, { weekday: "short", day: "numeric", month: "short" }));
    th.scope = "row";
    row.append(th, element("td", "", String(d.done)), element("td", "", String(d.open)), element("td", "", String(d.finished)));
    if (timed) row.append(element("td", "", trackedWords(d.seconds)));
    return row;
  });
  const thead = element("thead");
  thead.append(head);
  const tbody = element("tbody");
  tbody.append(...rows);
  table.replaceChildren(thead, tbody);
}

// ---- Groves and visitors.

function paintGroves(days) {
  const box = $("groves");
  keepFocus(box, () => {
    box.replaceChildren(...[...days].reverse().filter((d) => d.done + d.open > 0).map((d) => {
      const button = element("button", "grove-day");
      button.type = "button";
      button.dataset.key = `grove ${d.date}`;
      const svg = document.createElementNS(SVG_NS, "svg");
      svg.setAttribute("aria-hidden", "true");
      drawGrove(svg, d.tasks.map((done, i) => [`${d.date} ${i}`, done]), d.date < today, 150, 72);
      const name = d.date === today ? tr("Today") : dayShort(d.date);
      button.setAttribute("aria-label", tr("{day}: {done} of {total} done", { day: name, done: d.done, total: d.done + d.open }));
      button.append(svg, element("span", "", name));
      button.addEventListener("click", () => openDay(d.date).catch(showError));
      return button;
    }));
  });
}

function paintVisitors(perfect) {
  const met = new Map();
  for (const day of perfect) {
    const kind = panda(day);
    met.set(kind, (met.get(kind) || 0) + 1);
  }
  $("panda-count").textContent = tr("{have} of {all}", { have: met.size, all: pandaKinds.length });
  $("pandas").replaceChildren(...pandaKinds.map((kind) => {
    const [name, draw] = kind;
    const times = met.get(kind) || 0;
    const row = element("li", times ? "visitor" : "visitor locked");
    const svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 60 64");
    svg.setAttribute("aria-hidden", "true");
    draw(svgEl("g", { class: "panda small" }, svg));
    const words = times > 1 ? tr("{name}, met {n} times", { name: tr(name), n: times }) : times === 1 ? tr(name) : tr("Not met yet");
    row.append(svg, element("span", "", words));
    return row;
  }));
}

// ---- Removed tasks.

function leafMark() {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "-12 -8 24 16");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "leaf-mark");
  svgEl("path", { class: "fallen", d: "M-10 0 C-5 -7 5 -6 10 0 C5 5 -5 6 -10 0 Z M-10 0 L9 0" }, svg);
  return svg;
}

function removedRow(task) {
  const row = element("li", "removed-row");
  if (!task.done) row.append(leafMark());
  row.append(element("span", "removed-text", task.text), element("span", "note", tr("from {day}", { day: dayShort(task.date) })));
  const back = element("button", "", tr("Put Back"));
  back.type = "button";
  back.dataset.key = `back ${task.id}`;
  back.setAttribute("aria-label", tr("Put back {task}", { task: task.text }));
  back.addEventListener("click", async () => {
    back.disabled = true;
    try {
      await invoke("restore_task", { id: task.id });
      later("play", "quest");
      await refresh();
    } catch (error) {
      back.disabled = false;
      showError(error);
    }
  });
  const forGood = element("button", "danger", tr("Delete for Good…"));
  forGood.type = "button";
  forGood.dataset.key = `purge ${task.id}`;
  forGood.setAttribute("aria-label", tr("Delete {task} for good", { task: task.text }));
  forGood.addEventListener("click", () => deleteForGood(tr("Delete “{task}” for good?", { task: task.text }), 1,
    () => invoke("purge_task", { id: task.id }), $("purge-note"), refresh).catch(showError));
  row.append(back, forGood);
  return row;
}

async function paintRemoved(seq, from) {
  const [fallen, done] = await Promise.all([invoke("fallen", { from, to: today }), invoke("removed_done")]);
  if (seq !== progressSeq) return;
  const leaves = Array.isArray(fallen) ? fallen : [];
  const finished = Array.isArray(done) ? done : [];
  progressShown.fallen = leaves.map((t) => t.id);
  $("fallen-count").textContent = leaves.length ? String(leaves.length) : "";
  const list = $("fallen");
  keepFocus(list, () => {
    list.replaceChildren(...(leaves.length ? leaves.map(removedRow) : [element("li", "empty", tr("No leaf has fallen in this time."))]));
  });
  $("fallen-empty").hidden = !leaves.length;
  $("removed-box").hidden = !finished.length;
  $("removed-count").textContent = finished.length ? String(finished.length) : "";
  const removed = $("removed");
  keepFocus(removed, () => removed.replaceChildren(...finished.map(removedRow)));
}

// Deletes exactly the leaves the list shows, never older ones.
function emptyFallen() {
  if (!progressShown || !progressShown.fallen || !progressShown.fallen.length) return Promise.resolve(false);
  const ids = [...progressShown.fallen];
  return deleteForGood(tr("Delete the fallen leaves of the last {n} days for good?", { n: progressShown.days }), ids.length,
    () => invoke("purge_tasks", { ids }), $("purge-note"), refresh);
}

async function paintHabits(seq) {
  const habits = await invoke("habits");
  if (seq !== progressSeq) return;
  const list = Array.isArray(habits) ? habits : [];
  $("habits").replaceChildren(...(list.length ? list.map((h) => {
    const row = element("li", "habit");
    row.append(element("b", "", h.time), " ", element("span", "", h.text), " ", element("span", "note", tr("{n} times", { n: h.count })));
    return row;
  }) : [element("li", "empty", tr("Finish the same task around the same time on three days and it shows up here."))]));
}

function installProgress() {
  $("nav-progress").addEventListener("click", () => openProgress().catch(showError));
  $("level").addEventListener("click", () => openProgress().catch(showError));
  $("progress-range").addEventListener("change", () => renderProgress().catch(showError));
  $("fallen-empty").addEventListener("click", () => emptyFallen().catch(showError));
}

installProgress();
