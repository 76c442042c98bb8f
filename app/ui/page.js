// The main window's page machinery, which every view of the window relies
// on: which day and view show, loading a day, refreshing after changes from
// elsewhere, removal with undo, the menu's commands, the window's wiring
// and its start-up.
//
// From the page's other scripts:
//   common.js: $, addDays, invoke, labelList, listen, openPop, removing, setRemoving, showError,
//     tr, trNodes, trackingOn, weekStart, whenLoaded.
//   scene.js: fitScene.
//   fx.js: play, sadLeaf, soundOn, sulk.
//   game.js: editsText, noteTyping, refreshGame, removalSent, undoKey, undoLast, undoToast.
//   home.js: openFocus.
//   calendar.js: calendarStep, openCalendar.
//   routines.js: openRoutines.
//   progress.js: openProgress.
//   labels.js: clearFilter, followLabels, labelsChanged, paintFilterBar.
//   guide.js: guideCheck.
//   main.js: adopt, buffer, dirty, drawScene, editor, editorInput, editorKeys, fitEditor, flush,
//     followKeyboard, pet, placeBubble, placeBubbleSoon, previewKey, renderHeader, renderPreview,
//     rowKeys, saves, sendDraft, settleDraft, shownKey, taskOf, tick, watchListStops,
//     watchToolsFit.
//   add.js: installAddForm, resetPlan.
//   dialog.js: checkTaskGone, openTask.
//   sidebar.js: paintSync, renderCalendar.
//   lists.js: openUnfinished, redrawList.
//   review.js: reviewCheck.
//   evening.js: openEvening.
"use strict";

// ---- Page state.

let today = "";
let date = "";
let current = null;
let month = "";
let view = "day";
let editing = false;
let openSeq = 0;
let fallenToday = 0;
let soundSwitch = true;
let refreshTimer = 0;

const VIEWS = ["day", "calendar", "routines", "unfinished", "progress", "search"];

// Calls a function of a screen that may not be on the page yet.
function later(name, ...args) {
  return typeof window[name] === "function" ? window[name](...args) : undefined;
}

// The script of each view that draws it again after a refresh.
const VIEW_DRAWS = {
  calendar: "renderCal", routines: "renderRoutines", progress: "renderProgress",
  unfinished: "renderUnfinished", search: "renderSearch",
};

function redrawView(name) {
  if (!Object.prototype.hasOwnProperty.call(VIEW_DRAWS, name)) return undefined;
  return Promise.resolve(later(VIEW_DRAWS[name])).catch(showError);
}

function sound(name) {
  later("play", name);
}

function hideError() {
  const banner = $("error");
  if (banner) banner.hidden = true;
}

// ---- Loading a day.

function fallenCount(answer) {
  if (typeof answer === "number") return answer;
  if (Array.isArray(answer)) return answer.reduce((n, e) => n + (typeof e === "number" ? e : (e && (e.count || e.fallen)) || 0), 0);
  return answer && typeof answer.fallen === "number" ? answer.fallen : 0;
}

async function readDay(day) {
  const [answer, fallen] = await Promise.all([invoke("day", { date: day }), invoke("fallen", { from: day, to: day })]);
  return [answer, fallenCount(fallen)];
}

// `asked` is a reading of the day already under way ({read, saves}, the
// saves counted when it was asked), taken as the first reading.
async function openDay(day, asked = null) {
  const seq = ++openSeq;
  let answer;
  let fallen;
  for (;;) {
    await flush();
    const before = asked ? asked.saves : saves;
    [answer, fallen] = await (asked ? asked.read : readDay(day));
    asked = null;
    if (seq !== openSeq) return;
    if (!dirty() && saves === before) break;
  }
  const changed = day !== date;
  const fromOther = view !== "day";
  date = day;
  fallenToday = fallen;
  current = answer;
  $("search").value = "";
  if (changed || fromOther) {
    $("view-day").parentElement.scrollTop = 0;
    $("preview").scrollTop = 0;
  }
  if (view !== "day") show("day");
  else markViews();
  if (changed) month = day.slice(0, 7);
  if (editing) {
    buffer = { date: day, rev: answer.rev, sent: answer.body };
    editor().value = answer.body;
    fitEditor();
  } else {
    buffer = null;
    renderPreview();
  }
  if (changed || !$("add-date").value) resetPlan();
  renderHeader();
  later("renderCalendar");
  // Another day starts at its top: nothing of the page is measured for it.
  if (changed || fromOther) keepShown(true);
  await showUpcoming(seq);
}

