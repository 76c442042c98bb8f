// The calendar: a week as an hour grid, or a month as a page of 42 days.
// Planned tasks, and tasks that only have a reminder that day, stand as
// blocks in the grid; the others as chips. Dragging plans: a block moves to
// another time or day, its lower edge changes its length, a chip drops onto
// an hour, a day or the "Any time" row. Each day's head shows its plot of
// land, and a strip above counts the stars of the week or month.
//
// A drag is never drawn over: while one runs nothing redraws, and its end
// redraws from the core's answer.
//
// From the page's other scripts:
//   common.js: $, addDays, bare, colorOf, dayOf, element, fmt, fmtRange, invoke, isoDate,
//     keepFocus, labelWords, parseDate, showError, tailLabels, tint, tr, weekStart.
//   grove.js: SVG_NS, hash, stalkAt, svgEl, svgNum, witheredAt.
//   scene.js: drawPanda.
//   fx.js: play, shower.
//   game.js: onItems, toast.
//   main.js: flush, hm.
//   page.js: date, later, openDay, refresh, show, today.
//   dialog.js: openTask.
//   sidebar.js: drawMini.
"use strict";

const HOUR_PX = 46;
const SNAP = 15;
const DRAG_SLOP = 4;

let calMode = "week";
let calDate = "";
let calScrolled = false;
let calSeq = 0;
let calDays = [];            // the CalendarDay list last drawn
let anyLines = 0;            // the chip lines the week's Any time row was drawn with
let calDrag = null;          // the running gesture, see pressBlock
let calSwallow = false;      // the click that ends a drag opens nothing
let nowTimer = 0;
const season = { key: "", stars: 0 };

// ---- Minutes and dates.

