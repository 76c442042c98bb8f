// The main window's day view: one day's page, rendered with live task rows
// or as its Markdown in an editor that saves while the user types, the
// header and the band above it, and the save chain behind the editor.
//
// The page never writes data itself: every change is a command, and every
// change made elsewhere arrives as the event "changed". What the user typed
// is never dropped: a save that fails keeps the text and its dirtiness, a
// load saves first, and a refresh never replaces a dirty editor.
//
// From the page's other scripts:
//   common.js: $, addDays, aimTrackButton, currentZone, describeBy, drawCane, element, fmt,
//     followTracking, invoke, joinButton, keepInOrder, labelList, pad, placeChildren, putHtml,
//     reducedMotion, removeButton, removing, setDone, settle, showError, startMotion, stopGlides,
//     timeNote, toggleTimer, tr, trackButton, trackingOn, when.
//   scene.js: drawWorld, fitScene, watchScene.
//   fx.js: feed, hearts, petWords, shower.
//   game.js: game, gardenItems, onItems, world.
//   labels.js: aimLabelButton, decoratePreview, filterActive, labelButton, labelFilter.
//   guide.js: guideCheck.
//   page.js: current, date, editing, fallenToday, followOwnChange, hideError, later, openDay,
//     refresh, removeTask, sound, today, view.
//   dialog.js: openTask, placeChip.
//   sidebar.js: renderCalendar.
//   evening.js: paintCloseButton.
"use strict";

// ---- The day view's state.

let buffer = null;          // {date, rev, sent} while the editor holds a day
let saveTimer = 0;
let firstEdit = 0;
let saving = Promise.resolve();
let saves = 0;
let shownKey = "";          // what the rendered page was last drawn from
let sceneKey = "";

// A reloaded page has lost what reached only `draft`, and its first draft
// would replace the edit the shell still holds: that edit is saved first,
// and while that fails no draft is sent.
let draftHeld = true;
let draftChain = Promise.resolve();

function editor() {
  return $("editor");
}

// The editor as tall as its text, never under its least height: the day
// scrolls as one page, with no second scroll bar inside it. Where the page
// stood is kept while the box is measured at its least height.
function fitEditor() {
  const box = editor();
  if (box.hidden) return;
  const page = box.closest(".content");
  const stood = page ? page.scrollTop : 0;
  box.style.height = "auto";
  box.style.height = `${box.scrollHeight + box.offsetHeight - box.clientHeight}px`;
  if (page) page.scrollTop = stood;
}

function dirty() {
  return !!buffer && editor().value !== buffer.sent;
}

// ---- The save chain.

function flush() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  const run = saving.catch(() => {}).then(saveOnce);
  saving = run;
  return run;
}

async function saveOnce() {
  // The shell gets the text before the save that clears its draft, never
  // after it: an older draft left there would be saved again at exit.
  if (!draftHeld) postDraft();
  if (!dirty()) return;
  const held = buffer;
  const text = editor().value;
  saves += 1;
  let day;
  try {
    day = await invoke("save", { date: held.date, rev: held.rev, body: text });
  } finally {
    saves += 1;
  }
  hideError();
  if (buffer !== held) return;
  if (editor().value === text) {
    adopt(day);
  } else {
    // Typed on meanwhile: the next save is based on exactly what this one
    // stored, so the core merges only what is new.
    buffer.rev = day.base_rev;
    buffer.sent = text;
  }
}

// The caret's place in a text that another writer changed.
function carryOffset(before, after, at) {
  let head = 0;
  const shortest = Math.min(before.length, after.length);
  while (head < shortest && before[head] === after[head]) head += 1;
  if (at < head || (at === head && head !== 0 && before[head - 1] !== "\n")) return at;
  let tail = 0;
  while (tail < shortest - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail += 1;
  if (at >= before.length - tail) return after.length - (before.length - at);
  return Math.min(at, after.length - tail);
}

function adopt(day) {
  current = day;
  if (editing && buffer) {
    const box = editor();
    if (box.value !== day.body) {
      const { selectionStart, selectionEnd, scrollTop, value } = box;
      box.value = day.body;
      box.setSelectionRange(carryOffset(value, day.body, selectionStart), carryOffset(value, day.body, selectionEnd));
      box.scrollTop = scrollTop;
      fitEditor();
    }
    buffer = { date: day.date, rev: day.rev, sent: day.body };
  }
  renderHeader();
}

// Saves the edit the shell still holds from before a reload; true when
// there is none left.
async function settleDraft() {
  if (!draftHeld) return true;
  try {
    await invoke("save_draft");
    draftHeld = false;
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}

// The editor's text reaches the shell as the unsaved draft, so that a
// reload or an ended page loses nothing, but never on a key's way to the
// screen: a day can hold a megabyte, and copying it out on every key
// stalls the frame. A key only marks the draft wanted; one send after the
// browser painted takes the newest text and the revision it is based on.
// Saving (and so quitting and leaving the window), leaving the editor and
// hiding the page send it at once.
let draftWanted = false;
let draftQueued = false;

function wantDraft() {
  draftWanted = true;
  if (draftQueued) return;
  draftQueued = true;
  afterPaint(() => {
    draftQueued = false;
    sendDraft();
  });
}

// Sends the wanted draft now; while the shell still holds an edit from
// before a reload, only once that is saved.
function sendDraft() {
  if (!draftHeld) {
    postDraft();
    return;
  }
  draftChain = draftChain.then(async () => {
    if (await settleDraft()) postDraft();
  });
}

function postDraft() {
  if (!draftWanted || !buffer) return;
  draftWanted = false;
  invoke("draft", { date: buffer.date, rev: buffer.rev, body: editor().value }).catch(() => {});
}

function editorInput() {
  fitEditor();
  if (buffer) wantDraft();
  // A monotonic clock: a wall-clock step must not stall or rush a save.
  const now = performance.now();
  if (!saveTimer) firstEdit = now;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = 0;
    flush().catch(showError);
  }, Math.max(0, Math.min(300, firstEdit + 1000 - now)));
}

// ---- The editor's keys.

const LIST_ITEM = /^(\s*)([-*+]|(\d+)([.)]))(?: \[([ xX])\])? (.*)$/;

function lineStart(text, at) {
  return text.lastIndexOf("\n", at - 1) + 1;
}

function editorKeys(event) {
  if (event.isComposing || event.keyCode === 229) return;
  const box = editor();
  const command = event.ctrlKey || event.metaKey;
  if (event.key === "Enter" && !event.shiftKey && !command && box.selectionStart === box.selectionEnd) {
    const at = box.selectionStart;
    const start = lineStart(box.value, at);
    const m = LIST_ITEM.exec(box.value.slice(start, at));
    if (!m) return;
    event.preventDefault();
    if (m[6].trim() === "") {
      box.setSelectionRange(start, at);
      document.execCommand("delete");
      return;
    }
    const marker = m[3] !== undefined ? `${Number(m[3]) + 1}${m[4]}` : m[2];
    document.execCommand("insertText", false, `\n${m[1]}${marker}${m[5] !== undefined ? " [ ]" : ""} `);
  } else if (command && !event.altKey && (event.key === "]" || event.key === "[")) {
    event.preventDefault();
    const at = box.selectionStart;
    const end = box.selectionEnd;
    const start = lineStart(box.value, at);
    if (event.key === "]") {
      box.setSelectionRange(start, start);
      document.execCommand("insertText", false, "  ");
      box.setSelectionRange(at + 2, end + 2);
    } else {
      const spaces = /^ {0,2}/.exec(box.value.slice(start))[0].length;
      if (!spaces) return;
      box.setSelectionRange(start, start + spaces);
      document.execCommand("delete");
      box.setSelectionRange(Math.max(start, at - spaces), Math.max(start, end - spaces));
    }
  }
}

