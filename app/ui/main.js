// The main window's day view: one day's page, rendered with live task rows
// or as its Markdown in an editor that saves while the user types; the
// page machinery every view of the window relies on (which day and view
// show, loading, refreshing after changes from elsewhere, removal with
// undo, the menu's commands, start-up); and the add form.
//
// The page never writes data itself: every change is a command, and every
// change made elsewhere arrives as the event "changed". What the user typed
// is never dropped: a save that fails keeps the text and its dirtiness, a
// load saves first, and a refresh never replaces a dirty editor.
"use strict";

// ---- Page state.

let today = "";
let date = "";
let current = null;
let month = "";
let view = "day";
let editing = false;
let buffer = null;          // {date, rev, sent} while the editor holds a day
let saveTimer = 0;
let firstEdit = 0;
let saving = Promise.resolve();
let saves = 0;
let openSeq = 0;
let fallenToday = 0;
let shownKey = "";          // what the rendered page was last drawn from
let sceneKey = "";
let soundSwitch = true;
let refreshTimer = 0;

// A reloaded page has lost what reached only `draft`, and its first draft
// would replace the edit the shell still holds: that edit is saved first,
// and while that fails no draft is sent.
let draftHeld = true;
let draftChain = Promise.resolve();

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

function editor() {
  return $("editor");
}

function dirty() {
  return !!buffer && editor().value !== buffer.sent;
}

