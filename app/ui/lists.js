// The main window's lists: unfinished tasks over a range of days with
// "Move to Today", search as you type over all days, and the earlier
// versions of a day with restore. Texts found here (lines, task texts,
// labels, versions) are only ever set as text.
//
// From the page's other scripts:
//   common.js: $, FOCUS_CANDIDATES, LANG, addDays, chips, element, fmt, focusKey, invoke, isTabKey,
//     joinButton, keepFocus, labelKey, labelList, monthFormat, pad, removeOnce, removing, setDepth,
//     setDone, showError, splitLabels, tr, watchFocus, when.
//   game.js: toast.
//   labels.js: filterActive, labelButton, labelFilter, orList, passes, pressLabelButton.
//   main.js: flush, longDate.
//   page.js: current, date, editing, followOwnChange, later, openDay, refresh, removeTask, show,
//     sound, today, view.
//   dialog.js: openTask.
//   sidebar.js: renderCalendar.
"use strict";

const FOREVER = "0001-01-01";
let searchSeq = 0;
let historySeq = 0;
let past = null;   // {date, rev, text} while the history dialog is open

// The day heading of a list section: it opens the day.
function dayLink(day) {
  const b = element("button", "day-link", dayHeading(day));
  b.type = "button";
  b.dataset.key = `day|${day}`;
  b.addEventListener("click", () => openDay(day).catch(showError));
  return b;
}

function dayHeading(day) {
  const options = { weekday: "long", day: "numeric", month: "long" };
  if (day.slice(0, 4) !== today.slice(0, 4)) options.year = "numeric";
  return fmt(day, options);
}

function listCheckbox(task, day, after) {
  const box = element("input", "task");
  box.type = "checkbox";
  fillCheckbox(box, task, day);
  box.addEventListener("change", () => boxChanged(box, task, day, after));
  return box;
}

function fillCheckbox(box, task, day) {
  box.checked = !!task.done;
  box.setAttribute("data-index", String(task.index));
  box.setAttribute("data-text", task.text);
  box.setAttribute("data-key", `box|${day}|${task.index}|${task.text}`);
  box.setAttribute("aria-label", task.text);
}

async function boxChanged(box, task, day, after) {
  sound(box.checked ? "tok" : "undo");
  try {
    await setDone({ date: day, index: task.index, text: task.text, done: box.checked });
    followOwnChange();
  } catch (error) {
    showError(error);
  }
  await after(box.checked);
}

function textWithChips(text) {
  const names = labelList.map((l) => l.name);
  const [rest, tail] = splitLabels(text, names);
  const span = element("span", "task-text", rest);
  return tail.length ? [span, chips(tail)] : [span];
}

// ---- Unfinished.

function unfinishedRange() {
  const choice = $("range").value;
  if (choice === "custom") return [$("from").value, $("to").value];
  if (choice === "all") return [FOREVER, today];
  return [addDays(today, -(Number(choice) - 1)), today];
}

async function openUnfinished() {
  await flush();
  if (view !== "unfinished") show("unfinished");
  await drawUnfinished();
  later("renderCalendar");
}

// A long range holds thousands of rows; laying them all out before the
// first frame keeps the view blank for seconds. The first screenful is
// drawn at once and the rest follows section by section over the next
// frames, unless the keyboard is in the list (it must land on its row).
const FIRST_ROWS = 60;
const LATER_ROWS = 250;
let unfinishedDraw = 0;
let unfinishedRest = Promise.resolve();
// What the whole list on the page was drawn from. The view opened again on
// the same answer keeps the list as it stands: WebKitGTK keeps memory for
// every row taken out of the page, and the view is opened many times a day.
// A control used in the list may change what it shows before the answer
// does: the list is then drawn anew.
let unfinishedDrawn = "";