// ---- The header and the band.

function dayTitle(day) {
  if (day === today) return tr("Today");
  if (day === addDays(today, -1)) return tr("Yesterday");
  if (day === addDays(today, 1)) return tr("Tomorrow");
  return longDate(day);
}

function longDate(day) {
  const options = { weekday: "long", day: "numeric", month: "long" };
  if (day.slice(0, 4) !== today.slice(0, 4)) options.year = "numeric";
  return fmt(day, options);
}

// `sceneAfter` leaves the scene to the frame after this one: an add shows
// its new row first, and the scene (whose stalks follow the day's tasks)
// is not drawn in the same frame.
function renderHeader(sceneAfter = false) {
  if (!current) return;
  const title = dayTitle(date);
  $("day-title").textContent = title;
  $("day-date").textContent = title === longDate(date) ? "" : longDate(date);
  const tasks = current.tasks || [];
  const done = tasks.filter((t) => t.done).length;
  const state = $("day-state");
  state.hidden = !tasks.length;
  state.textContent = done === tasks.length ? tr("All done") : tr("{open} to do, {done} done", { n: tasks.length - done, open: tasks.length - done, done });
  if (sceneAfter) afterPaint(drawScene);
  else drawScene();
  later("guideCheck");
  later("paintCloseButton");
}

function skyNow() {
  const hour = new Date().getHours();
  if (hour >= 5 && hour < 8) return "dawn";
  if (hour >= 8 && hour < 17) return "day";
  if (hour >= 17 && hour < 20) return "dusk";
  return "night";
}

// The scene above the day, redrawn only when what it shows changed.
function drawScene() {
  const svg = $("grove");
  if (!current || !svg || view !== "day") return;
  const tasks = (current.tasks || []).map((t) => [t.text, t.done]);
  drawCane(tasks.filter((t) => t[1]).length, tasks.length);
  if (typeof drawWorld !== "function") return;
  const here = typeof world !== "undefined" && world ? world : null;
  const scene = {
    fallen: fallenToday, region: (here && here.view) || 0, sky: skyNow(), tasks,
    dry: date < today, wear: later("onItems") || [], things: later("gardenItems") || [],
  };
  const name = (here && here.name) || "";
  const key = JSON.stringify([date, scene, name]);
  if (key === sceneKey) return;
  sceneKey = key;
  later("watchScene", svg);
  scene.panda = { tabindex: "0", role: "button", "aria-label": name ? tr("Pet {name}", { name }) : tr("Pet the panda") };
  drawWorld(svg, scene);
  hideDecoration(svg);
  if (typeof fitScene === "function") fitScene(svg);
  growStalks(svg, date, tasks);
  const says = $("says");
  if (says) says.hidden = date !== today;
  placeBubbleSoon();
}

// The world's drawing is decoration: only the panda, which can be petted,
// is left to assistive technology; what is drawn later (hearts) is
// hidden as it comes.
const decorationWatched = new WeakSet();

function hideDecoration(svg) {
  const keep = svg.querySelector(".panda");
  const mark = (node) => {
    for (const c of node.children) {
      if (c === keep) continue;
      if (keep && c.contains(keep)) {
        if (c.getAttribute("role") !== "none") c.setAttribute("role", "none");
        mark(c);
      } else if (c.getAttribute("aria-hidden") !== "true") {
        c.setAttribute("aria-hidden", "true");
      }
    }
  };
  mark(svg);
  if (decorationWatched.has(svg)) return;
  decorationWatched.add(svg);
  new MutationObserver(() => hideDecoration(svg)).observe(svg, { childList: true, subtree: true });
}

// The bubble is placed once the frame's changes are in, in that frame:
// placing it at once would lay out the whole day for it in the middle of
// a change.
let bubbleQueued = false;

function placeBubbleSoon() {
  if (bubbleQueued) return;
  bubbleQueued = true;
  requestAnimationFrame(() => {
    bubbleQueued = false;
    placeBubble();
  });
}

// The name of a stalk's growing in, and the growings under way, by which a
// redraw waits for them. They are kept here, not asked of the scene: an
// animation the page once held of an endless motion (a stalk's sway, the
// panda's blink) keeps, in WebKitGTK, its element and all around it after
// the drawing is taken out, for as long as the page lives.
const GROW_ID = "grow";
const stalksGrowing = new Set();

// How many finished stalks of each text the last drawing of a day showed.
let grown = { date: "", counts: new Map() };

// Stalks that grew since the last drawing of the same day grow in: the
// finished tasks are matched in order to the stalks that are not withered,
// repeats of one text counted apart.
function growStalks(svg, day, tasks) {
  const stalks = [...svg.querySelectorAll("g.stalk:not(.withered)")];
  const counts = new Map();
  const fresh = [];
  let i = 0;
  for (const [text, done] of tasks) {
    if (!done || i >= stalks.length) continue;
    const n = (counts.get(text) || 0) + 1;
    counts.set(text, n);
    if (grown.date === day && n > (grown.counts.get(text) || 0)) fresh.push(stalks[i]);
    i += 1;
  }
  grown = { date: day, counts };
  if (reducedMotion.matches) return fresh.length;
  for (const g of fresh) {
    const sway = g.querySelector(".sway") || g;
    const growing = startMotion(sway, [
      { transform: "scaleY(0)" }, { transform: "scaleY(1.08)", offset: 0.8 }, { transform: "scaleY(1)" },
    ], { id: GROW_ID, duration: 900, delay: 350, easing: "ease-out", fill: "backwards" });
    stalksGrowing.add(growing);
    const done = () => stalksGrowing.delete(growing);
    growing.finished.then(done, done);
  }
  return fresh.length;
}

// The box of an element's own text: a heading spans the whole row, its
// words do not.
function textBox(node) {
  if (!node || node.hidden || !node.textContent.trim()) return null;
  const range = document.createRange();
  range.selectNodeContents(node);
  const box = range.getBoundingClientRect();
  return box.width || box.height ? box : null;
}