function hideError() {
  const banner = $("error");
  if (banner) banner.hidden = true;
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

async function openDay(day) {
  const seq = ++openSeq;
  let answer;
  let fallen;
  for (;;) {
    await flush();
    const before = saves;
    [answer, fallen] = await readDay(day);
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
  } else {
    buffer = null;
    renderPreview();
  }
  if (changed || !$("add-date").value) resetPlan();
  renderHeader();
  later("renderCalendar");
  await showUpcoming(seq);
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

function renderHeader() {
  if (!current) return;
  const title = dayTitle(date);
  $("day-title").textContent = title;
  $("day-date").textContent = title === longDate(date) ? "" : longDate(date);
  const tasks = current.tasks || [];
  const done = tasks.filter((t) => t.done).length;
  const state = $("day-state");
  state.hidden = !tasks.length;
  state.textContent = done === tasks.length ? tr("All done") : tr("{open} to do, {done} done", { n: tasks.length - done, open: tasks.length - done, done });
  drawScene();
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
  drawWorld(svg, scene);
  if (typeof fitScene === "function") fitScene(svg);
  growStalks(svg, date, tasks);
  const panda = svg.querySelector(".panda");
  if (panda) {
    panda.setAttribute("tabindex", "0");
    panda.setAttribute("role", "button");
    panda.setAttribute("aria-label", name ? tr("Pet {name}", { name }) : tr("Pet the panda"));
  }
  const says = $("says");
  if (says) says.hidden = date !== today;
  placeBubble();
}

// The name of a stalk's growing in, by which a redraw waits for it.
const GROW_ID = "grow";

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
    sway.animate([
      { transform: "scaleY(0)" }, { transform: "scaleY(1.08)", offset: 0.8 }, { transform: "scaleY(1)" },
    ], { id: GROW_ID, duration: 900, delay: 350, easing: "ease-out", fill: "backwards" });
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
  for (const control of document.querySelectorAll(".day-buttons button, .day-buttons .segmented")) {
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
    head.animate([{ transform: "rotate(0deg)" }, { transform: "rotate(-7deg)" }, { transform: "rotate(7deg)" }, { transform: "rotate(0deg)" }],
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

function planButton(task) {
  const b = element("button", "plan");
  b.type = "button";
  if (task.done) {
    b.textContent = task.done_at ? when(task.done_at, date) : tr("Details");
    b.setAttribute("aria-label", tr("Details for {task}", { task: task.text }));
    if (task.done_at) b.classList.add("set");
  } else if (task.start !== null && task.start !== undefined) {
    b.textContent = tr("{from} to {to}", { from: hm(task.start), to: hm(task.start + (task.minutes || 30)) });
    b.classList.add("open", "set");
    b.setAttribute("aria-label", tr("Details for {task}", { task: task.text }));
  } else if (task.remind_at) {
    const at = when(task.remind_at, date);
    b.textContent = tr("Reminder {when}", { when: at });
    b.classList.add("open", "set");
    b.setAttribute("aria-label", tr("Reminder for {task}, {when}", { task: task.text, when: at }));
  } else {
    b.textContent = tr("Plan");
    b.classList.add("open");
    b.setAttribute("aria-label", tr("Reminder for {task}", { task: task.text }));
  }
  b.addEventListener("click", () => later("openTask", task, date, false));
  return b;
}

function toolsFor(task) {
  const tools = element("span", "tools");
  const day = date;
  const join = joinButton(task);
  if (join) tools.append(join);
  if (task.muted && !task.done) tools.append(element("span", "muted-mark", tr("muted")));
  const track = trackButton(task, () => {
    toggleTimer(task, day).then(() => {
      sound("add");
      refresh();
    }, showError);
  });
  if (track) tools.append(track);
  const edit = element("button", "edit", tr("Edit"));
  edit.type = "button";
  edit.setAttribute("aria-label", tr("Edit {task}", { task: task.text }));
  edit.addEventListener("click", () => later("openTask", task, day, true));
  tools.append(edit);
  const labels = later("labelButton", task, day);
  if (labels) tools.append(labels);
  tools.append(removeButton(task, async () => {
    const place = await removeTask(task, day);
    if (place) place();
  }), planButton(task));
  return tools;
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

function decorateRow(box) {
  const task = taskOf(box);
  if (!task) return;
  rowTask.set(box, task);
  box.after(toolsFor(task));
  const row = box.closest("li");
  if (!row || task.done) return;
  // Under the task's line, before its sub-tasks: its place, then its note.
  const under = [later("placeChip", task), task.note_html ? noteFor(task) : null].filter(Boolean);
  if (!under.length) return;
  const line = box.parentElement.tagName === "P" ? box.parentElement : null;
  const nested = [...row.children].find((c) => c.tagName === "UL" || c.tagName === "OL");
  if (line) line.after(...under);
  else if (nested) nested.before(...under);
  else row.append(...under);
}

function decorateRows(boxes, atTop) {
  const drawn = ++rowsDrawn;
  const eager = atTop && boxes.length > ALL_ROWS ? EAGER_ROWS : boxes.length;
  for (let i = 0; i < eager; i++) decorateRow(boxes[i]);
  const rest = (from) => {
    if (drawn !== rowsDrawn) return;
    const end = Math.min(boxes.length, from + CHUNK_ROWS);
    for (let i = from; i < end; i++) if (boxes[i].isConnected && !rowTask.has(boxes[i])) decorateRow(boxes[i]);
    if (end < boxes.length) afterPaint(() => rest(end));
  };
  // From inside the frame, so the first chunk waits until it is painted.
  if (eager < boxes.length) requestAnimationFrame(() => afterPaint(() => rest(eager)));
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
  // A label's open count shows in the sidebar, not on the page.
  return JSON.stringify([current.date, today, labelList.map((l) => [l.name, l.color]), trackingOn, labelFilter]);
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

// Draws the core's page into `preview`, patching what is drawn when it
// was drawn for the same day and labels. Answers the checkboxes that still
// need their tools and the blocks put in (all of the page when it was
// drawn afresh).
function putPage(preview) {
  const context = blocksContext();
  const fresh = document.createElement("template");
  putHtml(fresh, current.html);
  const patch = context === blocksFrom && [...preview.childNodes].some((node) => blockKey.has(node) || isList(node));
  blocksFrom = context;
  if (!patch) preview.replaceChildren();
  const added = [];
  const boxes = patchChildren(preview, fresh.content, true, added);
  return { boxes, added: patch ? added : [preview] };
}

// Runs `work` after the browser has had its turn to paint: as a background
// task where the scheduler offers them, else as a message posted from the
// next frame's callback, which arrives once that frame is painted.
function afterPaint(work) {
  if (window.scheduler && typeof scheduler.postTask === "function") {
    scheduler.postTask(work, { priority: "background" }).catch(showError);
    return;
  }
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      work();
    };
    channel.port2.postMessage(null);
  });
}

function renderPreview() {
  if (!current) return;
  const preview = $("preview");
  shownKey = previewKey();
  let decorated = [preview];
  // Read before the new rows go in, while the layout is still clean.
  const atTop = preview.scrollTop === 0 && $("view-day").parentElement.scrollTop === 0;
  // The glide moves whole rows, not their boxes.
  settle(preview, "input.task", (box) => box.dataset.text, () => {
    if (current.body.trim()) {
      const { boxes, added } = putPage(preview);
      decorateRows(boxes, atTop);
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
  followTracking(() => (current.tasks || []).find((t) => t.running != null) || null);
}

function previewKey() {
  return JSON.stringify([current.date, current.rev, current.tasks, labelList, trackingOn]);
}

async function tick(box) {
  const task = taskOf(box);
  if (!task) return;
  const done = box.checked;
  const day = date;
  sound(done ? "tok" : "undo");
  try {
    const answer = await invoke("set_done", { date: day, index: task.index, text: task.text, done });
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

// ---- Removing a task, with undo.

async function removeTask(task, day) {
  const id = await invoke("remove_task", { date: day, index: task.index, text: task.text });
  const row = [...$("preview").querySelectorAll("input.task")].find((b) => b.dataset.text === task.text);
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
  await refresh();
  if (!task.done && view === "day") later("sulk");
  return () => {
    if (view === "day") $("add-input").focus({ preventScroll: true });
  };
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

function refreshSoon() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => refresh().catch(showError), 40);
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
  for (const v of VIEWS) $(`view-${v}`).hidden = v !== name;
  markViews();
  document.querySelector("main.content").classList.toggle("scenic", name === "day");
  later("paintFilterBar");
  if (name === "day") requestAnimationFrame(() => { if ($("grove") && typeof fitScene === "function") fitScene($("grove")); });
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

const MENU = {
  new: async () => { await leaveEditing(); if (view !== "day") await openDay(date); $("add-input").focus(); },
  "new-today": async () => { await leaveEditing(); await openDay(today); $("add-input").focus(); },
  search: () => { $("search").focus(); $("search").select(); },
  edit: async () => { if (view !== "day") await openDay(date); await setEditing(!editing); },
  today: () => openDay(today),
  "close-day": () => later("openEvening"),
  prev: () => (view === "calendar" ? later("calendarStep", -1) : openDay(addDays(date, -1))),
  next: () => (view === "calendar" ? later("calendarStep", 1) : openDay(addDays(date, 1))),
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

// ---- The add form.

let reading = { for: "", said: null, literal: false, seq: 0 };

function resetPlan(sent) {
  const keep = (id, value) => !sent || $(id).value === value;
  if (keep("add-date", sent && sent.date)) $("add-date").value = date;
  if (keep("add-time", sent && sent.time)) {
    $("add-time").value = "";
    $("add-more").hidden = true;
  }
  if (keep("add-note", sent && sent.note)) {
    $("add-note").value = "";
    noteField.show();
  }
  if (keep("add-link", sent && sent.link)) $("add-link").value = "";
  if (!sent || ($("add-note").value === "" && $("add-link").value === "")) setDetails(false, false);
}

function setDetails(open, moveFocus = true) {
  $("add-extra").hidden = !open;
  $("add-details").setAttribute("aria-expanded", String(open));
  if (!moveFocus) return;
  if (open) noteField.edit();
  else $("add-input").focus();
}

function paintReading() {
  const line = $("add-quick");
  const text = $("add-input").value;
  const said = reading.said;
  const shows = !!said && !!said.about && !reading.literal && reading.for === text;
  line.hidden = !shows;
  if (shows) $("add-quick-text").textContent = tr("{about}: “{text}”", { about: said.about, text: said.text });
  // The typed text stays clear of the reading shown over the field's end.
  $("add-input").style.paddingRight = shows ? `${Math.ceil(line.getBoundingClientRect().width) + 12}px` : "";
  // An empty time face says the time the words give, which the add keeps.
  later("pickHint", $("add-time"), shows && said.time !== null && said.time !== undefined ? hm(said.time) : "");
}

async function readWords() {
  const text = $("add-input").value;
  const seq = ++reading.seq;
  if (!text.trim()) {
    reading.literal = false;
    reading.for = text;
    reading.said = null;
    paintReading();
    return;
  }
  const said = await invoke("parse_quick", { text }).catch(() => null);
  if (seq !== reading.seq) return;
  reading.for = text;
  reading.said = said;
  paintReading();
}

function keepLiteral() {
  reading.literal = true;
  paintReading();
}

function reminderAt(day, minutes) {
  const at = parseDate(day);
  at.setHours(Math.floor(minutes / 60), minutes % 60, 0, 0);
  return Math.floor(at.getTime() / 1000);
}

async function addTask(event) {
  event.preventDefault();
  const field = $("add-input");
  const text = field.value;
  if (!text.trim()) {
    field.focus();
    return;
  }
  const day = $("add-date").value || date;
  const time = $("add-time").value;
  const note = $("add-note").value;
  const link = $("add-link").value;
  const literal = reading.literal;
  const read = reading.for === text && !literal && reading.said ? reading.said : null;
  field.value = "";
  let answer;
  try {
    if (time) {
      const start = Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));
      answer = await invoke("add_task", {
        date: day, text, start, minutes: Number($("add-minutes").value) || 30,
        remind: $("add-remind").checked ? reminderAt(day, start) : null, note, link,
      });
    } else {
      answer = await invoke("add_quick", { date: day, text, literal, note, link });
    }
  } catch (error) {
    // Put back only into an empty field: the user may have begun the next
    // task, which must not be overwritten; the message then names the text.
    if (field.value === "") {
      field.value = text;
      showError(error);
    } else {
      showError(`${tr("Not added: “{text}”", { text })} ${error && error.message ? error.message : error}`);
    }
    return;
  }
  // The tune comes with the new row, once that frame is painted: the first
  // tune of a session wakes the audio device, which takes longer than
  // drawing the row and would hold it back.
  if (document.hidden) sound("add");
  else {
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        sound("add");
      };
      channel.port2.postMessage(null);
    });
  }
  reading = { for: "", said: null, literal: false, seq: reading.seq + 1 };
  paintReading();
  const mention = time || (read && read.time !== null && read.time !== undefined ? hm(read.time) : "");
  if (answer.date !== date || mention) {
    const where = answer.date === today ? null : fmt(answer.date, { weekday: "long", day: "numeric", month: "long" });
    const words = where
      ? (mention ? tr("Planned for {day}, {time}", { day: where, time: mention }) : tr("Planned for {day}", { day: where }))
      : (mention ? tr("Planned for today, {time}", { time: mention }) : tr("Planned for today"));
    later("toast", words, false);
  }
  // Clear only what still holds what this add sent: the user may already
  // be planning the next task.
  resetPlan({ date: day, time, note, link });
  field.focus();
  if (answer.date === date && !editing) {
    current = answer;
    renderPreview();
    renderHeader();
  }
  later("renderCalendar");
  followOwnChange();
}

function installAddForm() {
  const field = $("add-input");
  field.addEventListener("input", () => readWords());
  field.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !event.defaultPrevented && !$("add-quick").hidden && !event.isComposing) {
      event.preventDefault();
      keepLiteral();
    }
  });
  $("add-quick-keep").addEventListener("click", () => {
    keepLiteral();
    field.focus();
  });
  $("add-form").addEventListener("submit", addTask);
  $("add-time").addEventListener("change", () => {
    $("add-more").hidden = !$("add-time").value;
    field.focus();
  });
  $("add-date").addEventListener("change", () => field.focus());
  $("add-details").addEventListener("click", () => setDetails($("add-extra").hidden));
  $("add-note").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      $("add-form").requestSubmit();
    }
  });
  $("add-repeat").addEventListener("click", () => later("newRoutine", {
    text: field.value, start: $("add-date").value || date, time: $("add-time").value, minutes: Number($("add-minutes").value) || 30,
  }));
}