async function drawUnfinished() {
  const seq = ++unfinishedDraw;
  const [from, to] = unfinishedRange();
  const list = $("unfinished-list");
  const sub = $("unfinished-sub");
  if (!from || !to || from > to) {
    unfinishedDrawn = "";
    forgetLight();
    sub.textContent = "";
    keepFocus(list, () => list.replaceChildren(element("p", "empty", tr("Choose a first day that comes before the last day."))));
    return;
  }
  const filtered = filterActive();
  const days = await (filtered ? invoke("labelled", { labels: labelFilter, from, to, all: false }) : invoke("unfinished", { from, to }));
  if (view !== "unfinished" || seq !== unfinishedDraw) return;
  const drawnFrom = JSON.stringify([from, to, filtered ? labelFilter : null, days, today, labelList]);
  if (drawnFrom === unfinishedDrawn) return;
  unfinishedDrawn = "";
  forgetLight();
  const groups = (Array.isArray(days) ? days : []).filter((d) => Array.isArray(d.tasks) && d.tasks.length);
  const n = groups.reduce((sum, d) => sum + d.tasks.length, 0);
  const what = tr("{tasks} on {days}", { tasks: tr("{n} tasks", { n }), days: tr("{n} days##on", { n: groups.length }) });
  const names = orList(labelFilter);
  sub.textContent = !n ? "" : filtered ? tr("{what}, labelled {labels}", { what, labels: names }) : what;
  if (!n) {
    keepFocus(list, () => list.replaceChildren(element("p", "empty", filtered
      ? tr("Nothing with {labels} left open on these days.", { labels: names })
      : tr("Nothing left open on these days."))));
    return;
  }
  const whole = list.contains(document.activeElement);
  const first = sectionsFor(groups, 0, FIRST_ROWS);
  const light = n > WHOLE_ROWS;
  const held = whole && light ? heldSections(list, groups) : new Set();
  const sections = groups.slice(0, whole ? groups.length : first)
    .map((d, i) => (!light || i < first || held.has(i) ? unfinishedSection(d) : lightSection(d)));
  keepFocus(list, () => list.replaceChildren(...sections));
  unfinishedRest = drawRest(list, groups, whole ? groups.length : first, seq, light ? lightSection : unfinishedSection)
    .then((whole) => { if (whole) unfinishedDrawn = drawnFrom; });
}

// How many sections from `start` hold about `rows` rows (at least one).
function sectionsFor(groups, start, rows) {
  let end = start;
  let count = 0;
  while (end < groups.length && (end === start || count + groups[end].tasks.length <= rows)) {
    count += groups[end].tasks.length;
    end += 1;
  }
  return end;
}

// The rest is made a slice of time at a time, the page answering keys and
// scrolling between slices (a slice stays under the 50 ms a person notices),
// and put in the list in a few large batches: every batch lays the long
// list out again, so many small ones would cost more than the rows.
const SLICE_MS = 40;
const BATCH_MS = 300;