function toMin(text) {
  const m = /^(\d{1,2}):(\d{2})/.exec(String(text));
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

function snapTo(minutes, step = SNAP) {
  return Math.round(minutes / step) * step;
}

function clampTo(v, low, high) {
  return Math.min(high, Math.max(low, v));
}

function weekFirst(day) {
  const weekday = parseDate(day).getDay();
  return addDays(day, -((weekday - (weekStart % 7) + 7) % 7));
}

function calRange() {
  if (calMode === "week") {
    const from = weekFirst(calDate);
    return [from, addDays(from, 6)];
  }
  const from = weekFirst(`${calDate.slice(0, 7)}-01`);
  return [from, addDays(from, 41)];
}

// The slot of a task on a date: its plan, or a soft one at its reminder
// when that falls on the date; null when it has neither.
function slotOf(task, day) {
  if (task.start !== null && task.start !== undefined) {
    return { start: task.start, minutes: task.minutes || 30, soft: false };
  }
  if (task.remind_at !== null && task.remind_at !== undefined && dayOf(task.remind_at) === day) {
    const at = new Date(task.remind_at * 1000);
    const start = at.getHours() * 60 + at.getMinutes();
    return { start, minutes: Math.min(30, 1440 - start), soft: true };
  }
  return null;
}

// Places overlapping blocks side by side: each gets `col` and `cols`.
// A block counts at least 20 minutes long, so short neighbours still read.
function layoutBlocks(blocks) {
  const sorted = [...blocks].sort((a, b) => a.start - b.start || b.minutes - a.minutes);
  let group = [];
  let groupEnd = -Infinity;
  const close = () => {
    const cols = Math.max(...group.map((b) => b.col)) + 1;
    for (const b of group) b.cols = cols;
    group = [];
    groupEnd = -Infinity;
  };
  for (const b of sorted) {
    if (group.length && b.start >= groupEnd) close();
    const used = new Set(group.filter((g) => g.start + Math.max(20, g.minutes) > b.start).map((g) => g.col));
    let col = 0;
    while (used.has(col)) col += 1;
    b.col = col;
    group.push(b);
    groupEnd = Math.max(groupEnd, b.start + Math.max(20, b.minutes));
  }
  if (group.length) close();
  return sorted;
}

function meetingName(task) {
  const link = (task.links || []).find((l) => l.meeting);
  return link ? link.name : "";
}

function fromTo(slot) {
  return tr("{from} to {to}", { from: hm(slot.start), to: hm(slot.start + slot.minutes) });
}

// A block's time line: the meeting's service stands before the time, so
// the block's first line is the task's own name.
function blockTime(task, slot) {
  const meeting = meetingName(task);
  return (meeting ? `${meeting}, ` : "") + fromTo(slot);
}

function longDay(day) {
  return fmt(day, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
}

// ---- Opening and moving.

async function openCal(mode) {
  if (mode === "week" || mode === "month") calMode = mode;
  await flush();
  calDate = date || today;
  calScrolled = false;
  show("calendar");
  // The content is shared by the views: the day may have been left
  // scrolled far down.
  $("view-calendar").parentElement.scrollTop = 0;
  later("drawMini");
  await renderCal();
}

function openCalendar(mode) {
  return openCal(mode);
}

function shiftCal(n) {
  if (calMode === "week") calDate = addDays(calDate, 7 * n);
  else calDate = addMonthsTo(`${calDate.slice(0, 7)}-01`, n);
  return renderCal();
}

function calendarStep(n) {
  return shiftCal(n);
}

function addMonthsTo(first, n) {
  const d = parseDate(first);
  d.setMonth(d.getMonth() + n, 1);
  return isoDate(d);
}

// ---- Drawing.

function labelFilterPasses(task) {
  const pass = window.filterPasses;
  return typeof pass === "function" ? pass(task) : true;
}

function filtering() {
  const active = window.filterActive;
  return typeof active === "function" ? !!active() : false;
}

async function renderCal() {
  if (calDrag) return;
  if (!calDate) calDate = date || today;
  const seq = ++calSeq;
  const [from, to] = calRange();
  // The strip's answer is asked at once; it is drawn after the grid.
  const seasonAsk = invoke("season", { month: calMode === "month", date: calDate })
    .then((view) => ({ view }), (error) => ({ error }));
  const answer = await invoke("calendar", { from, to });
  if (seq !== calSeq || calDrag) return;
  let days = everyDay(from, to, answer);
  if (filtering()) days = days.map((d) => ({ ...d, tasks: d.tasks.filter(labelFilterPasses), upcoming: [] }));
  calDays = days;
  $("cal-week").setAttribute("aria-pressed", String(calMode === "week"));
  $("cal-month").setAttribute("aria-pressed", String(calMode === "month"));
  $("cal-title").textContent = calMode === "week"
    ? fmtRange(from, to, { day: "numeric", month: "short", year: "numeric" })
    : fmt(calDate, { month: "long", year: "numeric" });
  const body = $("cal-body");
  keepFocus(body, () => {
    if (calMode === "week") drawWeek(body, days);
    else drawMonth(body, days);
  });
  await paintSeason(seq, seasonAsk);
}

// The store leaves out days that hold nothing; the grid has them all.
function everyDay(from, to, answer) {
  const byDate = new Map((Array.isArray(answer) ? answer : []).map((d) => [d.date, d]));
  const days = [];
  for (let d = from; d <= to; d = addDays(d, 1)) {
    const got = byDate.get(d);
    days.push({ date: d, tasks: (got && got.tasks) || [], upcoming: (got && got.upcoming) || [], fallen: (got && got.fallen) || 0 });
  }
  return days;
}

function dayHead(day) {
  const tasks = day.tasks || [];
  const done = tasks.filter((t) => t.done).length;
  const head = element("button", day.date === today ? "cal-headday today" : "cal-headday");
  head.type = "button";
  head.dataset.key = `head ${day.date}`;
  const weekday = fmt(day.date, { weekday: "short" });
  const number = String(Number(day.date.slice(8)));
  // Named first by the words it shows ("Mon 14"), then in full.
  head.setAttribute("aria-label", `${weekday} ${number}, ${tr("{day}, {done} of {total} done", { day: longDay(day.date), done, total: tasks.length })}`);
  const words = element("span", "cal-headwords");
  words.append(element("span", "cal-weekday", weekday), " ", element("b", "", number));
  head.append(plot(day, 100, 62), words);
  head.addEventListener("click", () => openDay(day.date).catch(showError));
  return head;
}

function drawWeek(body, days) {
  moreFit.disconnect();
  const scroller = body.querySelector(".cal-scroll");
  const kept = scroller ? scroller.scrollTop : 0;
  const week = element("div", "cal-week");
  const heads = element("div", "cal-row cal-heads");
  heads.append(element("span", "cal-corner"), ...days.map(dayHead));
  const any = element("div", "cal-row cal-anytime");
  anyLines = anyTimeLines();
  any.append(element("span", "cal-rowname", tr("Any time")), ...days.map((day) => anyCell(day, anyLines)));
  const scroll = element("div", "cal-scroll");
  const grid = element("div", "cal-grid");
  const hours = element("div", "cal-hours");
  hours.setAttribute("aria-hidden", "true");
  for (let h = 1; h < 24; h++) {
    const label = element("span", "cal-hour", hm(h * 60));
    label.style.top = `${h * HOUR_PX}px`;
    hours.append(label);
  }
  grid.append(hours, ...days.map(dayColumn));
  scroll.append(grid);
  week.append(heads, any, scroll);
  body.replaceChildren(week);
  if (calScrolled) {
    scroll.scrollTop = kept;
  } else {
    calScrolled = true;
    const starts = days.flatMap((d) => d.tasks.map((t) => slotOf(t, d.date)).filter(Boolean).map((s) => s.start));
    scroll.scrollTop = Math.max(0, (Math.min(8 * 60, ...starts) / 60) * HOUR_PX - 12);
  }
  placeNowLine();
}

// The week fills the calendar's area and its hour grid takes what the
// Any time row leaves; that row gets at most a quarter of the room below
// the day heads, in chip lines, so untimed tasks never push the hours out
// of the window.
const ANY_LINE_PX = 22;
const HEADS_PX = 82;

function anyTimeLines() {
  const room = calArea() - 24 - HEADS_PX;
  return Math.max(1, Math.floor((room / 4 - 2) / ANY_LINE_PX));
}

// Redraws the week from what it last showed when the room for the Any
// time row changed (the season strip filled in, the window was resized).
function refitWeek() {
  if (calMode !== "week" || calDrag || !calDays.length) return;
  const body = $("cal-body");
  if (!body.querySelector(".cal-week") || anyTimeLines() === anyLines) return;
  keepFocus(body, () => drawWeek(body, calDays));
}

// Like a month cell, a day's Any time cell shows what fits and a "{n} more"
// that opens the day.
function anyCell(day, lines) {
  const cell = element("div", "cal-any");
  cell.dataset.date = day.date;
  const items = [];
  for (const task of day.tasks) if (!slotOf(task, day.date)) items.push(() => taskChip(task, day.date, null));
  for (const r of day.upcoming || []) if (r.start === null || r.start === undefined) items.push(() => routineChip(r));
  if (items.length <= lines) {
    cell.append(...items.map((make) => make()));
    return cell;
  }
  const shown = lines - 1;
  cell.append(...items.slice(0, shown).map((make) => make()), moreButton(day, items.length - shown));
  moreFit.observe(cell);
  return cell;
}

// A "{n} more" that its cell has no room for shows only "+{n}": the count
// stays in sight, and the button's name still says it in words.
const moreFit = new ResizeObserver((entries) => {
  for (const entry of entries) for (const more of entry.target.querySelectorAll(".cal-more")) fitMore(more);
});

function fitMore(more) {
  more.textContent = more.dataset.words;
  if (more.scrollWidth > more.clientWidth + 1) more.textContent = `+${more.dataset.n}`;
}

function moreButton(day, n) {
  const words = tr("{n} more", { n });
  const more = element("button", "cal-more", words);
  more.dataset.words = words;
  more.dataset.n = String(n);
  more.type = "button";
  more.dataset.key = `more ${day.date}`;
  more.setAttribute("aria-label", tr("{n} more on {day}", { n, day: longDay(day.date) }));
  more.addEventListener("click", () => openDay(day.date).catch(showError));
  return more;
}

function dayColumn(day) {
  const col = element("div", day.date === today ? "cal-col today" : "cal-col");
  col.dataset.date = day.date;
  const blocks = [];
  for (const task of day.tasks) {
    const slot = slotOf(task, day.date);
    if (slot) blocks.push({ ...slot, task });
  }
  for (const r of day.upcoming || []) {
    if (r.start !== null && r.start !== undefined) blocks.push({ start: r.start, minutes: r.minutes || 30, routine: r });
  }
  for (const b of layoutBlocks(blocks)) col.append(b.routine ? routineBlock(b) : taskBlock(b, day.date));
  col.addEventListener("click", (event) => {
    if (event.target !== col || calSwallow) return;
    const y = event.clientY - col.getBoundingClientRect().top;
    openSlot(day.date, Math.min(1410, Math.floor(((y / HOUR_PX) * 60) / 30) * 30));
  });
  return col;
}

function placeBlock(node, b) {
  node.style.top = `${(b.start / 60) * HOUR_PX}px`;
  node.style.height = `${Math.max(20, (b.minutes / 60) * HOUR_PX - 2)}px`;
  node.style.left = `${(b.col / b.cols) * 100}%`;
  node.style.width = `calc(${100 / b.cols}% - 2px)`;
  if (b.minutes < 45) node.classList.add("one-line");
}

function blockName(task, day, slot) {
  const names = tailLabels(task.text, task.labels || []);
  let words = bare(task.text, task.labels || []) + labelWords(names) + `, ${longDay(day)}`;
  if (slot) words += `, ${fromTo(slot)}`;
  if (task.done) words += `, ${tr("done")}`;
  return words;
}

function taskBlock(b, day) {
  const task = b.task;
  const node = element("button", "cal-block");
  node.type = "button";
  node.dataset.key = `block ${day} ${task.index} ${task.text}`;
  if (task.done) node.classList.add("done");
  if (b.soft) node.classList.add("soft");
  placeBlock(node, b);
  const first = (task.labels || [])[0];
  if (first) tint(node, colorOf(first));
  const time = element("span", "cal-time", blockTime(task, b));
  node.append(element("span", "cal-text", bare(task.text, task.labels || [])), time);
  node.setAttribute("aria-label", blockName(task, day, b));
  const grip = element("span", "grip");
  grip.setAttribute("aria-hidden", "true");
  node.append(grip);
  node.addEventListener("pointerdown", (event) => pressBlock(event, {
    kind: event.target === grip ? "length" : "move", node, time, task, day, start: b.start, minutes: b.minutes,
  }));
  node.addEventListener("click", () => openFromCalendar(task, day));
  return node;
}

function routineBlock(b) {
  const node = element("div", "cal-block routine");
  node.title = tr("This routine will join on the day");
  placeBlock(node, b);
  node.append(element("span", "cal-text", b.routine.text), element("span", "cal-time", hm(b.start)));
  return node;
}

function taskChip(task, day, slot) {
  const chip = element("button", "cal-chip");
  chip.type = "button";
  chip.dataset.key = `chip ${day} ${task.index} ${task.text}`;
  if (task.done) chip.classList.add("done");
  if (slot) chip.append(element("b", "", hm(slot.start)), " ");
  chip.append(bare(task.text, task.labels || []));
  const first = (task.labels || [])[0];
  if (first) tint(chip, colorOf(first));
  // Named first by the words it shows: its time, then its task.
  chip.setAttribute("aria-label", (slot ? `${hm(slot.start)} ` : "") + blockName(task, day, slot));
  chip.addEventListener("pointerdown", (event) => pressBlock(event, {
    kind: "chip", node: chip, task, day, start: task.start, minutes: task.minutes,
  }));
  chip.addEventListener("click", () => openFromCalendar(task, day));
  return chip;
}

function routineChip(r) {
  const chip = element("span", "cal-chip routine");
  chip.title = tr("Routine");
  if (r.start !== null && r.start !== undefined) chip.append(element("b", "", hm(r.start)), " ");
  chip.append(r.text);
  return chip;
}

function openFromCalendar(task, day) {
  if (calSwallow) return;
  later("openTask", task, day, false);
}

function placeNowLine() {
  clearInterval(nowTimer);
  const move = () => {
    const col = $("cal-body").querySelector(".cal-col.today");
    if (!col) return;
    let line = col.querySelector(".now-line");
    if (!line) {
      line = element("span", "now-line");
      line.setAttribute("aria-hidden", "true");
      col.append(line);
    }
    const now = new Date();
    line.style.top = `${((now.getHours() * 60 + now.getMinutes()) / 60) * HOUR_PX}px`;
  };
  move();
  nowTimer = setInterval(move, 60000);
}

// ---- The month.

// How many chip lines a month cell holds in the room the calendar has.
function cellLines(area) {
  return Math.max(1, Math.floor(((area - 24) / 6 - 22 - 34) / 20));
}

function calArea() {
  const body = $("cal-body");
  const scroller = $("view-calendar").parentElement;
  return scroller.clientHeight - (body.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
}

function monthItems(day) {
  const items = day.tasks.map((task) => ({ task, slot: slotOf(task, day.date) }))
    .map((x) => ({ ...x, at: x.slot ? x.slot.start : null, done: x.task.done }));
  for (const r of day.upcoming || []) items.push({ routine: r, at: r.start === undefined ? null : r.start, done: false });
  return items.sort((a, b) => {
    if (a.at === null && b.at !== null) return 1;
    if (b.at === null && a.at !== null) return -1;
    return (a.at || 0) - (b.at || 0) || Number(a.done) - Number(b.done);
  });
}

function drawMonth(body, days) {
  moreFit.disconnect();
  const lines = cellLines(calArea());
  const month = element("div", "cal-month");
  const names = element("div", "cal-names");
  names.setAttribute("aria-hidden", "true");
  for (const day of days.slice(0, 7)) names.append(element("span", "", fmt(day.date, { weekday: "short" })));
  const grid = element("div", "cal-cells");
  grid.append(...days.map((day) => monthCell(day, lines)));
  // Each cell's own height, not a custom property of the month's style
  // (see setDepth).
  const height = `${Math.max(60, (calArea() - 24) / 6)}px`;
  for (const cell of grid.children) cell.style.height = height;
  month.append(names, grid);
  body.replaceChildren(month);
}

function monthCell(day, lines) {
  const cell = element("div", "cal-cell");
  cell.dataset.date = day.date;
  if (day.date === today) cell.classList.add("today");
  if (day.date.slice(0, 7) !== calDate.slice(0, 7)) cell.classList.add("other");
  const head = element("div", "cal-cellhead");
  const open = element("button", "cal-daynum", String(Number(day.date.slice(8))));
  open.type = "button";
  open.dataset.key = `day ${day.date}`;
  open.setAttribute("aria-label", tr("{day}, {n} tasks", { day: longDay(day.date), n: day.tasks.length }));
  open.addEventListener("click", () => openDay(day.date).catch(showError));
  head.append(open);
  const items = monthItems(day);
  const shown = items.length > lines ? items.slice(0, lines) : items;
  if (items.length > lines) {
    head.append(moreButton(day, items.length - lines));
    moreFit.observe(head);
  }
  const chipsBox = element("div", "cal-cellchips");
  chipsBox.append(...shown.map((x) => (x.routine ? routineChip(x.routine) : taskChip(x.task, day.date, x.slot))));
  cell.append(plot(day, 120, 44), head, chipsBox);
  cell.addEventListener("click", (event) => {
    if (calSwallow || (event.target !== cell && event.target !== chipsBox)) return;
    openSlot(day.date, null);
  });
  return cell;
}

// ---- The plot of a day.

// A sprout growing up from (x, y): a stem and two leaves.
function sproutPath(x, y) {
  const [at, ground, fork, tip] = [x, y, y - 11, y - 13].map(svgNum);
  return `M${at} ${ground} V${tip} M${at} ${fork} q-11 -2 -12 -11 q11 0 12 11 M${at} ${tip} q2 -10 13 -11 q0 10 -13 11`;
}

const FALLEN_LEAF = "M-5 0 C-2 -4 3 -3 5 0 C3 3 -2 3 -5 0 Z";

// Drawn plots by everything they show: a month draws 42 of them again on
// every change, mostly as they were, and copying a drawn one is far
// cheaper than drawing it.
const plotCache = new Map();
const PLOTS_KEPT = 400;

function plot(day, w, h) {
  const tasks = day.tasks || [];
  const cleared = tasks.length >= 3 && tasks.every((t) => t.done);
  const key = JSON.stringify([w, h, day.date, day.date < today, tasks.map((t) => [t.text, !!t.done]),
    (day.upcoming || []).length, day.fallen || 0, cleared ? later("onItems") || [] : null]);
  let drawn = plotCache.get(key);
  if (!drawn) {
    if (plotCache.size >= PLOTS_KEPT) plotCache.clear();
    drawn = drawPlot(day, w, h);
    plotCache.set(key, drawn);
  }
  return drawn.cloneNode(true);
}

function drawPlot(day, w, h) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "plot");
  svg.setAttribute("viewBox", `0 0 ${w} ${h}`);
  svg.setAttribute("preserveAspectRatio", "xMidYMax slice");
  svg.setAttribute("aria-hidden", "true");
  svgEl("path", { class: "soil", d: `M${-w} ${h - 5} Q${svgNum(0.2 * w)} ${h - 10} ${w / 2} ${h - 6} T${2 * w} ${h - 6} V${h + 4} H${-w} Z` }, svg);
  const tasks = day.tasks || [];
  const cleared = tasks.length >= 3 && tasks.every((t) => t.done);
  const room = cleared ? w - 40 : w - 6;
  const items = tasks.map((t) => [t.text, t.done ? "grown" : day.date < today ? "dry" : "sprout"]);
  (day.upcoming || []).forEach((_, i) => items.push([`r${i}`, "sprout"]));
  const shown = items.slice(0, 12);
  const slot = Math.min(20, room / Math.max(shown.length, 1));
  const size = Number(Math.min(1, (h - 8) / 100, slot / 15).toFixed(2));
  // The pieces are the shapes of one row, in one scale, each at its place
  // in the row's coordinates: a group or a transform of each piece's own
  // would make the browser keep each apart, and a month shows some five
  // hundred pieces.
  const row = svgEl("g", { class: "stalk", transform: `scale(${size})` }, svg);
  const y = (h - 6) / size;
  shown.forEach(([text, kind], i) => {
    const n = hash(text);
    const x = Number((6 + slot * (i + 0.5)).toFixed(1)) / size;
    if (kind === "grown") stalkAt(row, n >>> 3, x, y, `g${(n >>> 17) % 4}`);
    else if (kind === "dry") witheredAt(row, n >>> 3, x, y);
    else svgEl("path", { class: "sprout", d: sproutPath(x, y) }, row);
  });
  for (let i = 0; i < Math.min(day.fallen || 0, 5); i++) {
    const turn = (hash(`${day.date}${i}`) % 60) - 30;
    svgEl("path", { class: "fallen", d: FALLEN_LEAF, transform: `translate(${w - 12 - 12 * i} ${h - 4}) rotate(${turn})` }, svg);
  }
  if (cleared) {
    const g = svgEl("g", { transform: `translate(${w - 42} ${h - 44}) scale(0.36)` }, svg);
    drawPanda(g, "cheer", later("onItems") || []);
  }
  return svg;
}

// ---- The season strip.

const STAR = "M12 1.8 L15.2 8.6 L22.6 9.5 L17.1 14.6 L18.6 21.9 L12 18.2 L5.4 21.9 L6.9 14.6 L1.4 9.5 L8.8 8.6 Z";

function seasonLine(s, week) {
  const goals = s.goals || [];
  if (s.stars >= 3) return tr("{n} days planned, {done} tasks finished.", { n: s.planned, done: s.done });
  const goal = goals[s.stars];
  if (goal !== undefined && s.done < goal) {
    let line = tr("{n} more tasks for the next star, worth {leaves} leaves.", { n: goal - s.done, leaves: s.per_star });
    if (s.stars === 2) line += ` ${tr("It also takes {n} planned days; you have {have}.", { n: s.planned_goal, have: s.planned })}`;
    return line;
  }
  const missing = Math.max(0, s.planned_goal - s.planned);
  return week
    ? tr("Plan {n} more days this week for the last star, worth {leaves} leaves.", { n: missing, leaves: s.per_star })
    : tr("Plan {n} more days this month for the last star, worth {leaves} leaves.", { n: missing, leaves: s.per_star });
}

async function paintSeason(seq, asked) {
  const week = calMode === "week";
  const { view: s, error } = await asked;
  if (seq !== calSeq) return;
  if (error) {
    showError(error);
    return;
  }
  const stars = $("season-stars");
  stars.replaceChildren();
  stars.setAttribute("aria-label", tr("{n} of 3 stars", { n: s.stars }));
  for (let i = 0; i < 3; i++) {
    const svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("class", i < s.stars ? "star-on" : "star-off");
    svgEl("path", { d: STAR }, svg);
    stars.append(svg);
  }
  $("season-title").textContent = s.stars >= 3
    ? tr(week ? "A perfect week. +{n} leaves" : "A perfect month. +{n} leaves", { n: s.earned })
    : tr(week ? "{n} stalks grown this week" : "{n} stalks grown this month", { n: s.done });
  const goal = (s.goals || [])[2] || 0;
  $("season-fill").style.width = `${goal ? Math.min(100, (s.done / goal) * 100) : 0}%`;
  $("season-line").textContent = seasonLine(s, week);
  refitWeek();
  const key = `${calMode} ${s.from}`;
  if (key === season.key && s.stars > season.stars) {
    toast(tr(week ? "Star {star} for this week! +{n} leaves" : "Star {star} for this month! +{n} leaves", { star: s.stars, n: s.per_star }), true);
    later("play", "level");
    later("shower", 26);
  }
  season.key = key;
  season.stars = s.stars;
}

// ---- Dragging.

function pressBlock(event, info) {
  if (event.button !== 0 || calDrag) return;
  calDrag = { ...info, x0: event.clientX, y0: event.clientY, moved: false, grab: 0, target: null, to: info.day, at: info.start, len: info.minutes };
  if (info.kind === "move") {
    const top = info.node.getBoundingClientRect().top;
    calDrag.grab = ((event.clientY - top) / HOUR_PX) * 60;
  }
  info.node.setPointerCapture(event.pointerId);
}

function dropTargetAt(x, y) {
  for (const e of document.elementsFromPoint(x, y)) {
    if (calDrag && calDrag.node.contains(e)) continue;
    const hit = e.closest(".cal-col, .cal-any, .cal-cell");
    if (hit) return hit;
  }
  return null;
}

function markTarget(target) {
  for (const e of $("cal-body").querySelectorAll(".drop")) e.classList.remove("drop");
  if (target) target.classList.add("drop");
}

function minutesIn(col, y) {
  return ((y - col.getBoundingClientRect().top) / HOUR_PX) * 60;
}

function dragMove(event) {
  const d = calDrag;
  if (!d) return;
  if (!d.moved) {
    if (Math.hypot(event.clientX - d.x0, event.clientY - d.y0) < DRAG_SLOP) return;
    d.moved = true;
    d.node.classList.add("dragged");
  }
  const target = dropTargetAt(event.clientX, event.clientY);
  d.target = target;
  if (d.kind === "length") {
    const top = d.node.getBoundingClientRect().top;
    d.len = clampTo(snapTo(((event.clientY - top) / HOUR_PX) * 60), 15, 1440 - d.start);
    d.node.style.height = `${Math.max(20, (d.len / 60) * HOUR_PX - 2)}px`;
    d.time.textContent = blockTime(d.task, { start: d.start, minutes: d.len });
    return;
  }
  if (d.kind === "move") {
    markTarget(target && target.matches(".cal-any") ? target : null);
    if (target && target.matches(".cal-col")) {
      d.at = clampTo(snapTo(minutesIn(target, event.clientY) - d.grab), 0, 1440 - d.len);
      d.to = target.dataset.date;
      if (d.node.parentElement !== target) target.append(d.node);
      d.node.style.top = `${(d.at / 60) * HOUR_PX}px`;
      d.node.style.left = "0";
      d.node.style.width = "calc(100% - 2px)";
      d.time.textContent = blockTime(d.task, { start: d.at, minutes: d.len });
    }
    return;
  }
  markTarget(target);
  d.node.style.transform = `translate(${event.clientX - d.x0}px, ${event.clientY - d.y0}px)`;
}

// What a drop plans: {to, start, minutes}, or null for nothing.
function dropPlan(d, event) {
  const target = d.target;
  if (d.kind === "length") return { to: d.day, start: d.start, minutes: d.len };
  if (d.kind === "move") {
    if (target && target.matches(".cal-any")) return { to: target.dataset.date, start: null, minutes: null };
    return { to: d.to, start: d.at, minutes: d.len };
  }
  if (!target) return null;
  if (target.matches(".cal-col")) {
    const start = clampTo(snapTo(minutesIn(target, event.clientY)), 0, 1410);
    return { to: target.dataset.date, start, minutes: d.task.minutes || 30 };
  }
  if (target.matches(".cal-cell")) {
    const start = d.task.start === undefined ? null : d.task.start;
    return { to: target.dataset.date, start, minutes: start === null ? null : d.task.minutes };
  }
  return { to: target.dataset.date, start: null, minutes: null };
}

async function dragEnd(event) {
  const d = calDrag;
  if (!d) return;
  calDrag = null;
  if (!d.moved) return;
  calSwallow = true;
  setTimeout(() => { calSwallow = false; }, 0);
  const plan = dropPlan(d, event);
  if (!plan) {
    await renderCal();
    return;
  }
  try {
    await invoke("schedule", { from: d.day, index: d.task.index, text: d.task.text, ...plan });
  } catch (error) {
    showError(error);
  }
  await renderCal();
  later("drawMini");
}

// The click that may follow a cancelled drag's release opens nothing
// either, whatever the redrawing put under the pointer.
function cancelDrag() {
  if (!calDrag) return;
  calDrag = null;
  calSwallow = true;
  const clear = () => setTimeout(() => { calSwallow = false; }, 0);
  document.addEventListener("pointerup", clear, { once: true, capture: true });
  setTimeout(clear, 1000);
  renderCal().catch(showError);
}

// ---- Adding at a time.

let slotDay = "";

function openSlot(day, start) {
  slotDay = day;
  $("slot-h").textContent = longDay(day);
  $("slot-text").value = "";
  $("slot-start").value = start === null ? "" : hm(start);
  $("slot-minutes").value = "30";
  $("slot-note").textContent = "";
  $("slot").showModal();
  $("slot-text").focus();
}

async function addAtSlot(event) {
  event.preventDefault();
  const text = $("slot-text").value;
  const start = toMin($("slot-start").value);
  const minutes = Number($("slot-minutes").value) || 30;
  try {
    if (start !== null) await invoke("add_at", { date: slotDay, text, start, minutes });
    else await invoke("add", { date: slotDay, text });
  } catch (error) {
    $("slot-note").textContent = error && error.message ? error.message : String(error);
    return;
  }
  $("slot").close();
  await refresh().catch(showError);
}

// ---- Wiring.

function installCalendar() {
  $("nav-calendar").addEventListener("click", () => openCal().catch(showError));
  $("cal-prev").addEventListener("click", () => shiftCal(-1).catch(showError));
  $("cal-next").addEventListener("click", () => shiftCal(1).catch(showError));
  $("cal-today").addEventListener("click", () => {
    calDate = today;
    renderCal().catch(showError);
  });
  $("cal-week").addEventListener("click", () => { calMode = "week"; renderCal().catch(showError); });
  $("cal-month").addEventListener("click", () => { calMode = "month"; renderCal().catch(showError); });
  window.addEventListener("resize", refitWeek);
  document.addEventListener("pointermove", dragMove);
  document.addEventListener("pointerup", (event) => dragEnd(event).catch(showError));
  document.addEventListener("pointercancel", cancelDrag);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && calDrag) {
      event.preventDefault();
      cancelDrag();
    }
  });
  $("slot-form").addEventListener("submit", addAtSlot);
  $("slot-cancel").addEventListener("click", () => $("slot").close());
}

installCalendar();
