// The menu-bar panel: today's tasks, open ones first, each with its box,
// its time, timing, joining and Remove with undo; a one-line add field with
// an optional time; the grove with the panda's saying and the day's cane.
// It always shows today, asked again on every refresh, so a panel opened
// on a new day shows the new day.
//
// From the page's other scripts:
//   common.js: $, bare, currentZone, describeBy, dots, drawCane, element, fmt, followTracking,
//     invoke, joinButton, keepFocus, listen, loadLabels, pad, placeChildren, removeButton,
//     removing, setDepth, setDone, settle, showError, stopGlides, tailLabels, timeNote,
//     toggleTimer, tr, trNodes, trackButton, trackingOn, when.
//   pick.js: openPicker.
//   scene.js: drawWorld, fitScene, skyAt.
"use strict";

let date = "";
let refreshSeq = 0;
let undoId = null;
let undoTimer = 0;
const UNDO_MS = 8000;

// A full refresh (at load and on "changed") asks the date, the day, the
// settings and the labels. Showing the panel changes none of the settings
// or labels ("changed" would have said so), so it asks only the date and,
// in the same turn, the day of the date it last showed; only a new date
// costs a second turn.
async function refresh(full = true, glide = full) {
  const seq = ++refreshSeq;
  const guess = date;
  const [day, guessed, settings] = await Promise.all([
    invoke("get_today"),
    guess ? invoke("day", { date: guess }).catch(() => null) : null,
    full ? invoke("settings").catch(() => null) : null,
    full ? loadLabels() : null,
  ]);
  const answer = guessed && day === guess ? guessed : await invoke("day", { date: day });
  if (seq !== refreshSeq) return;
  date = day;
  if (settings && typeof settings === "object") trackingOn = settings.tracking !== false && settings.tracking !== "off";
  drawDay(answer, glide);
}

function refreshSoon() {
  refresh().catch(showError);
}

// A hidden panel draws nothing for a change: it only notes that its day is
// out of date, and reads it once when shown. (Each drawing of a hidden
// page leaves what it let go in the page until the next frame, and a
// hidden page has none: with the app in the tray, a change a second would
// grow the panel by a megabyte a second on a busy day.)
let stale = false;

function changed() {
  if (document.hidden) {
    stale = true;
    return;
  }
  refreshSoon();
}

function shown() {
  const full = stale;
  stale = false;
  return refresh(full, false);
}

// ---- Drawing.

function keyed(button, task, kind) {
  button.dataset.key = `${task.index}|${task.text}|${kind}`;
  return button;
}

function timeOf(task) {
  if (!task.done && task.start !== null && task.start !== undefined) {
    const m = ((task.start % 1440) + 1440) % 1440;
    return { text: `${pad(Math.floor(m / 60), 2)}:${pad(m % 60, 2)}`, at: null };
  }
  const at = task.done ? task.done_at : task.remind_at;
  return at ? { text: when(at, date), at } : null;
}

// The task each drawn row stands for now: a row is kept when a change
// elsewhere in the day only moved its task's place in the day (its index),
// and its controls act on the task as last answered.
const rowTask = new WeakMap();

function row(day, task) {
  const li = element("li", task.done ? "pop-row done" : "pop-row");
  rowTask.set(li, task);
  const now = () => rowTask.get(li);
  setDepth(li, task.depth);
  const label = element("label", "pop-task");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.className = "task";
  box.checked = task.done;
  box.dataset.index = String(task.index);
  box.dataset.text = task.text;
  box.addEventListener("change", () => tick(day, now(), box.checked));
  const names = task.labels || [];
  const tail = tailLabels(task.text, names);
  label.append(box, " ", element("bdi", "", bare(task.text, names)));
  li.append(label);
  if (tail.length) li.append(dots(tail));
  const time = timeOf(task);
  if (time) {
    const span = element("span", "pop-time", time.text);
    span.setAttribute("aria-label", task.done ? tr("Finished {when}", { when: time.text })
      : time.at ? tr("Reminder {when}", { when: time.text }) : tr("Starts {when}", { when: time.text }));
    li.append(span);
  }
  const note = timeNote(null, task, day);
  if (note) li.append(note);
  describeBy(box, note);
  const tools = element("span", "pop-tools");
  const join = joinButton(task);
  if (join) {
    // A meeting's button is short, its service in its name; a plain web
    // link keeps the site's name, as there is nothing to join.
    if (join.classList.contains("meeting")) join.textContent = tr("Join");
    tools.append(keyed(join, task, "join"));
  }
  const track = trackButton(task, () => toggleTimer(now(), day).then(refresh).catch(showError));
  if (track) {
    if (track instanceof HTMLButtonElement) keyed(track, task, "track");
    if (task.running != null || task.done) li.append(track);
    else tools.append(track);
  }
  tools.append(keyed(removeButton(task, () => removeTask(day, now())), task, "remove"));
  li.append(tools);
  return li;
}

let drawCount = 0;