function nextTask() {
  if (window.scheduler && typeof scheduler.postTask === "function") return scheduler.postTask(() => {}, { priority: "user-visible" });
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

async function drawRest(list, groups, start, seq, section) {
  // After the first screen has been painted.
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  let batch = document.createDocumentFragment();
  let since = performance.now();
  while (start < groups.length) {
    if (seq !== unfinishedDraw || view !== "unfinished") return false;
    const slice = performance.now();
    do batch.append(section(groups[start++]));
    while (start < groups.length && performance.now() - slice < SLICE_MS);
    if (start >= groups.length || performance.now() - since >= BATCH_MS) {
      list.append(batch);
      batch = document.createDocumentFragment();
      since = performance.now();
    }
    if (start < groups.length) await nextTask();
  }
  return seq === unfinishedDraw;
}

function unfinishedSection(d) {
  const section = element("section", "day-group");
  section.dataset.date = d.date;
  const rows = element("ul", "rows");
  for (const task of d.tasks) rows.append(unfinishedRow(task, d.date));
  section.append(dayLink(d.date), rows);
  return section;
}

// In a list of more than a thousand rows, a day out of sight shows only
// its rows' texts and labels: the checkboxes and buttons of thousands of
// rows cost the window seconds of styling and layout before the list is
// whole, and most are never looked at. Such a "light" day gets its
// controls, and its heading becomes a button, when it comes within a
// screen of sight, when the pointer enters it, or when Tab or Shift+Tab
// is about to leave a day for it, so the keyboard walks into every day.
// The texts are in the list all along, for a screen reader and the page's
// find.
const WHOLE_ROWS = 1000;
const unfinishedLight = new Map();   // a light section -> its day's tasks
let unfinishedNear = null;           // fills the light days coming into sight

function lightSection(d) {
  const section = element("section", "day-group");
  section.dataset.date = d.date;
  const rows = element("ul", "rows");
  for (const task of d.tasks) rows.append(lightRow(task, d.date));
  section.append(element("div", "day-link", dayHeading(d.date)), rows);
  unfinishedLight.set(section, d);
  if (!unfinishedNear) {
    const root = $("unfinished-list").closest(".content");
    unfinishedNear = new IntersectionObserver(fillNear, { root, rootMargin: "100% 0px" });
    unfinishedSizes = new ResizeObserver(keepPlace);
  }
  unfinishedNear.observe(section);
  unfinishedSizes.observe(section);
  return section;
}

function lightRow(task, day) {
  const row = element("li", "row light");
  row.setAttribute("data-date", day);
  setDepth(row, task.depth);
  const [rest, tail] = task.text.includes("#") ? splitLabels(task.text, labelList.map((l) => l.name)) : [task.text, []];
  row.append(element("span", "task-text", rest));
  // The labels as words: chips cost the window as much as the rest of the row.
  if (tail.length) row.append(` ${tail.join(" ")}`);
  return row;
}

function fillNear(entries) {
  for (const entry of entries) if (entry.isIntersecting) fillSection(entry.target);
}

// Where the window keeps no anchor for the scroll (WebKit keeps none), a
// day that begins above the screen and changes its height, once filled or
// once drawn in place of the size it stood in with (`content-visibility`),
// would move the rows on the screen: the scroll follows the change.
const unfinishedHeight = new WeakMap();   // a section -> its height last seen
let unfinishedSizes = null;

function keepPlace(entries) {
  const root = $("unfinished-list").closest(".content");
  if (!root || getComputedStyle(root).overflowAnchor === "auto") return;
  const top = root.getBoundingClientRect().top;
  let shift = 0;
  for (const entry of entries) {
    const box = entry.borderBoxSize && entry.borderBoxSize[0];
    const height = box ? box.blockSize : entry.target.getBoundingClientRect().height;
    const was = unfinishedHeight.get(entry.target);
    unfinishedHeight.set(entry.target, height);
    // Where it began before the days above it changed (they come first).
    if (was !== undefined && height !== was && entry.target.getBoundingClientRect().top - shift < top) shift += height - was;
  }
  if (shift) root.scrollTop += shift;
}

// Gives a light day its heading and whole rows (the section stays).
function fillSection(section) {
  const d = section && unfinishedLight.get(section);
  if (!d) return;
  unfinishedLight.delete(section);
  unfinishedNear.unobserve(section);
  const rows = element("ul", "rows");
  for (const task of d.tasks) rows.append(unfinishedRow(task, d.date));
  section.replaceChildren(dayLink(d.date), rows);
}

function forgetLight() {
  unfinishedLight.clear();
  if (unfinishedNear) unfinishedNear.disconnect();
  if (unfinishedSizes) unfinishedSizes.disconnect();
}

function fillEntered(event) {
  const section = event.target instanceof Element ? event.target.closest("#unfinished-list > .day-group") : null;
  if (!section || !unfinishedLight.size) return;
  if (event.type === "pointerover") fillSection(section);
  else if (isTabKey(event)) fillSection(event.shiftKey ? section.previousElementSibling : section.nextElementSibling);
}

// With the keyboard in the list, the days where the rebuilt list can put
// it back are drawn whole: the day of its element, and the first day with
// a task whose text ends the element's key (what `keepFocus` falls back on).
function heldSections(list, groups) {
  const active = document.activeElement;
  const key = active.matches(FOCUS_CANDIDATES) ? focusKey(active) : watchFocus(list).key;
  const held = new Set();
  if (!key) return held;
  const text = key.slice(key.indexOf("|") + 1);
  let fallback = !text;
  groups.forEach((d, i) => {
    if (key.includes(d.date)) held.add(i);
    if (!fallback && d.tasks.some((t) => t.text && text.endsWith(t.text))) {
      held.add(i);
      fallback = true;
    }
  });
  return held;
}

// Rows are many (ten years hold thousands): each is cloned from a pattern
// made once per drawing, with its texts translated once, and its controls
// answer through one listener on the list (`unfinishedClick`), which finds
// the row's task in `unfinishedTask`.
const unfinishedTask = new WeakMap();   // a row -> {task, day}
let unfinishedPattern = null;           // {lang, row}

function patternRow() {
  if (unfinishedPattern && unfinishedPattern.lang === LANG) return unfinishedPattern.row;
  const row = element("li", "row");
  const label = element("label", "row-main");
  const box = element("input", "task");
  box.type = "checkbox";
  label.append(box, element("span", "task-text"));
  const tools = element("span", "tools");
  const edit = element("button", "edit", tr("Edit##action"));
  edit.type = "button";
  tools.append(edit);
  const labels = later("labelButton", { text: "", labels: [] }, "", "labels", false);
  if (labels) tools.append(labels.cloneNode(true));
  const remind = element("button", "remind");
  remind.type = "button";
  const move = element("button", "move", tr("Move to Today"));
  move.type = "button";
  const remove = element("button", "remove", tr("Remove"));
  remove.type = "button";
  tools.append(remind, move, remove);
  row.append(label, tools);
  unfinishedPattern = { lang: LANG, row, labelWords: [tr("Label…"), tr("Change Labels…")], remindMe: tr("Remind me") };
  return row;
}

function unfinishedRow(task, day) {
  const row = patternRow().cloneNode(true);
  unfinishedTask.set(row, { task, day });
  row.setAttribute("data-date", day);
  setDepth(row, task.depth);
  const label = row.firstChild;
  const tools = row.lastChild;
  fillCheckbox(label.firstChild, task, day);
  // A text without "#" ends in no label.
  const [rest, tail] = task.text.includes("#") ? splitLabels(task.text, labelList.map((l) => l.name)) : [task.text, []];
  label.lastChild.textContent = rest;
  if (tail.length) label.append(chips(tail));
  let button = tools.firstChild;
  const edit = button;
  edit.setAttribute("data-key", `edit|${day}|${task.index}|${task.text}`);
  edit.setAttribute("aria-label", tr("Edit {task}", { task: task.text }));
  button = button.nextSibling;
  if (button.classList.contains("labels")) {
    // Named by the words it shows, as the labels button built on its own is.
    button.textContent = unfinishedPattern.labelWords[task.labels && task.labels.length ? 1 : 0];
    button = button.nextSibling;
  }
  if (task.remind_at) button.textContent = tr("Reminder {when}", { when: when(task.remind_at, day) });
  else button.textContent = unfinishedPattern.remindMe;
  const move = button.nextSibling;
  const remove = move.nextSibling;
  if (day === today) move.remove();
  else move.setAttribute("data-key", `move|${day}|${task.index}|${task.text}`);
  remove.setAttribute("aria-label", tr("Remove {task}", { task: task.text }));
  remove.disabled = removing;
  const join = joinButton(task);
  if (join) edit.before(join);
  return row;
}

function unfinishedRedraw() {
  return Promise.all([drawUnfinished(), later("renderCalendar")]).catch(showError);
}

function unfinishedControl(event) {
  const target = event.target instanceof Element ? event.target : null;
  const row = target && target.closest("#unfinished-list li.row");
  const of = row && unfinishedTask.get(row);
  return of ? { target, row, ...of } : null;
}

function unfinishedChange(event) {
  unfinishedDrawn = "";
  const at = unfinishedControl(event);
  if (!at || !at.target.matches("input.task") || at.target.parentElement.parentElement !== at.row) return;
  boxChanged(at.target, at.task, at.day, unfinishedRedraw);
}

function unfinishedClick(event) {
  const at = unfinishedControl(event);
  const button = at && at.target.closest("button");
  if (!button || button.parentElement.parentElement !== at.row) return;
  unfinishedDrawn = "";
  const { task, day } = at;
  if (button.matches(".edit")) later("openTask", task, day, true);
  else if (button.matches(".labels")) later("pressLabelButton", button, task, day);
  else if (button.matches(".remind")) later("openTask", task, day, false);
  else if (button.matches(".move")) {
    invoke("carry", { from: day, index: task.index, text: task.text, to: today }).catch(showError).then(unfinishedRedraw);
  } else if (button.matches(".remove")) {
    removeOnce(async () => {
      const place = await removeTask(task, day);
      if (place) place();
    });
  }
}

// ---- Search.

function searchNarrowed() {
  return $("find-open").getAttribute("aria-pressed") !== $("find-done").getAttribute("aria-pressed") ||
    !!$("find-label").value || !!$("find-from").value || !!$("find-to").value;
}

function fillLabelMenu() {
  const menu = $("find-label");
  const kept = labelKey(menu.value || "");
  const any = element("option", "", tr("Any label"));
  any.value = "";
  const options = labelList.map((l) => {
    const o = element("option", "", l.name);
    o.value = l.name;
    return o;
  });
  menu.replaceChildren(any, ...options);
  const again = options.find((o) => labelKey(o.value) === kept);
  menu.value = again ? again.value : "";
}

async function runSearch(keep) {
  const query = $("search").value.trim();
  const seq = ++searchSeq;
  if (!query) {
    if (view === "search") await openDay(date);
    return;
  }
  await flush();
  const chosenLabel = $("find-label").value;
  const hits = await invoke("search", {
    query, open: $("find-open").getAttribute("aria-pressed") === "true", done: $("find-done").getAttribute("aria-pressed") === "true",
    labels: chosenLabel ? [chosenLabel] : [], from: $("find-from").value || null, to: $("find-to").value || null,
  });
  if (seq !== searchSeq) return;
  const all = Array.isArray(hits) ? hits : [];
  const shown = all.filter((h) => passes(h.labels));
  if (view !== "search") show("search");
  fillLabelMenu();
  $("search-sub").textContent = shown.length === 100 ? tr("First 100 matches") : tr("{n} matches", { n: shown.length });
  const list = $("search-list");
  const groups = [];
  for (const hit of shown) {
    if (!groups.length || groups[groups.length - 1].date !== hit.date) groups.push({ date: hit.date, hits: [] });
    groups[groups.length - 1].hits.push(hit);
  }
  let empty = null;
  if (!shown.length) {
    if (all.length) empty = tr("No task with {labels} contains “{query}”.", { labels: orList(labelFilter), query });
    else if (searchNarrowed()) empty = tr("Nothing with “{query}” matches these filters.", { query });
    else empty = tr("No note contains “{query}”.", { query });
  }
  keepFocus(list, () => list.replaceChildren(...(empty ? [element("p", "empty", empty)] : groups.map(searchSection))));
  if (keep) {
    const box = [...list.querySelectorAll("input.task")].find((b) => b.dataset.text === keep.text && b.checked === keep.done &&
      b.closest("[data-date]").dataset.date === keep.date);
    if (box) box.focus();
  }
}

function searchSection(group) {
  const section = element("section", "day-group");
  section.dataset.date = group.date;
  const rows = element("ul", "rows");
  for (const hit of group.hits) rows.append(searchRow(hit));
  section.append(dayLink(group.date), rows);
  return section;
}

const LINE_MARK = /^\s*(?:[-*+]|\d+[.)])\s+(?:\[[ xX]\]\s+)?/;