// The speech bubble beside the panda, clear of the header's words and
// buttons; hidden when the band has no room left for it.
function placeBubble() {
  const band = $("band");
  const says = $("says");
  const panda = $("grove") && $("grove").querySelector(".panda");
  if (!band || !says || !panda || says.hidden) return;
  const b = band.getBoundingClientRect();
  const p = panda.getBoundingClientRect();
  says.classList.add("bubble");
  says.classList.remove("no-room");
  says.style.right = `${Math.max(12, b.right - p.left + 4)}px`;
  let top = Math.max(88, p.top - b.top - 4);
  const keep = [textBox($("day-title")), textBox($("day-date")), textBox($("day-state"))];
  for (const control of document.querySelectorAll(".day-buttons button, #day-mode")) {
    if (control.offsetParent !== null) keep.push(control.getBoundingClientRect());
  }
  const boxes = keep.filter(Boolean).sort((x, y) => x.top - y.top);
  for (let tries = 0; tries <= boxes.length; tries += 1) {
    says.style.top = `${top}px`;
    const s = says.getBoundingClientRect();
    const hit = boxes.find((o) => s.left < o.right + 6 && s.right > o.left - 6 && s.top < o.bottom + 6 && s.bottom > o.top - 6);
    if (!hit) break;
    top = hit.bottom - b.top + 7;
  }
  if (top + says.offsetHeight > b.height - 13) says.classList.add("no-room");
}

function pet(event) {
  const panda = event.target instanceof Element && event.target.closest("#grove .panda");
  if (!panda) return;
  if (event.type === "keydown" && event.key !== "Enter" && event.key !== " ") return;
  event.preventDefault();
  sound("pet");
  later("hearts", panda);
  const head = panda.querySelector(".p-nod");
  if (head && !reducedMotion.matches) {
    startMotion(head, [{ transform: "rotate(0deg)" }, { transform: "rotate(-7deg)" }, { transform: "rotate(7deg)" }, { transform: "rotate(0deg)" }],
      { duration: 600, easing: "ease-in-out" });
  }
  const says = $("says");
  const words = later("petWords");
  if (says && words) {
    says.textContent = words;
    says.hidden = false;
    placeBubble();
    clearTimeout(pet.timer);
    pet.timer = setTimeout(() => {
      says.textContent = typeof game !== "undefined" && game ? game.says : "";
      says.hidden = date !== today;
      placeBubble();
    }, 2600);
  }
}

// ---- The rendered page.

function taskOf(box) {
  const task = current && current.tasks ? current.tasks[Number(box.dataset.index)] : null;
  return task && task.text === box.dataset.text ? task : null;
}

function hm(minutes) {
  const m = ((minutes % 1440) + 1440) % 1440;
  return `${pad(Math.floor(m / 60), 2)}:${pad(m % 60, 2)}`;
}

// A control's name begins with the words it shows, so that a person who
// speaks to the computer can say what they see.
function named(shown, name) {
  return name.startsWith(shown) ? name : `${shown}, ${name}`;
}

// The task and day a row's tools act on, read when one is pressed: the
// tools of a row kept for another day's task are aimed anew (see
// decorateRow).
const toolsAim = new WeakMap();   // a row's tools -> {task, day}
const toolsParts = new WeakMap(); // a row's tools -> its buttons that are kept for the next task

function planButton(aim) {
  const b = element("button", "plan");
  b.type = "button";
  b.addEventListener("click", () => later("openTask", aim.task, aim.day, false));
  return b;
}

function aimPlanButton(b, task) {
  b.className = "plan";
  if (task.done) {
    b.textContent = task.done_at ? when(task.done_at, date) : tr("Details");
    b.setAttribute("aria-label", named(b.textContent, tr("Details for {task}", { task: task.text })));
    if (task.done_at) b.classList.add("set");
  } else if (task.start !== null && task.start !== undefined) {
    b.textContent = tr("{from} to {to}", { from: hm(task.start), to: hm(task.start + (task.minutes || 30)) });
    b.classList.add("open", "set");
    b.setAttribute("aria-label", named(b.textContent, tr("Details for {task}", { task: task.text })));
  } else if (task.remind_at) {
    const at = when(task.remind_at, date);
    b.textContent = tr("Reminder {when}", { when: at });
    b.classList.add("open", "set");
    b.setAttribute("aria-label", tr("Reminder {when} for {task}", { task: task.text, when: at }));
  } else {
    b.textContent = tr("Plan");
    b.classList.add("open");
    b.setAttribute("aria-label", tr("Plan {task}", { task: task.text }));
  }
}

function toolsFor(task) {
  const tools = element("span", "tools");
  toolsAim.set(tools, { task, day: date });
  fillTools(tools);
  return tools;
}

// Puts the controls of the task the tools are aimed at into them, keeping
// the buttons every row has (and a timing button) and only aiming them
// anew: a day opened after another then makes no buttons for the rows it
// keeps (see morphChildren).
function fillTools(tools) {
  const aim = toolsAim.get(tools);
  const { task, day } = aim;
  const had = toolsParts.get(tools) || {};
  const parts = {};
  const wanted = [];
  const join = joinButton(task);
  if (join) wanted.push(join);
  if (task.muted && !task.done) wanted.push(element("span", "muted-mark", tr("muted")));
  const timed = () => {
    toggleTimer(aim.task, aim.day).then(() => {
      sound("add");
      refresh();
    }, showError);
  };
  if (had.track && trackingOn && !task.done) {
    parts.track = had.track;
    aimTrackButton(parts.track, task);
    wanted.push(parts.track);
  } else {
    const track = trackButton(task, timed);
    if (track && track.tagName === "BUTTON") parts.track = track;
    if (track) wanted.push(track);
  }
  parts.edit = had.edit;
  if (!parts.edit) {
    parts.edit = element("button", "edit", tr("Edit##action"));
    parts.edit.type = "button";
    parts.edit.addEventListener("click", () => later("openTask", aim.task, aim.day, true));
  }
  parts.edit.setAttribute("aria-label", tr("Edit {task}", { task: task.text }));
  wanted.push(parts.edit);
  parts.labels = had.labels || later("labelButton", task, day);
  if (parts.labels) {
    if (had.labels) later("aimLabelButton", parts.labels, task, day);
    wanted.push(parts.labels);
  }
  parts.remove = had.remove || removeButton(task, async () => {
    const place = await removeTask(aim.task, aim.day);
    if (place) place();
  });
  parts.remove.setAttribute("aria-label", tr("Remove {task}", { task: task.text }));
  parts.remove.disabled = removing;
  parts.plan = had.plan || planButton(aim);
  aimPlanButton(parts.plan, task);
  wanted.push(parts.remove, parts.plan);
  parts.time = timeNote(had.time, task, day);
  if (parts.time) wanted.push(parts.time);
  toolsParts.set(tools, parts);
  placeChildren(tools, wanted);
}

// The core's note without its checkboxes: a note is read, not ticked.
function noteFor(task) {
  const note = element("span", "task-note");
  putHtml(note, task.note_html);
  for (const box of note.querySelectorAll("input[type=checkbox]")) box.replaceWith(box.checked ? "☑ " : "☐ ");
  return note;
}

// A long day (more rows than glide) gets the tools of its first rows at once and the rest a
// chunk at a time after the first frame: its top shows without waiting for
// thousands of buttons further down. A page scrolled away from its top is
// decorated whole, as the rows on screen could be anywhere.
const ALL_ROWS = 200;
const EAGER_ROWS = 50;
const CHUNK_ROWS = 100;
let rowsDrawn = 0;