// A row is kept while everything it shows is the same: the task as the
// core answered it (but for its place in the day, which a change to
// another task shifts), the day it is read against and the timing switch.
function rowKey(dayDate, task) {
  const shown = JSON.stringify(task, function unplaced(name, value) {
    return this === task && name === "index" ? undefined : value;
  });
  // Its time is written in the page's zone: a new zone draws it again.
  return `${dayDate}|${trackingOn}|${currentZone()}|${shown}`;
}

// A kept row takes its task's place in the day as now answered.
function renumber(li, task) {
  rowTask.set(li, task);
  const box = li.querySelector("input.task");
  const index = String(task.index);
  if (!box || box.dataset.index === index) return;
  box.dataset.index = index;
  for (const button of li.querySelectorAll("[data-key]")) {
    button.dataset.key = `${index}|${button.dataset.key.slice(button.dataset.key.indexOf("|") + 1)}`;
  }
}

function reusedRows(list, dayDate, tasks, keys) {
  const spare = new Map();
  for (const li of list.children) {
    if (!li.dataset.row) continue;
    if (!spare.has(li.dataset.row)) spare.set(li.dataset.row, []);
    spare.get(li.dataset.row).push(li);
  }
  return tasks.map((t, i) => {
    const kept = spare.get(keys[i]);
    if (kept && kept.length) {
      const li = kept.shift();
      renumber(li, t);
      return li;
    }
    const li = row(dayDate, t);
    li.dataset.row = keys[i];
    return li;
  });
}

// Rows glide to their new places after a change made while the panel is
// open; a panel just shown has nothing to glide from.
function drawDay(day, glide = true) {
  // The name may break after its comma only: "24. Dezember" stays whole.
  const title = fmt(day.date, { weekday: "long", day: "numeric", month: "long" })
    .split(", ").map((part) => part.replace(/ /g, "\u00a0")).join(", ");
  if ($("day-title").textContent !== title) $("day-title").textContent = title;
  const tasks = day.tasks || [];
  const list = $("list");
  const ordered = [...tasks.filter((t) => !t.done), ...tasks.filter((t) => t.done)];
  const keys = ordered.map((t) => rowKey(day.date, t));
  const rebuild = () => placeChildren(list, ordered.length ? reusedRows(list, day.date, ordered, keys)
    : [element("li", "empty", tr("Nothing planned yet. Add the first task above."))]);
  const old = [...list.children];
  const unchanged = ordered.length > 0 && old.length === keys.length && old.every((li, i) => li.dataset.row === keys[i]);
  // Without a glide of its own, a drawing still lets go of the glides
  // before it, which would otherwise stand where the page's clock stopped.
  const still = () => {
    stopGlides(list);
    rebuild();
  };
  if (!unchanged) keepFocus(list, () => (glide ? settle(list, "input.task", (b) => b.dataset.text, rebuild) : still()));
  else old.forEach((li, i) => renumber(li, ordered[i]));
  list.dataset.drawn = String(++drawCount);
  followTracking(() => tasks.find((t) => t.running != null) || null);
  drawCane(tasks.filter((t) => t.done).length, tasks.length);
  drawSceneSoon(tasks);
}

// The grove waits for the list's frame: the list is what the user looks
// for. A hidden panel runs no frames, so however many changes come while
// it is hidden, one drawing waits, of the newest tasks; and one reading of
// the world and the game at a time, another after it when the day changed
// meanwhile.
let sceneTasks = null;
let sceneQueued = false;
let sceneReading = false;

function drawSceneSoon(tasks) {
  sceneTasks = tasks;
  if (sceneQueued || sceneReading) return;
  sceneQueued = true;
  requestAnimationFrame(() => setTimeout(() => {
    sceneQueued = false;
    drawNewestScene();
  }, 0));
}

async function drawNewestScene() {
  const tasks = sceneTasks;
  sceneTasks = null;
  if (!tasks) return;
  sceneReading = true;
  try {
    await drawScene(tasks);
  } finally {
    sceneReading = false;
  }
  if (sceneTasks) drawSceneSoon(sceneTasks);
}

// What the grove last drew: a showing that changes none of it draws
// nothing, as each drawing builds the whole front anew to compare.
let sceneKey = "";

async function drawScene(tasks) {
  try {
    const [world, game] = await Promise.all([invoke("world"), invoke("game")]);
    const wear = (world.wares || []).filter((w) => w.on && w.kind !== "garden").map((w) => w.id);
    const things = (world.wares || []).filter((w) => w.on && w.kind === "garden").map((w) => w.id);
    const scene = {
      region: world.view !== undefined && world.view !== null ? world.view : world.region || 0,
      sky: skyAt(), tasks: tasks.map((t) => [t.text, t.done]), wear, things, fallen: 0, dry: false,
    };
    const key = JSON.stringify(scene);
    if (key !== sceneKey) {
      drawWorld($("grove"), scene);
      sceneKey = key;
    } else {
      fitScene($("grove"));
    }
    const says = game && game.says ? game.says : "";
    if ($("says").textContent !== says) $("says").textContent = says;
  } catch (error) {
    showError(error);
  }
}