// A description field shown rendered until it is edited.
function mdField(field) {
  const shown = element("div", "md-view markdown");
  shown.id = `${field.id}-view`;
  shown.tabIndex = 0;
  shown.setAttribute("role", "region");
  shown.setAttribute("aria-label", tr("Description, rendered. Press Enter to edit"));
  field.before(shown);
  let seq = 0;
  const edit = () => {
    seq += 1;
    shown.hidden = true;
    field.hidden = false;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  };
  const show = async () => {
    const mine = ++seq;
    const text = field.value;
    if (!text.trim()) {
      shown.replaceChildren(element("p", "placeholder", field.placeholder));
    } else {
      let html;
      try {
        html = await invoke("render_markdown", { text });
      } catch (error) {
        showError(error);
        return;
      }
      if (mine !== seq || document.activeElement === field) return;
      putHtml(shown, typeof html === "string" ? html : "");
      for (const box of shown.querySelectorAll("input[type=checkbox]")) box.replaceWith(box.checked ? "☑ " : "☐ ");
    }
    if (mine !== seq) return;
    field.hidden = true;
    shown.hidden = false;
  };
  shown.addEventListener("focus", (event) => { if (!(event.target instanceof HTMLAnchorElement)) edit(); });
  shown.addEventListener("keydown", (event) => { if (event.key === "Enter" && event.target === shown) edit(); });
  shown.addEventListener("pointerdown", (event) => {
    if (event.target instanceof Element && event.target.closest("a")) event.preventDefault();
  });
  field.addEventListener("blur", () => setTimeout(() => { if (document.activeElement !== field) show(); }, 0));
  show();
  return { show, edit };
}