// ---- The keyboard in the day's list.
//
// The list is one stop for Tab, as a list box is: Tab comes in on the row
// the keyboard was last on (the first row at first), goes on through that
// row's tools and its place, and then leaves the list; ArrowUp and
// ArrowDown go from row to row. Every other row keeps its checkbox and
// tools out of Tab's way. A day of thirty tasks is then a handful of stops
// instead of two hundred.

let toolsOpenIn = null;   // the row Tab comes in on

function ownBox(row) {
  return [...row.children].flatMap((c) => (c.tagName === "P" ? [...c.children] : [c])).find((c) => c.matches("input.task")) || null;
}

// Everything the keyboard can reach in a row itself, not in its sub-tasks:
// its checkbox, label chips, links, tools, place and note.
const ROW_STOPS = "input, button, a[href], select, textarea, [tabindex]";
const CONTROLS = "input, button, a[href], select, textarea";
const ownStop = new WeakMap();   // an element made a stop by its tabindex -> whether it was one

// A control, or an element its script made a stop (a label chip); never one
// that was kept out of Tab's way on purpose.
function isRowStop(e) {
  if (e.matches(CONTROLS)) return true;
  if (!ownStop.has(e)) ownStop.set(e, e.tabIndex >= 0);
  return ownStop.get(e);
}

function ownStops(row) {
  return [...row.querySelectorAll(ROW_STOPS)].filter((e) => e.closest("li") === row && isRowStop(e));
}

// Whatever is put into the list later (its rows, their tools, label chips
// and places, from whichever script) takes its place in Tab's way at once.
function watchListStops(preview) {
  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) if (node.nodeType === Node.ELEMENT_NODE) fitStops(node);
  }).observe(preview, { childList: true, subtree: true });
}

// Puts the stops in `node` (the list's rows, or what was put into them) in
// Tab's way or out of it, by the row they are in.
function fitStops(node) {
  const preview = $("preview");
  const entry = entryRow();
  const found = node.matches(ROW_STOPS) ? [node, ...node.querySelectorAll(ROW_STOPS)] : [...node.querySelectorAll(ROW_STOPS)];
  for (const e of found) {
    const row = e.closest("li");
    if (!row || !preview.contains(row) || !isRowStop(e)) continue;
    const want = row === entry ? 0 : -1;
    if (e.tabIndex !== want) e.tabIndex = want;
  }
}

function openRowStops(row, open) {
  for (const c of ownStops(row)) c.tabIndex = open ? 0 : -1;
}

// The row Tab comes in on: the one the keyboard was last on while it is
// still drawn, else the first.
function entryRow() {
  if (toolsOpenIn && toolsOpenIn.isConnected && $("preview").contains(toolsOpenIn)) return toolsOpenIn;
  const first = $("preview").querySelector("input.task");
  return first ? first.closest("li") : null;
}

// After a drawing: every checkbox but the entry row's out of Tab's way,
// those of rows whose tools come later too.
function keepListOneStop() {
  const entry = entryRow();
  for (const box of $("preview").querySelectorAll("input.task")) {
    const row = box.closest("li");
    const open = row === entry;
    if (box.tabIndex !== (open ? 0 : -1)) box.tabIndex = open ? 0 : -1;
  }
  if (entry) {
    toolsOpenIn = entry;
    openRowStops(entry, true);
  }
}

function followKeyboard(target) {
  const row = target instanceof Element ? target.closest("#preview li") : null;
  if (!row || row === toolsOpenIn || !ownBox(row)) return;
  if (toolsOpenIn && toolsOpenIn.isConnected) openRowStops(toolsOpenIn, false);
  toolsOpenIn = row;
  openRowStops(row, true);
}

function rowKeys(event) {
  const box = event.target;
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const boxes = [...$("preview").querySelectorAll("input.task")];
  const at = boxes.indexOf(box);
  const next = boxes[at + (event.key === "ArrowDown" ? 1 : -1)];
  event.preventDefault();
  if (next) next.focus();
}

// A row's decorations: its tools, and its place and note under its line.
const rowUnder = new WeakSet();

function isDecoration(node) {
  return toolsAim.has(node) || rowUnder.has(node);
}

function decorateRow(box) {
  const task = taskOf(box);
  const kept = box.nextSibling && toolsAim.has(box.nextSibling) ? box.nextSibling : null;
  if (!task) {
    box.removeAttribute("aria-describedby");
    if (kept) kept.remove();
    return;
  }
  rowTask.set(box, task);
  if (kept) {
    toolsAim.set(kept, { task, day: date });
    fillTools(kept);
  } else {
    box.after(toolsFor(task));
  }
  describeBy(box, toolsParts.get(box.nextSibling).time);
  const row = box.closest("li");
  if (row) openRowStops(row, row === entryRow());
  if (!row || task.done) return;
  // Under the task's line, before its sub-tasks: its place, then its note.
  const under = [later("placeChip", task), task.note_html ? noteFor(task) : null].filter(Boolean);
  if (!under.length) return;
  for (const node of under) rowUnder.add(node);
  const line = box.parentElement.tagName === "P" ? box.parentElement : null;
  const nested = [...row.children].find((c) => c.tagName === "UL" || c.tagName === "OL");
  if (line) line.after(...under);
  else if (nested) nested.before(...under);
  else row.append(...under);
  openRowStops(row, row === entryRow());
}

// Rows kept from the day drawn before are aimed at once, as their tools
// still act on that day's tasks; only new rows wait for their turn.
function decorateRows(boxes, atTop) {
  const drawn = ++rowsDrawn;
  const eager = atTop && boxes.length > ALL_ROWS ? EAGER_ROWS : boxes.length;
  for (let i = 0; i < eager; i++) decorateRow(boxes[i]);
  for (let i = eager; i < boxes.length; i++) if (toolsAim.has(boxes[i].nextSibling)) decorateRow(boxes[i]);
  const rest = (from) => {
    if (drawn !== rowsDrawn) return;
    const end = Math.min(boxes.length, from + CHUNK_ROWS);
    for (let i = from; i < end; i++) if (boxes[i].isConnected && !rowTask.has(boxes[i])) decorateRow(boxes[i]);
    if (end < boxes.length) afterPaint(() => rest(end));
    fitToolsSoon();
  };
  // From inside the frame, so the first chunk waits until it is painted.
  // A hidden page runs no frames: a newer drawing takes the place of the
  // one still waiting, which would hold the rows it was drawn for.
  cancelAnimationFrame(restFrame);
  restFrame = eager < boxes.length ? requestAnimationFrame(() => afterPaint(() => rest(eager))) : 0;
}

let restFrame = 0;

// ---- A row's tools at the width they take.
//
// A float whose content wraps is as wide as it may be, not as its widest
// line: a strip of tools that wraps onto a second line keeps all the room
// it may take (all the row but a few words) and squeezes the name into a
// column beside it. So each strip that wraps is set to the width of its
// widest line of tools, which wraps them just as before and gives the name
// the rest: after a drawing, when rows come near the screen, and when the
// list's width changes. Only rows near the screen are measured: a row out
// of sight is not laid out, and measuring it would lay it out, so a day of
// a thousand rows measures the few dozen that can be seen.

const toolsFitFor = new WeakMap();   // a strip -> the list's width it was fitted for
let toolsFrame = 0;