// A note's line as it reads on the page: its words without the marks of
// emphasis, code, links and headings around them.
function lineWords(line) {
  return String(line || "").replace(LINE_MARK, "").replace(/^\s{0,3}#{1,6}\s+/, "")
    .replace(/!?\[([^\]]*)\]\([^)\s]*(?:\s+"[^"]*")?\)/g, "$1")
    .replace(/(\*\*|__)(?=\S)(.+?)(?<=\S)\1/g, "$2")
    .replace(/(^|[^\w*])([*_])(?=[^\s*_])(.+?)(?<=[^\s*_])\2(?![\w*])/g, "$1$3")
    .replace(/~~(?=\S)(.+?)(?<=\S)~~/g, "$1")
    .replace(/`([^`]+)`/g, "$1");
}

let searchNotes = 0;

function searchRow(hit) {
  const row = element("li", "row");
  row.dataset.date = hit.date;
  const main = element("span", "row-main");
  if (hit.index !== null && hit.index !== undefined && hit.text) {
    main.append(listCheckbox(hit, hit.date, async (done) => {
      await runSearch({ text: hit.text, done, date: hit.date }).catch(showError);
      later("renderCalendar");
    }), ...textWithChips(hit.text));
  } else {
    main.append(...textWithChips(lineWords(hit.line)));
  }
  const open = element("button", "open-day", tr("Open"));
  open.type = "button";
  // Described by a hidden note: WebKitGTK tells a screen reader nothing of
  // `aria-description`.
  searchNotes += 1;
  const note = element("span", "open-words", tr("Opens {day}", { day: fmt(hit.date, { weekday: "long", day: "numeric", month: "long" }) }));
  note.id = `open-words-${searchNotes}`;
  note.hidden = true;
  open.setAttribute("aria-describedby", note.id);
  open.addEventListener("click", async () => {
    await openDay(hit.date);
    if (editing || hit.text === undefined) return;
    const box = [...$("preview").querySelectorAll("input.task")].find((b) => b.dataset.text === hit.text);
    if (box) box.focus();
  });
  row.append(main, open, note);
  return row;
}

// ---- History.

function stampWithSeconds(seconds) {
  const at = new Date(seconds * 1000);
  const time = [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => pad(n, 2)).join(":");
  return `${at.getDate()} ${monthFormat.format(at)}, ${time}`;
}

async function openHistory() {
  await flush();
  const day = date;
  const versions = await invoke("revisions", { date: day });
  if (day !== date) return;
  const earlier = (Array.isArray(versions) ? versions : []).filter((v) => !current || v.rev !== current.rev);
  $("history-h").textContent = tr("Earlier Versions of {day}", { day: longDate(day) });
  const list = $("history-list");
  // Versions saved within one second would read alike: those say their number.
  const stamps = earlier.map((v) => stampWithSeconds(v.at));
  list.replaceChildren(...earlier.map((v, i) => {
    const alike = stamps.indexOf(stamps[i]) !== stamps.lastIndexOf(stamps[i]);
    const o = element("option", "", alike ? tr("{time}, version {rev}", { time: stamps[i], rev: String(v.rev) }) : stamps[i]);
    o.value = String(v.rev);
    return o;
  }));
  const none = !earlier.length;
  list.hidden = none;
  $("history-text").hidden = none;
  $("history-restore").hidden = none;
  $("history-note").textContent = none ? tr("This day has no earlier version yet.") : "";
  const dialog = $("history");
  if (!dialog.open) dialog.showModal();
  past = { date: day, rev: null, text: null };
  if (none) {
    $("history-cancel").focus();
    return;
  }
  list.value = String(earlier[0].rev);
  list.focus();
  await showVersion();
}

async function showVersion() {
  if (!past) return;
  const rev = Number($("history-list").value);
  const seq = ++historySeq;
  past = { date: past.date, rev, text: null };
  $("history-restore").disabled = true;
  let text;
  try {
    text = await invoke("revision", { date: past.date, rev });
  } catch (error) {
    if (seq !== historySeq) return;
    $("history-text").textContent = "";
    $("history-note").textContent = error && error.message ? error.message : String(error);
    return;
  }
  if (seq !== historySeq || !past) return;
  past.text = typeof text === "string" ? text : "";
  $("history-text").textContent = past.text.trim() ? past.text : tr("This version is empty.");
  $("history-note").textContent = "";
  $("history-restore").disabled = false;
}

async function restoreVersion() {
  if (!past || past.text === null) return;
  const button = $("history-restore");
  button.disabled = true;
  try {
    await invoke("restore_revision", { date: past.date, rev: past.rev });
  } catch (error) {
    $("history-note").textContent = error && error.message ? error.message : String(error);
    button.disabled = false;
    return;
  }
  $("history").close();
  later("toast", tr("Restored. What was here before is in History."), false);
  await refresh();
}

function installLists() {
  $("unfinished-list").addEventListener("change", unfinishedChange);
  $("unfinished-list").addEventListener("click", unfinishedClick);
  $("unfinished-list").addEventListener("keydown", fillEntered);
  $("unfinished-list").addEventListener("pointerover", fillEntered);
  $("range").addEventListener("change", () => {
    const custom = $("range").value === "custom";
    $("range-days").hidden = !custom;
    if (custom && !$("from").value) {
      $("from").value = addDays(today, -6);
      $("to").value = today;
    }
    drawUnfinished().catch(showError);
  });
  for (const id of ["from", "to"]) $(id).addEventListener("change", () => drawUnfinished().catch(showError));
  $("search").addEventListener("input", () => runSearch().catch(showError));
  // "Open" here is what a task still is, not what a button does.
  $("find-open").textContent = tr("Open##still");
  for (const id of ["find-open", "find-done"]) {
    $(id).addEventListener("click", () => {
      const b = $(id);
      b.setAttribute("aria-pressed", String(b.getAttribute("aria-pressed") !== "true"));
      runSearch().catch(showError);
    });
  }
  for (const id of ["find-label", "find-from", "find-to"]) $(id).addEventListener("change", () => runSearch().catch(showError));
  $("history-open").addEventListener("click", () => openHistory().catch(showError));
  $("history-list").addEventListener("change", () => showVersion().catch(showError));
  $("history-restore").addEventListener("click", () => restoreVersion().catch(showError));
  $("history-cancel").addEventListener("click", () => $("history").close());
  $("history").addEventListener("close", () => { past = null; historySeq += 1; });
}

// The open view draws again after a refresh.
function redrawList(name) {
  if (name === "unfinished") return drawUnfinished().catch(showError);
  if (name === "search") return runSearch().catch(showError);
  return undefined;
}

installLists();