// ---- What the window showed, for the page loaded again.
//
// When the page's web process ends, the app loads the page again in the
// same window: the day that was open comes back, with the row that was at
// the top of the window where it stood, instead of today's top. Kept for
// the window's session only, as the task being typed is: a new start opens
// today. A window that showed today shows today again, whichever day that
// is by then.
const SHOWN_KEY = "shownDay";
let keepTimer = 0;

function dayScroller() {
  return $("view-day").parentElement;
}

// The day's blocks and list rows in reading order: where the reader is is
// told by one of them, as the rows' heights are only estimated until they
// are drawn.
function readingMarks() {
  return [...$("preview").children].flatMap((c) => (c.tagName === "UL" || c.tagName === "OL" ? [...c.children] : [c]));
}

// The first mark whose bottom is below the top of the window, found by
// halving: a long day has thousands.
function markAtTop(marks, top) {
  let lo = 0;
  let hi = marks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (marks[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
    else hi = mid;
  }
  return lo < marks.length ? lo : -1;
}

function keepShown(atTop = false) {
  try {
    if (!date || view !== "day") return;
    const kept = { date: date === today ? "" : date, at: -1, off: 0 };
    const scroller = dayScroller();
    if (!atTop && scroller.scrollTop > 0) {
      const top = scroller.getBoundingClientRect().top;
      const marks = readingMarks();
      kept.at = markAtTop(marks, top);
      if (kept.at >= 0) kept.off = marks[kept.at].getBoundingClientRect().top - top;
    }
    sessionStorage.setItem(SHOWN_KEY, JSON.stringify(kept));
  } catch (e) { /* storage is optional */ }
}

// Scrolling is told once it rests, not at every frame of it.
function keepShownSoon() {
  clearTimeout(keepTimer);
  keepTimer = setTimeout(keepShown, 150);
}

function shownBefore() {
  try {
    const kept = JSON.parse(sessionStorage.getItem(SHOWN_KEY) || "null");
    if (!kept || typeof kept !== "object") return null;
    const day = typeof kept.date === "string" && /^\d{4}-\d{2}-\d{2}$/.test(kept.date) ? kept.date : "";
    const at = Number.isInteger(kept.at) ? kept.at : -1;
    const off = Number.isFinite(kept.off) ? kept.off : 0;
    return { date: day, at, off };
  } catch (e) {
    return null;
  }
}

// Answers whether the day was scrolled. Rows that come into sight are
// drawn in the frame after and take their own heights instead of the
// estimate, rows past the first ones get their tools a frame or more
// later, and the scene, a banner or a redrawn list can still change size
// once the page has its answers: the mark is put back in each frame until
// it has stood for a few frames in a row, and again whenever something in
// the window changes size for half a minute after, unless the user takes
// over first. A list drawn again has new rows: the mark is found again by
// its place among them.
function scrollBack(shown) {
  let mark = shown.at >= 0 ? readingMarks()[shown.at] : null;
  if (!mark) return false;
  const scroller = dayScroller();
  const put = () => {
    if (!mark.isConnected) mark = readingMarks()[shown.at] || mark;
    if (!mark.isConnected) return false;
    const by = mark.getBoundingClientRect().top - scroller.getBoundingClientRect().top - shown.off;
    if (Math.abs(by) >= 1) scroller.scrollTop += by;
    return Math.abs(by) >= 1;
  };
  put();
  let frames = 60;
  let stood = 0;
  let over = false;
  // Another day opened draws its rows into these same elements: the
  // reading place is this day's only.
  const day = date;
  const going = () => !over && view === "day" && date === day;
  const resized = new ResizeObserver(() => { if (going()) put(); });
  for (const part of [scroller, ...scroller.children]) resized.observe(part);
  const events = ["wheel", "keydown", "pointerdown", "touchstart"];
  let watching = 0;
  let takeOver = null;
  const end = (user) => {
    if (over) return;
    over = true;
    resized.disconnect();
    clearTimeout(watching);
    for (const e of events) window.removeEventListener(e, takeOver, { capture: true });
    if (user || (view === "day" && date === day)) keepShown();
  };
  takeOver = () => end(true);
  for (const e of events) window.addEventListener(e, takeOver, { once: true, capture: true, passive: true });
  watching = setTimeout(() => end(false), 30000);
  const settle = () => {
    if (!going()) return;
    stood = put() ? 0 : stood + 1;
    if (stood < 8 && --frames > 0) requestAnimationFrame(settle);
    else keepShown();
  };
  requestAnimationFrame(settle);
  return true;
}

async function showUpcoming(seq) {
  const note = $("upcoming");
  let names = [];
  if (today && date > today) {
    const list = await invoke("upcoming", { date }).catch(() => []);
    if (seq !== openSeq) return;
    names = (Array.isArray(list) ? list : []).map((r) => (typeof r === "string" ? r : r.text)).filter(Boolean);
  }
  note.textContent = names.length ? tr("Routines that will join on this day: {names}.", { names: names.join(", ") }) : "";
  note.hidden = !names.length;
}

// ---- Removing a task, with undo.

async function removeTask(task, day) {
  const boxes = [...$("preview").querySelectorAll("input.task")];
  const at = boxes.findIndex((b) => Number(b.dataset.index) === task.index && b.dataset.text === task.text);
  // Ctrl+Z pressed, or a field typed in, before the answer is back is
  // meant for this removal: the game's undo waits until its undo is offered.
  let offered = () => {};
  later("removalSent", new Promise((resolve) => { offered = resolve; }));
  try {
    const id = await invoke("remove_task", { date: day, index: task.index, text: task.text });
    const row = at >= 0 ? boxes[at] : null;
    if (!task.done) {
      sound("sad");
      later("sadLeaf", row ? row.getBoundingClientRect() : null);
    }
    const words = trNodes(task.done ? "Removed “{task}”" : "A leaf fell: “{task}”", { task: task.text }, ["task"]);
    later("undoToast", words, async () => {
      await invoke("restore_task", { id });
      sound("quest");
      await refresh();
    });
  } finally {
    offered();
  }
  await refresh();
  if (!task.done && view === "day") later("sulk");
  return () => keyboardToRow(at);
}

// A task that left the day shown (removed, moved to another day) took the
// row the keyboard was on: it goes on to the task that took its place (the
// one before it at the end of the list), the add field once none is left;
// unless it went on to a text field outside the list while the change was
// on its way, where it stays, with what is typed there.
function keyboardToRow(at) {
  if (view !== "day") return;
  const active = document.activeElement;
  const typing = active instanceof HTMLTextAreaElement || (active instanceof Element && active.isContentEditable) ||
    (active instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"].includes(active.type));
  if (typing && active.checkVisibility() && !$("preview").contains(active)) return;
  const left = [...$("preview").querySelectorAll("input.task")];
  const next = at >= 0 && left.length ? left[Math.min(at, left.length - 1)] : null;
  (next || $("add-input")).focus({ preventScroll: !next });
}

function focusedTask() {
  const active = document.activeElement;
  if (!active || !(active instanceof Element)) return null;
  const row = active.closest("#preview li, #view-unfinished li, #view-search li");
  if (!row) return null;
  const box = [...row.children].flatMap((c) => (c.matches("input.task") ? [c] : c.matches("p, label") ? [...c.children] : []))
    .find((c) => c.matches("input.task"));
  if (!box) return null;
  const dated = row.closest("[data-date]");
  return { index: Number(box.dataset.index), text: box.dataset.text, done: box.checked, date: dated ? dated.dataset.date : date };
}

// ---- Refreshing.

// After a change this page made itself, what counts around the day follows
// at once, as "changed" may never come for it: the labels' open tasks and
// new labels, and the game's saying, level and leaves.
function followOwnChange() {
  Promise.resolve(later("followLabels")).catch(showError);
  if (view !== "progress") Promise.resolve(later("refreshGame")).catch(showError);
}

// A hidden window brings nothing in line for a change: it only notes that
// it is out of date, and catches up once shown. (What a drawing in a
// hidden page lets go stays in the page until its next frame, and a hidden
// page has none: with the app in the tray, every change would grow it.)
let staleWhileHidden = false;

function refreshSoon() {
  if (document.hidden) {
    staleWhileHidden = true;
    return;
  }
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => refresh().catch(showError), 40);
}

function catchUpWhenShown() {
  if (document.hidden || !staleWhileHidden) return;
  staleWhileHidden = false;
  refreshSoon();
}

async function applySettings() {
  const s = await invoke("settings");
  if (!s || typeof s !== "object") return;
  // The settings view gives switches as booleans.
  soundSwitch = s.sound !== false && s.sound !== "off";
  if (typeof soundOn !== "undefined") soundOn = soundSwitch;
  trackingOn = s.tracking !== false && s.tracking !== "off";
  if (s.version) $("app-version").textContent = `v${s.version}`;
}

async function refresh() {
  // Until start-up has opened the first day there is nothing shown to
  // bring in line: a change heard meanwhile waits for it.
  if (!date && starting) await starting.catch(() => {});
  if (!date) return;
  later("guideCheck");
  const before = JSON.stringify([labelList, trackingOn]);
  await Promise.all([labelsChanged(), applySettings().catch(() => {})]);
  const restyled = before !== JSON.stringify([labelList, trackingOn]);
  const now = await invoke("get_today");
  if (now !== today) {
    const wasToday = date === today;
    today = now;
    if (wasToday && !dirty()) {
      if (view === "day") {
        await openDay(now);
        return;
      }
      date = now;
      month = now.slice(0, 7);
      buffer = null;
      current = await invoke("day", { date: now });
      resetPlan();
      if (editing) {
        editor().value = current.body;
        fitEditor();
        buffer = { date: now, rev: current.rev, sent: current.body };
      }
    }
  }
  await flush();
  const noted = saves;
  const shownDate = date;
  const [answer, fallen] = await readDay(shownDate);
  if (shownDate === date && saves !== noted) {
    refreshSoon();
    return;
  }
  if (shownDate === date && !dirty()) {
    fallenToday = fallen;
    adopt(answer);
    later("checkTaskGone", answer);
    if (view === "day" && !editing && (restyled || previewKey() !== shownKey)) renderPreview();
  }
  later("redrawList", view);
  later("redrawView", view);
  later("renderCalendar");
  await Promise.resolve(later("refreshGame")).catch(showError);
}

// ---- Views and modes.

function show(name) {
  view = name;
  const focused = document.activeElement;
  const left = focused ? focused.closest(".view") : null;
  for (const v of VIEWS) $(`view-${v}`).hidden = v !== name;
  if (left && left.hidden) keyboardTo(name);
  markViews();
  document.querySelector("main.content").classList.toggle("scenic", name === "day");
  later("paintFilterBar");
  if (name === "day") requestAnimationFrame(() => { if ($("grove") && typeof fitScene === "function") fitScene($("grove")); });
}

// A shortcut that changes the view hides the control that had the
// keyboard; the keyboard goes on from the new view's heading, or from its
// first control where the heading is not drawn, never from nothing.
function keyboardTo(name) {
  const section = $(`view-${name}`);
  const drawn = (e) => e.getClientRects().length > 0 && e.offsetWidth > 1 && e.offsetHeight > 1;
  const heading = section.querySelector("h1");
  if (heading && drawn(heading)) {
    if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
    return;
  }
  const first = [...section.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")]
    .find((e) => e.tabIndex >= 0 && !e.disabled && drawn(e));
  if (first) first.focus({ preventScroll: true });
}

// The sidebar marks the view that shows; Today only while it shows today.
function markViews() {
  const marks = { day: "nav-today", calendar: "nav-calendar", routines: "nav-routines", unfinished: "nav-unfinished", progress: "nav-progress" };
  for (const [v, id] of Object.entries(marks)) {
    const on = v === view && (v !== "day" || date === today);
    if (on) $(id).setAttribute("aria-current", "page");
    else $(id).removeAttribute("aria-current");
  }
}

async function setEditing(on) {
  if (on === editing) return;
  if (!on) await flush();
  editing = on;
  $("mode-edit").setAttribute("aria-pressed", String(on));
  $("mode-preview").setAttribute("aria-pressed", String(!on));
  editor().hidden = !on;
  $("preview").hidden = on;
  $("add-form").hidden = on;
  if (!on) buffer = null;
  await openDay(date);
  if (on) editor().focus();
}

// ---- The menu's commands.

async function removeFocused() {
  const taskDialog = $("task");
  if (taskDialog && taskDialog.open) {
    const button = taskDialog.querySelector(".remove-task");
    if (button) button.click();
    return;
  }
  if (document.querySelector("dialog[open]") || openPop || !$("focus-choose").hidden) return;
  const task = focusedTask();
  if (!task) {
    showError(tr("Choose a task with the keyboard first, then remove it."));
    return;
  }
  if (removing) return;
  setRemoving(true);
  try {
    const place = await removeTask(task, task.date);
    if (place) place();
  } finally {
    setTimeout(() => setRemoving(false), 400);
  }
}

async function quit() {
  try {
    await flush();
  } catch (error) {
    await invoke("cancel_quit").catch(() => {});
    showError(error);
    return;
  }
  await invoke("quit");
}

async function leaveEditing() {
  if (editing) await setEditing(false);
}

// Stepping to another day puts the keyboard on the day's heading, which
// says the day (and, by its description, its date and what is left): the
// row that held it has gone with the day before. A field being typed in
// keeps it, as does a dialog.
async function stepDay(day) {
  await openDay(day);
  if (view !== "day" || editing || document.querySelector("dialog[open]")) return;
  const at = document.activeElement;
  if (at && at.isConnected && editsText(at)) return;
  keyboardTo("day");
}

const MENU = {
  new: async () => { await leaveEditing(); if (view !== "day") await openDay(date); $("add-input").focus(); },
  "new-today": async () => { await leaveEditing(); await openDay(today); $("add-input").focus(); },
  search: () => { $("search").focus(); $("search").select(); },
  edit: async () => { if (view !== "day") await openDay(date); await setEditing(!editing); },
  today: () => stepDay(today),
  "close-day": () => later("openEvening"),
  prev: () => (view === "calendar" ? later("calendarStep", -1) : stepDay(addDays(date, -1))),
  next: () => (view === "calendar" ? later("calendarStep", 1) : stepDay(addDays(date, 1))),
  unfinished: () => later("openUnfinished"),
  progress: () => later("openProgress"),
  routines: () => later("openRoutines"),
  week: () => later("openCalendar", "week"),
  month: () => later("openCalendar", "month"),
  "clear-filter": () => later("clearFilter"),
  remove: removeFocused,
  "undo-remove": () => later("undoLast"),
  focus: () => {
    if (document.querySelector("dialog[open]")) return;
    const task = focusedTask();
    later("openFocus", task ? task.text : "");
  },
  quit,
};

function menu(event) {
  const action = Object.prototype.hasOwnProperty.call(MENU, event.payload) ? MENU[event.payload] : null;
  if (!action) return;
  Promise.resolve().then(action).catch(showError);
}

// ---- Links: the page never follows one; the app opens it.

function openLink(event) {
  const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!link) return;
  event.preventDefault();
  if (event.type === "click" || event.button === 1) invoke("open_url", { url: link.href }).catch(showError);
}

// ---- Wiring and start-up.

function installDayView() {
  const box = editor();
  box.addEventListener("input", editorInput);
  // Its lines wrap anew when the window's width changes.
  new ResizeObserver(() => fitEditor()).observe(box);
  box.addEventListener("keydown", editorKeys);
  box.addEventListener("blur", sendDraft);
  document.addEventListener("visibilitychange", () => { if (document.hidden) sendDraft(); });
  document.addEventListener("visibilitychange", catchUpWhenShown);
  window.addEventListener("pagehide", sendDraft);
  const preview = $("preview");
  preview.addEventListener("change", (event) => {
    if (event.target instanceof HTMLInputElement && event.target.matches("input.task")) tick(event.target);
  });
  preview.addEventListener("focusin", (event) => followKeyboard(event.target));
  watchListStops(preview);
  watchToolsFit(preview);
  preview.addEventListener("keydown", (event) => {
    const target = event.target;
    if (!(target instanceof HTMLInputElement) || !target.matches("input.task") || event.isComposing) return;
    rowKeys(event);
    if (event.key !== "Backspace" && event.key !== "Delete") return;
    event.preventDefault();
    const task = taskOf(target);
    if (!task || removing) return;
    setRemoving(true);
    removeTask(task, date).then((place) => place && place(), showError).finally(() => setTimeout(() => setRemoving(false), 400));
  });
  preview.addEventListener("dblclick", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest("button, a, input, textarea, .task-note")) return;
    const row = target.closest("li");
    const box = row && [...row.querySelectorAll("input.task")].find((b) => b.closest("li") === row);
    const task = box && taskOf(box);
    if (!task) return;
    window.getSelection().removeAllRanges();
    later("openTask", task, date, true);
  });
  document.addEventListener("click", openLink);
  document.addEventListener("auxclick", openLink);
  $("mode-edit").addEventListener("click", () => setEditing(true).catch(showError));
  $("mode-preview").addEventListener("click", () => setEditing(false).catch(showError));
  $("nav-today").addEventListener("click", () => openDay(today).catch(showError));
  $("nav-unfinished").addEventListener("click", () => Promise.resolve(later("openUnfinished")).catch(showError));
  $("open-settings").addEventListener("click", () => invoke("open_settings").catch(showError));
  const side = document.querySelector(".sidebar");
  side.addEventListener("scroll", () => side.classList.toggle("scrolled", side.scrollTop > 0));
  dayScroller().addEventListener("scroll", keepShownSoon, { passive: true });
  const band = $("grove");
  band.addEventListener("click", pet);
  band.addEventListener("keydown", pet);
  document.addEventListener("keydown", (event) => later("undoKey", event));
  document.addEventListener("input", (event) => later("noteTyping", event), true);
  window.addEventListener("blur", () => flush().catch(showError));
  window.addEventListener("focus", refreshSoon);
  listen("changed", refreshSoon);
  listen("sync", (event) => { later("paintSync", event.payload); refreshSoon(); });
  listen("open-day", (event) => openDay(event.payload).catch(showError));
  listen("menu", menu);
  // The key holds the sky: a redraw happens only when the hour moved it.
  setInterval(() => { if (!document.hidden && current) drawScene(); }, 60000);
  window.addEventListener("resize", () => {
    if (view === "day" && typeof fitScene === "function") fitScene(band);
    placeBubble();
  });
  new ResizeObserver(() => placeBubble()).observe($("says"));
  // The scene fits its new size in the frame it is laid out in, which
  // moves the panda: the bubble follows in the frame after.
  new ResizeObserver(() => placeBubbleSoon()).observe(band);
  installAddForm();
}