function fitToolsSoon() {
  if (!toolsFrame) toolsFrame = requestAnimationFrame(() => {
    toolsFrame = 0;
    fitTools();
  });
}

// The shown rows of `list` that reach between `top` and `bottom` (from a
// binary search: the rows stand in order, but a label filter hides some).
function rowsNear(list, top, bottom) {
  const rows = list.children;
  const shownFrom = (i) => {
    while (i < rows.length && !rows[i].getClientRects().length) i++;
    return i;
  };
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const at = shownFrom(mid);
    if (at < rows.length && rows[at].getBoundingClientRect().bottom < top) lo = at + 1;
    else hi = mid;
  }
  const near = [];
  for (let i = shownFrom(lo); i < rows.length; i = shownFrom(i + 1)) {
    const r = rows[i].getBoundingClientRect();
    if (r.top > bottom) break;
    if (r.bottom >= top) near.push(rows[i]);
  }
  return near;
}

// The strips of the rows within half a window's height of the window.
function stripsNearScreen(preview) {
  const top = -innerHeight / 2;
  const bottom = innerHeight * 1.5;
  const strips = [];
  for (const block of preview.children) {
    if (!block.getClientRects().length) continue;
    const r = block.getBoundingClientRect();
    if (r.bottom < top || r.top > bottom) continue;
    for (const row of isList(block) ? rowsNear(block, top, bottom) : [block]) strips.push(...row.querySelectorAll(".tools"));
  }
  return strips;
}

// Sets every strip near the screen that was not fitted for the list's
// width as it is now: unset first, then all measured at once, then set.
function fitTools() {
  const preview = $("preview");
  if (!preview.getClientRects().length) return;
  const width = preview.getBoundingClientRect().width;
  const strips = stripsNearScreen(preview).filter((strip) => toolsFitFor.get(strip) !== width);
  if (!strips.length) return;
  for (const strip of strips) if (strip.style.width) strip.style.width = "";
  const wants = strips.map((strip) => {
    let left = Infinity;
    let right = -Infinity;
    for (const tool of strip.children) {
      const r = tool.getBoundingClientRect();
      if (!r.width && !r.height) continue;
      left = Math.min(left, r.left);
      right = Math.max(right, r.right);
    }
    // Its lines stand at one edge, so the widest spans them all; a strip
    // on one line is as wide as its tools already.
    return right > left && right - left < strip.getBoundingClientRect().width - 0.5 ? Math.ceil(right - left) : 0;
  });
  strips.forEach((strip, i) => {
    if (wants[i]) strip.style.width = `${wants[i]}px`;
    toolsFitFor.set(strip, width);
  });
}

// The strips are fitted again when the list's width changes (the window,
// its text size, a scroll bar that comes or goes) and when rows come near
// the screen; a hidden list is fitted when it shows, as its width changes
// then.
function watchToolsFit(preview) {
  let seen = -1;
  new ResizeObserver((entries) => {
    const width = entries[entries.length - 1].contentRect.width;
    if (width === seen) return;
    seen = width;
    fitToolsSoon();
  }).observe(preview);
  document.addEventListener("scroll", (event) => {
    if (event.target === document || (event.target instanceof Element && event.target.contains(preview))) fitToolsSoon();
  }, { capture: true, passive: true });
}

// ---- Patching the rendered page.
//
// A change to a large day touches a row or two, yet the core answers the
// whole page. Rebuilding it would lay out and paint thousands of rows and
// their tools again; instead the new page is compared with the drawn one
// block by block (and a list row by row) and only what differs is put in.
// A block is known by its markup as the core wrote it (without the tasks'
// indexes, which shift when a task moves) and by its tasks as answered, so
// an unchanged row keeps its element, its tools and the keyboard.

const rowTask = new WeakMap();    // a decorated checkbox -> the task its tools act on
const blockKey = new WeakMap();   // a block of the page as drawn -> its key
let blocksFrom = "";              // what every key depends on besides the block

function blocksContext() {
  // A label's open count shows in the sidebar, not on the page; the times
  // in the rows are written in the zone.
  return JSON.stringify([current.date, today, labelList.map((l) => [l.name, l.color]), trackingOn, labelFilter, currentZone()]);
}

function keyOf(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return `#${node.nodeType}:${node.nodeValue}`;
  const tasks = [...node.querySelectorAll("input.task")].map((box) => {
    const task = current.tasks ? current.tasks[Number(box.dataset.index)] : null;
    if (!task || task.text !== box.dataset.text) return null;
    const { index, ...rest } = task;
    return rest;
  });
  return `${node.outerHTML.replace(/ data-index="\d*"/g, "")}\u0000${JSON.stringify(tasks)}`;
}

// Lists are matched as lists and their rows patched one by one.
function isList(node) {
  return node.nodeType === Node.ELEMENT_NODE && (node.tagName === "UL" || node.tagName === "OL");
}

function listKeyOf(node) {
  return `${node.tagName}${[...node.attributes].map((a) => ` ${a.name}="${a.value}"`).join("")}`;
}

// The positions in `seq` (old places, -1 for new blocks) that stay where
// they are: the longest run that is already in order.
function staying(seq) {
  const tails = [];
  const back = new Array(seq.length).fill(-1);
  for (let i = 0; i < seq.length; i++) {
    if (seq[i] < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]] < seq[i]) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) back[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const keep = new Set();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = back[i]) keep.add(i);
  return keep;
}

// Makes `parent`'s children those of `fresh`, keeping every drawn child
// whose key is unchanged; answers the checkboxes that need their tools.
function patchChildren(parent, fresh, lists, added = []) {
  const waiting = new Map();
  const old = [...parent.childNodes];
  old.forEach((node, at) => {
    const key = lists && isList(node) ? listKeyOf(node) : blockKey.get(node);
    if (key === undefined) return;
    if (!waiting.has(key)) waiting.set(key, []);
    waiting.get(key).push(at);
  });
  const boxes = [];
  const chosen = [];
  const places = [];
  for (const node of [...fresh.childNodes]) {
    const listed = lists && isList(node);
    const key = listed ? listKeyOf(node) : keyOf(node);
    const queue = waiting.get(key);
    const at = queue && queue.length ? queue.shift() : -1;
    if (at >= 0 && listed) {
      boxes.push(...patchChildren(old[at], node, false, added));
    } else if (at >= 0) {
      boxes.push(...refreshIndexes(old[at], node));
    } else {
      if (!listed) blockKey.set(node, key);
      else for (const row of node.childNodes) blockKey.set(row, keyOf(row));
      if (node.nodeType === Node.ELEMENT_NODE) {
        boxes.push(...node.querySelectorAll("input.task"));
        added.push(node);
      }
    }
    chosen.push(at >= 0 ? old[at] : node);
    places.push(at);
  }
  const used = new Set(places.filter((at) => at >= 0));
  old.forEach((node, at) => { if (!used.has(at)) node.remove(); });
  const keep = staying(places);
  let anchor = null;
  for (let i = chosen.length - 1; i >= 0; i--) {
    if (!keep.has(i)) parent.insertBefore(chosen[i], anchor);
    anchor = chosen[i];
  }
  return boxes;
}