const noteField = mdField($("add-note"));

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
  box.addEventListener("keydown", editorKeys);
  box.addEventListener("blur", sendDraft);
  document.addEventListener("visibilitychange", () => { if (document.hidden) sendDraft(); });
  window.addEventListener("pagehide", sendDraft);
  const preview = $("preview");
  preview.addEventListener("change", (event) => {
    if (event.target instanceof HTMLInputElement && event.target.matches("input.task")) tick(event.target);
  });
  preview.addEventListener("keydown", (event) => {
    const target = event.target;
    if (!(target instanceof HTMLInputElement) || !target.matches("input.task") || event.isComposing) return;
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
  const band = $("grove");
  band.addEventListener("click", pet);
  band.addEventListener("keydown", pet);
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
  await labelsChanged();
  await openDay(today);
  const guiding = await later("guideCheck");
  // The keyboard goes to the add field unless something took it meanwhile.
  if (!guiding && (document.activeElement === document.body || !document.activeElement)) $("add-input").focus();
  later("reviewCheck");
  const status = await invoke("sync_status").catch(() => null);
  later("paintSync", status);
}

// Runs `run` once every script of the page has run. The scripts after this
// one define what start-up calls, and they may arrive in any order and at
// any pace: a timer could fire while one of them is still on its way.
function whenLoaded(run) {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => run(), { once: true });
  else setTimeout(run, 0);
}

installDayView();
whenLoaded(() => {
  starting = start();
  starting.catch(showError);
});