// The start-up sequence once it runs.
let starting = null;

async function start() {
  // Asked together and taken in their order: none of these answers depends
  // on another, and each trip to the shell costs the window's first rows.
  // What the shell held from before a reload is saved before the labels and
  // the first day are read (it may bring a new label).
  const [week, , , now] = await Promise.all([
    invoke("first_weekday").catch(() => weekStart),
    applySettings().catch(showError),
    settleDraft(),
    invoke("get_today"),
  ]);
  weekStart = week;
  today = now;
  month = today.slice(0, 7);
  const shown = shownBefore();
  const day = (shown && shown.date) || today;
  // The labels and the first day do not depend on each other: both are
  // asked at once, and the day is drawn once the labels are known.
  const first = { saves, read: readDay(day) };
  first.read.catch(() => {});
  await labelsChanged();
  await openDay(day, first);
  const scrolledBack = !!shown && date === day && scrollBack(shown);
  const guiding = await later("guideCheck");
  // The keyboard goes to the add field unless something took it meanwhile.
  // A day that came back scrolled stays where it was.
  if (!guiding && (document.activeElement === document.body || !document.activeElement)) $("add-input").focus({ preventScroll: scrolledBack });
  later("reviewCheck");
  const status = await invoke("sync_status").catch(() => null);
  later("paintSync", status);
}

installDayView();
whenLoaded(() => {
  starting = start();
  starting.catch(showError);
});