// The list shows whole rows only: where the panel has no room for all of
// them, it ends under the last row that fits, and the rest scrolls. What
// the rows leave of the room stays under the panel's foot.
let fitQueued = false;

function fitList() {
  fitQueued = false;
  const list = $("list");
  list.style.maxHeight = "";
  const room = list.clientHeight;
  if (list.scrollHeight <= room + 1) return;
  // Where the rows lie, not where a glide shows them now.
  let fit = 0;
  for (const li of list.children) {
    const bottom = li.offsetTop + li.offsetHeight;
    if (bottom > room) break;
    fit = bottom;
  }
  if (fit > 0) list.style.maxHeight = `${fit}px`;
  // The row the keyboard is on stays in sight of the list it now ends.
  const row = list.contains(document.activeElement) ? document.activeElement.closest("li") : null;
  if (row) row.scrollIntoView({ block: "nearest" });
}

// A hidden panel runs no frames: it fits its list when it shows again.
function fitListSoon() {
  if (fitQueued) return;
  fitQueued = true;
  if (!document.hidden) requestAnimationFrame(fitList);
}

function watchFit() {
  const list = $("list");
  // A row comes in at a guessed height until it is first laid out (rows
  // out of sight are skipped): its true height fits the list again.
  const rows = new ResizeObserver(fitListSoon);
  new MutationObserver((records) => {
    for (const r of records) {
      for (const gone of r.removedNodes) if (gone instanceof Element) rows.unobserve(gone);
      for (const added of r.addedNodes) if (added instanceof Element) rows.observe(added);
    }
    fitListSoon();
  }).observe(list, { childList: true });
  // Whatever else the panel holds takes the list's room when it grows: the
  // undo bar, the banner, a saying on two lines, a day's name on two.
  const others = new ResizeObserver(fitListSoon);
  for (const e of document.body.children) if (e !== list && !(e instanceof HTMLScriptElement)) others.observe(e);
  window.addEventListener("resize", fitListSoon);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && fitQueued) requestAnimationFrame(fitList);
  });
  if (document.fonts) document.fonts.ready.then(fitListSoon);
}

// ---- Actions.

async function tick(day, task, done) {
  try {
    drawDay(await setDone({ date: day, index: task.index, text: task.text, done }));
  } catch (error) {
    showError(error);
    refreshSoon();
  }
}

async function removeTask(day, task) {
  const id = await invoke("remove_task", { date: day, index: task.index, text: task.text });
  undoId = id;
  $("undo-text").replaceChildren(...trNodes(task.done ? "Removed “{task}”" : "A leaf fell: “{task}”", { task: task.text }, ["task"]));
  $("undo").hidden = false;
  holdUndo();
  await refresh();
  $("undo-button").focus({ preventScroll: true });
}

// The bar never goes from under the keyboard: while Undo holds it in a
// focused panel, the bar waits another round.
function holdUndo() {
  clearTimeout(undoTimer);
  undoTimer = setTimeout(() => {
    if (document.activeElement === $("undo-button") && document.hasFocus()) holdUndo();
    else hideUndo();
  }, UNDO_MS);
}

function hideUndo() {
  clearTimeout(undoTimer);
  $("undo").hidden = true;
  undoId = null;
}

async function undo() {
  if (undoId === null || removing) return;
  const id = undoId;
  hideUndo();
  try {
    await invoke("restore_task", { id });
  } catch (error) {
    showError(error);
  }
  await refresh().catch(showError);
  $("add-input").focus();
}

async function addTask(event) {
  event.preventDefault();
  const field = $("add-input");
  const text = field.value;
  if (!text.trim()) return;
  // The text and its time leave the form at once: a time chosen for the
  // next task while this one is on its way is never taken from it.
  field.value = "";
  const time = $("add-time").value;
  $("add-time").value = "";
  const start = time ? Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5)) : null;
  try {
    const day = start === null
      ? await invoke("add", { date, text })
      : await invoke("add_at", { date, text, start, minutes: Math.min(30, 1440 - start) });
    drawDay(day);
  } catch (error) {
    // The next task may already be typed: it is never overwritten, and
    // the one that failed is named instead.
    if (field.value === "") {
      field.value = text;
      if (!$("add-time").value) $("add-time").value = time;
      showError(error);
    } else {
      showError(`${tr("Not added: “{text}”", { text })} ${error && error.message ? error.message : error}`);
    }
  }
}

function install() {
  watchFit();
  $("add-form").addEventListener("submit", addTask);
  $("add-input").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && !event.isComposing) {
      event.preventDefault();
      $("add-form").requestSubmit();
    }
  });
  $("open").addEventListener("click", () => invoke("show_main").catch(showError));
  $("undo-button").addEventListener("click", undo);
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
    if (typeof openPicker !== "undefined" && openPicker) return;
    event.preventDefault();
    invoke("close_popover").catch(showError);
  });
  listen("changed", changed);
  listen("popover-shown", () => {
    shown().catch(showError);
    $("add-input").focus();
  });
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && stale) shown().catch(showError);
  });
  refreshSoon();
}

install();