// A kept block takes the new indexes of its tasks, and its boxes the
// stored state (a tick that failed has changed the box alone); its tools
// act on the task as now answered. Answers its boxes still without tools.
function refreshIndexes(kept, fresh) {
  const waiting = [];
  if (kept.nodeType !== Node.ELEMENT_NODE) return waiting;
  const now = fresh.querySelectorAll("input.task");
  kept.querySelectorAll("input.task").forEach((box, i) => {
    const task = rowTask.get(box);
    if (!task) waiting.push(box);
    if (!now[i]) return;
    box.checked = now[i].checked;
    const index = now[i].getAttribute("data-index");
    if (box.getAttribute("data-index") === index) return;
    box.setAttribute("data-index", index);
    const answered = taskOf(box);
    if (task && answered) Object.assign(task, answered);
  });
  return waiting;
}

// ---- Patching from the markup itself.
//
// Parsing the whole page and writing every fresh row out again to key it
// costs as much as the rows, while a change touches one. The core's markup
// is regular (every element closed, every "<" and quote in text and values
// escaped), so its blocks and rows are found in the text: a block is keyed
// by its own markup, and only what is new is parsed. Markup that does not
// split cleanly is drawn the way above.

const PIECE_TAG = /<!--[\s\S]*?-->|<(\/?)([A-Za-z][A-Za-z0-9-]*)(?:\s[^>]*)?>/g;
const VOID_TAGS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);
const listOpen = new WeakMap();   // a list as drawn from the markup -> its opening tag

// The nodes of `html` between `from` and `to` at the outermost level, each
// as {start, end} and for an element also its name and where its content
// starts and ends; null when the tags do not pair up.
function markupPieces(html, from, to) {
  const out = [];
  const open = [];
  let at = from;
  let start = from;
  let inner = from;
  PIECE_TAG.lastIndex = from;
  for (let m = PIECE_TAG.exec(html); m && m.index < to; m = PIECE_TAG.exec(html)) {
    const end = PIECE_TAG.lastIndex;
    if (end > to) return null;
    if (!open.length && m.index > at) out.push({ start: at, end: m.index });
    const name = m[2] ? m[2].toLowerCase() : "";
    if (!name) {
      if (!open.length) out.push({ start: m.index, end });
    } else if (m[1]) {
      if (open.pop() !== name) return null;
      if (!open.length) out.push({ start, end, name, inner, close: m.index });
    } else if (VOID_TAGS.has(name) || m[0].endsWith("/>")) {
      if (!open.length) out.push({ start: m.index, end, name, inner: end, close: end });
    } else {
      if (!open.length) {
        start = m.index;
        inner = end;
      }
      open.push(name);
    }
    at = end;
  }
  if (open.length) return null;
  if (at < to) out.push({ start: at, end: to });
  return out;
}

const isListPiece = (piece) => piece.name === "ul" || piece.name === "ol";

// The checkboxes of tasks in a piece of markup, in order: the index each
// names and whether it is ticked.
function markupBoxes(text) {
  const boxes = [];
  if (!text.includes("<input")) return boxes;
  for (const tag of text.match(/<input\s[^>]*>/g) || []) {
    const bare = tag.replace(/"[^"]*"/g, "\"\"");
    if (!/\sclass="(?:[^"]*\s)?task(?:\s[^"]*)?"/.test(tag)) continue;
    const index = /\sdata-index="(\d*)"/.exec(tag);
    boxes.push({ index: index ? index[1] : null, checked: /\schecked[\s=/>]/.test(bare) });
  }
  return boxes;
}

// The tasks of a piece's boxes as answered, without their indexes.
function piecesTasks(boxes, tasks = current.tasks) {
  if (!boxes.length) return "[]";
  return JSON.stringify(boxes.map(({ index }) => {
    const task = tasks && index !== null ? tasks[Number(index)] : null;
    if (!task) return null;
    const { index: at, ...rest } = task;
    return rest;
  }));
}

// A piece's markup without its tasks' indexes, which shift when a task
// is put in or moves.
const withoutIndexes = (text) => text.replace(/ data-index="\d*"/g, "");

function pieceKey(text, tasks = piecesTasks(markupBoxes(text))) {
  return `${withoutIndexes(text)}\u0000${tasks}`;
}

// Whether a drawn block's markup and tasks `raw` are those of `text` and
// `tasks`, its indexes aside: what comparing their keys answers.
function sameRaw(raw, text, tasks) {
  if (raw[1] !== tasks) return false;
  if (raw[0] === text) return true;
  if (raw[2] === undefined) raw[2] = withoutIndexes(raw[0]);
  return raw[2] === withoutIndexes(text);
}

// A drawn block -> the markup and the tasks it was last drawn or kept
// for, from which its key is made only when it is looked for: a block
// whose markup is the same to the letter (its indexes too) is known
// without it.
const blockRaw = new WeakMap();

function markRaw(node, text, tasks = piecesTasks(markupBoxes(text))) {
  blockRaw.set(node, [text, tasks]);
}

// Keys a node parsed from `piece` (and a list's rows); false when the
// parsed node does not match the piece. With `later`, the rows of a list
// longer than a screen's worth are left to be keyed later: they are put
// there with their markup.
function markPiece(node, html, piece, lists, later = null) {
  if (lists && isListPiece(piece)) {
    const rows = markupPieces(html, piece.inner, piece.close);
    if (!rows || rows.length !== node.childNodes.length) return false;
    listOpen.set(node, html.slice(piece.start, piece.inner));
    if (later && rows.filter((row) => row.name).length > ALL_ROWS) {
      rows.forEach((row, i) => later.push([node.childNodes[i], html.slice(row.start, row.end)]));
    } else {
      rows.forEach((row, i) => markRaw(node.childNodes[i], html.slice(row.start, row.end)));
    }
  } else {
    markRaw(node, html.slice(piece.start, piece.end));
  }
  return true;
}

// Markup is parsed into a detached element of this page's own document,
// never into a template: a template's content belongs to a document of
// its own, and moving a large parsed day from there into the page (which
// adopts every node) now and then ends the web process.
function parsed(html) {
  const holder = document.createElement("div");
  putHtml(holder, html);
  return holder;
}

function parsePiece(text) {
  const holder = parsed(text);
  return holder.childNodes.length === 1 ? holder.firstChild : null;
}

// The checkboxes of a drawn block, which stay its own while it is kept.
const blockBoxes = new WeakMap();

function boxesIn(node) {
  let boxes = blockBoxes.get(node);
  if (!boxes) {
    boxes = [...node.querySelectorAll("input.task")];
    blockBoxes.set(node, boxes);
  }
  return boxes;
}

// A kept block takes the new indexes and ticks of its boxes (see
// refreshIndexes), as its markup `now` gives them.
function refreshBoxes(kept, now) {
  const waiting = [];
  if (kept.nodeType !== Node.ELEMENT_NODE || !now.length) return waiting;
  boxesIn(kept).forEach((box, i) => {
    const task = rowTask.get(box);
    if (!task) waiting.push(box);
    if (!now[i]) return;
    if (box.checked !== now[i].checked) box.checked = now[i].checked;
    const index = now[i].index;
    if (index === null || box.getAttribute("data-index") === index) return;
    box.setAttribute("data-index", index);
    const answered = taskOf(box);
    if (task && answered) Object.assign(task, answered);
  });
  return waiting;
}

// patchChildren from the markup's pieces; null when a piece does not parse
// as it split, and the page is then drawn afresh.
function patchPieces(parent, html, pieces, lists, added) {
  const old = [...parent.childNodes];
  const used = new Uint8Array(old.length);
  // Most blocks are where they were, or further on by a block and its line
  // break when one before them went: those are matched in place. A line
  // break between blocks (and between a list's rows) is matched only where
  // the drawn page stands, as one break is as good as another: taken from
  // further on, it would step past the block there, and every block after
  // a new one would be missed. The rest are looked up by key among the
  // drawn blocks not matched yet.
  const same = (at, piece) => {
    const node = old[at];
    if (piece.listed) return isList(node) && listOpen.get(node) === piece.key;
    if (lists && isList(node)) return false;
    const raw = rawOf(node);
    return !!raw && sameRaw(raw, piece.text, piece.tasks);
  };
  const places = [];
  const missed = [];
  let expected = 0;
  const found = pieces.map((piece, i) => {
    const text = html.slice(piece.start, piece.end);
    const listed = lists && isListPiece(piece);
    const now = listed ? null : markupBoxes(text);
    const item = { piece, text, listed, now, tasks: listed ? "" : piecesTasks(now), key: listed ? html.slice(piece.start, piece.inner) : null };
    let at = -1;
    const reach = piece.name ? 2 : 0;
    for (let tried = expected; tried <= expected + reach; tried++) {
      if (tried < old.length && !used[tried] && same(tried, item)) {
        at = tried;
        break;
      }
    }
    if (at >= 0) {
      used[at] = 1;
      expected = at + 1;
    } else {
      missed.push(i);
    }
    places.push(at);
    return item;
  });
  if (missed.length && used.some((u) => !u)) {
    const waiting = new Map();
    old.forEach((node, at) => {
      if (used[at]) return;
      const raw = lists && isList(node) ? null : rawOf(node);
      const known = lists && isList(node) ? listOpen.get(node) : raw && pieceKey(raw[0], raw[1]);
      if (known === undefined) return;
      if (!waiting.has(known)) waiting.set(known, []);
      waiting.get(known).push(at);
    });
    for (const i of missed) {
      const item = found[i];
      const queue = waiting.get(item.listed ? item.key : pieceKey(item.text, item.tasks));
      if (!queue || !queue.length) continue;
      places[i] = queue.shift();
      used[places[i]] = 1;
    }
  }
  const boxes = [];
  const chosen = [];
  for (let i = 0; i < found.length; i++) {
    const { piece, text, listed, now, tasks } = found[i];
    const at = places[i];
    let node = at >= 0 ? old[at] : null;
    if (at >= 0 && listed) {
      const rows = markupPieces(html, piece.inner, piece.close);
      const inside = rows && patchPieces(node, html, rows, false, added);
      if (!inside) return null;
      boxes.push(...inside);
    } else if (at >= 0) {
      boxes.push(...refreshBoxes(node, now));
      blockRaw.set(node, [text, tasks]);
    } else {
      node = parsePiece(text);
      if (!node || !markPiece(node, html, piece, listed)) return null;
      if (node.nodeType === Node.ELEMENT_NODE) {
        boxes.push(...node.querySelectorAll("input.task"));
        added.push(node);
      }
    }
    chosen.push(node);
  }
  old.forEach((node, at) => { if (!used[at]) node.remove(); });
  const keep = staying(places);
  let anchor = null;
  for (let i = chosen.length - 1; i >= 0; i--) {
    if (!keep.has(i)) parent.insertBefore(chosen[i], anchor);
    anchor = chosen[i];
  }
  return boxes;
}

// The whole page from its markup, every block keyed; false when it does
// not split cleanly. With `inPlace`, what is drawn already (another day)
// is made into the new page where it can be (see morphChildren); the same
// day's rows are put in afresh, as a row that moved keeps its element only
// when it is matched by its key.
function putPieces(preview, html, pieces, inPlace = false) {
  const fresh = parsed(html);
  const nodes = [...fresh.childNodes];
  let later = [];
  if (nodes.length !== pieces.length || !nodes.every((node, i) => markPiece(node, html, pieces[i], true, later))) return false;
  if (inPlace && preview.firstChild) {
    const kept = new Map();
    morphChildren(preview, fresh, kept);
    later = later.map(([node, text]) => [kept.get(node) || node, text]);
  } else {
    const all = document.createRange();
    all.selectNodeContents(fresh);
    preview.replaceChildren(all.extractContents());
  }
  if (later.length) markRowsLater(later, current.tasks);
  return true;
}

// ---- Another day in the rows already drawn.
//
// In WebKitGTK a page that opens one day after another grows with the days
// drawn afresh (about twice as fast as when the rows are kept), so a day
// opened after another is drawn in what is there: the drawn blocks, rows
// and their parts become those of the new day where they are of the same
// kind, in the same order, taking the new text and attributes, and the
// rows' tools are aimed at the new tasks. Only what the new day has more
// of is put in, and only what it has less of taken out.

// How far on a drawn node of the same kind is looked for before a fresh
// node is put in: a heading or a paragraph more or less before a list.
const MORPH_REACH = 3;

function sameKind(a, b) {
  if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
  return a.nodeName !== "INPUT" || a.type === b.type;
}

// The drawn node `node` now stands for the fresh `fresh`: what it was
// known by goes, and it takes the fresh one's keys.
function keepFor(node, fresh, kept) {
  kept.set(fresh, node);
  for (const map of [blockRaw, listOpen]) {
    if (map.has(fresh)) map.set(node, map.get(fresh));
    else map.delete(node);
  }
  blockKey.delete(node);
  blockBoxes.delete(node);
  unkeyed.delete(node);
  rowTask.delete(node);
  ownStop.delete(node);
}

function morphNode(node, fresh, kept) {
  if (node.nodeType !== Node.ELEMENT_NODE) {
    if (node.nodeValue !== fresh.nodeValue) node.nodeValue = fresh.nodeValue;
    return;
  }
  for (const { name } of [...node.attributes]) if (!fresh.hasAttribute(name)) node.removeAttribute(name);
  for (const { name, value } of fresh.attributes) {
    if (!/^on/i.test(name) && node.getAttribute(name) !== value) node.setAttribute(name, value);
  }
  if (node.tagName === "INPUT" && node.checked !== fresh.checked) node.checked = fresh.checked;
  keepFor(node, fresh, kept);
  morphChildren(node, fresh, kept);
}

// Makes the drawn children of `parent` those of the detached `fresh`,
// keeping every drawn node that a fresh one of its kind comes to in order
// and moving in the fresh node only where none does. A row's tools stay
// while the checkbox they follow stays (decorateRow aims them); its place
// and note are made anew.
function morphChildren(parent, fresh, kept) {
  const drawn = [];
  const decorations = [];
  for (const node of parent.childNodes) (isDecoration(node) ? decorations : drawn).push(node);
  keepInOrder(parent, drawn, [...fresh.childNodes], MORPH_REACH, sameKind, (node, now) => morphNode(node, now, kept));
  for (const node of decorations) {
    const box = node.previousSibling;
    const stays = toolsAim.has(node) && box && box.nodeName === "INPUT" && box.classList.contains("task");
    if (!stays) node.remove();
  }
}

// Keying a long list's rows reads every row's markup and tasks, which the
// first frame of a day does not need: they are keyed after it is painted,
// a chunk at a time, each with the tasks it was drawn for. A change that
// comes first keys the rows it looks at then (see rawOf): taken for
// unknown, every row of the day would be drawn afresh, and WebKitGTK keeps
// memory for each row taken out of the page.
const MARK_CHUNK = 400;
const unkeyed = new WeakMap();   // a drawn row not keyed yet -> its markup and the tasks it was drawn for

// What blockRaw holds for a drawn block, keying it first if it is a row
// still waiting for its key.
function rawOf(node) {
  const waiting = unkeyed.get(node);
  if (waiting) {
    unkeyed.delete(node);
    if (!blockRaw.has(node)) markRaw(node, waiting[0], piecesTasks(markupBoxes(waiting[0]), waiting[1]));
  }
  return blockRaw.get(node);
}

function markRowsLater(rows, tasks) {
  for (const [node, text] of rows) unkeyed.set(node, [text, tasks]);
  const drawn = ++marksDrawn;
  const chunk = (from) => {
    // Rows kept for a later drawing are keyed by it.
    if (drawn !== marksDrawn) return;
    const end = Math.min(rows.length, from + MARK_CHUNK);
    let shown = false;
    for (let i = from; i < end; i++) {
      const node = rows[i][0];
      if (!node.isConnected) continue;
      shown = true;
      rawOf(node);
    }
    // Once the rows are gone (another day, or drawn afresh), so is the work.
    if (end < rows.length && shown) afterPaint(() => chunk(end));
  };
  cancelAnimationFrame(markFrame);
  markFrame = requestAnimationFrame(() => afterPaint(() => chunk(0)));
}

let markFrame = 0;
let marksDrawn = 0;

// Draws the core's page into `preview`, patching what is drawn when it
// was drawn for the same day and labels. Answers the checkboxes that still
// need their tools and the blocks put in (all of the page when it was
// drawn afresh). `anotherDay`: what is drawn was drawn for another day.
function putPage(preview, anotherDay) {
  const context = blocksContext();
  const html = current.html;
  const drawn = [...preview.childNodes];
  const patch = context === blocksFrom && drawn.some((node) => blockKey.has(node) || blockRaw.has(node) || isList(node));
  blocksFrom = context;
  const pieces = markupPieces(html, 0, html.length);
  if (pieces) {
    const added = [];
    const boxes = patch ? patchPieces(preview, html, pieces, true, added) : null;
    if (boxes) return { boxes, added };
    if (putPieces(preview, html, pieces, anotherDay)) return { boxes: [...preview.querySelectorAll("input.task")], added: [preview] };
  }
  const fresh = parsed(html);
  preview.replaceChildren();
  const added = [];
  const boxes = patchChildren(preview, fresh, true, added);
  return { boxes, added: [preview] };
}

// Runs `work` after the browser has had its turn to paint: as a message
// posted from the next frame's callback, which arrives once that frame is
// painted. (A background task is no such promise: a busy browser may run
// it before the frame.)
// Work waiting for a frame waits in one queue behind one frame callback,
// and the same function once: a hidden page runs no frames, and what it
// was asked meanwhile runs once it shows.
const paintWaiting = [];

function afterPaint(work) {
  if (paintWaiting.includes(work)) return;
  paintWaiting.push(work);
  if (paintWaiting.length > 1) return;
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      for (const next of paintWaiting.splice(0)) {
        try {
          next();
        } catch (error) {
          showError(error);
        }
      }
    };
    channel.port2.postMessage(null);
  });
}

// The date the rendered page was last drawn for: rows glide only within
// a day, as another day's rows are not the ones that moved.
let drawnDate = "";

function renderPreview() {
  if (!current) return;
  const preview = $("preview");
  shownKey = previewKey();
  const sameDay = drawnDate === current.date;
  drawnDate = current.date;
  let decorated = [preview];
  // Another day's rows (kept, see morphChildren) are come in on from the
  // first again.
  if (!sameDay && toolsOpenIn) {
    if (toolsOpenIn.isConnected) openRowStops(toolsOpenIn, false);
    toolsOpenIn = null;
  }
  // Read before the new rows go in, while the layout is still clean.
  const atTop = preview.scrollTop === 0 && $("view-day").parentElement.scrollTop === 0;
  // The glide moves whole rows, not their boxes.
  const draw = sameDay ? settle : (root, selector, keyOf, update) => {
    stopGlides(root);
    update();
  };
  draw(preview, "input.task", (box) => box.dataset.text, () => {
    if (current.body.trim()) {
      const { boxes, added } = putPage(preview, !sameDay);
      decorateRows(boxes, atTop);
      // The tools are fitted before the rows that moved are measured for
      // their glide (a day short enough to glide is laid out for it
      // anyway); a longer day's in the next frame, once the labels' looks
      // are in, so that it is laid out once.
      if (sameDay && (current.tasks || []).length <= ALL_ROWS) fitTools();
      // Kept blocks keep their labels' looks: only what was put in needs
      // them (and, under a filter, every row its place in it).
      decorated = filterActive() ? [preview] : added;
    } else {
      blocksFrom = "";
      decorated = [preview];
      const empty = date === today ? "Your panda is hungry. Add the first task above." : "Nothing is planned for this day.";
      preview.replaceChildren(element("p", "empty", tr(empty)));
    }
  }, (box) => box.closest("li") || box);
  for (const root of decorated) later("decoratePreview", root);
  // Rows kept from another day were put in nowhere, and the stops in them
  // are set here.
  if (!sameDay) fitStops(preview);
  keepListOneStop();
  fitToolsSoon();
  followTracking(() => (current.tasks || []).find((t) => t.running != null) || null);
}

// The zone is part of what was drawn: every time on the page is written in
// it, so a new zone draws the rows again.
function previewKey() {
  return JSON.stringify([current.date, current.rev, current.tasks, labelList, trackingOn, currentZone()]);
}

async function tick(box) {
  const task = taskOf(box);
  if (!task) return;
  const done = box.checked;
  const day = date;
  sound(done ? "tok" : "undo");
  try {
    const answer = await setDone({ date: day, index: task.index, text: task.text, done });
    if (answer.date !== date || editing) {
      followOwnChange();
      return;
    }
    current = answer;
    renderPreview();
    renderHeader();
    if (done) {
      later("feed", box, $("grove") && $("grove").querySelector(".panda"));
      const tasks = answer.tasks || [];
      if (tasks.length >= 3 && tasks.every((t) => t.done)) {
        later("shower", 46);
        sound("level");
      }
    }
    later("renderCalendar");
    followOwnChange();
  } catch (error) {
    showError(error);
    openDay(date).catch(showError);
  }
}
