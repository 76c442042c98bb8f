// The task dialog: one task looked at and changed in full. Save sends only
// what differs from what the dialog opened with, each command addressing
// the task by (date, index, text) as the answer before left it.
//
// A step that fails keeps the dialog open with what the user typed; the
// window refreshes so what did save is shown. Place names and addresses
// come from a search service and are only ever set as text.
//
// From the page's other scripts:
//   common.js: $, clock, dayOf, element, fmt, hms, invoke, isoDate, pad, removing, setDone,
//     setRemoving, showError, toggleTimer, tr, trackingOn.
//   grove.js: svgEl.
//   game.js: toast.
//   home.js: nowSeconds.
//   routines.js: newRoutine.
//   labels.js: paintTaskLabels, suggest.
//   main.js: hm.
//   add.js: mdField.
//   page.js: date, editing, keyboardToRow, later, refresh, refreshSoon, removeTask, sound, view.
"use strict";

let detail = null;   // {task, date, shown, placeShown, orig} while open
let detailSeq = 0;   // counts openings: late answers for an earlier task drop
const taskNote = mdField($("t-note"));

function taskDialog() {
  return $("task");
}

function messageOf(error) {
  return error && error.message ? error.message : String(error);
}

function localStamp(seconds) {
  if (seconds === null || seconds === undefined) return "";
  const at = new Date(seconds * 1000);
  return `${isoDate(at)}T${pad(at.getHours(), 2)}:${pad(at.getMinutes(), 2)}`;
}

// A field's local date and time as the core's instant: the core resolves
// times a clock change skips or doubles by its one rule, never the page.
// Null for a field that holds no date and time; the core's sentence when
// it refuses one (a day the zone skipped).
async function stampSeconds(text) {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(?::\d{2}(?:\.\d+)?)?$/.exec(text);
  if (!m) return null;
  return invoke("resolve_time", { date: m[1], time: m[2] });
}

function moment(seconds) {
  if (!seconds) return tr("Not yet");
  const at = new Date(seconds * 1000);
  return `${fmt(isoDate(at), { weekday: "long", day: "numeric", month: "long" })}, ${clock(seconds)}`;
}

// A one-line field drops line breaks: that alone is no change.
function changed(value, shown) {
  return value.trim() !== String(shown || "").replace(/[\r\n]+/g, " ").trim();
}

// ---- Opening.

function fillWhen(task) {
  $("t-date").value = detail.date;
  $("t-start").value = task.start === null || task.start === undefined ? "" : hm(task.start);
  $("t-minutes").value = String(task.minutes || 30);
  $("plan-clear").hidden = !$("t-start").value;
  $("remind-at").value = localStamp(task.remind_at);
  $("remind-clear").hidden = !$("remind-at").value;
  $("task-mute").checked = !!task.muted;
  detail.orig = { date: detail.date, start: $("t-start").value, minutes: $("t-minutes").value, remind: $("remind-at").value };
  const evening = new Date();
  evening.setHours(18, 0, 0, 0);
  $("remind-evening").disabled = Date.now() >= evening.getTime();
}

function paintLink(task) {
  const links = Array.isArray(task.links) ? task.links : [];
  const link = links.find((l) => l.meeting) || links[0];
  const open = $("t-open");
  open.hidden = !link;
  if (!link) return;
  open.textContent = link.meeting ? tr("Join {name}", { name: link.name }) : tr("Open {name}", { name: link.name });
  open.dataset.url = link.url;
}

function paintPlace(task) {
  const place = task.place;
  $("t-place").value = place ? (place.name || place.url || "") : "";
  detail.placeShown = $("t-place").value;
  $("t-place-clear").hidden = !place;
  const maps = $("t-maps");
  const parts = [];
  if (place && place.address && place.address !== place.name) parts.push(element("p", "note", place.address));
  for (const map of mapsShown(task)) {
    const b = element("button", "map", tr("Open in {map}", { map: map.name }));
    b.type = "button";
    b.addEventListener("click", () => invoke("open_url", { url: map.url }).catch(showError));
    parts.push(b);
  }
  maps.replaceChildren(...parts);
}

function paintTask() {
  const { task } = detail;
  $("task-title").textContent = task.text;
  $("t-label").value = task.source || task.text;
  detail.shown = $("t-label").value;
  $("t-note").value = task.note || "";
  detail.noteShown = task.note || "";
  $("t-link").value = task.link || "";
  detail.linkShown = task.link || "";
  taskNote.show();
  paintLink(task);
  paintPlace(task);
  later("paintTaskLabels", $("t-labels"), task, detail.date);
  $("when-box").hidden = !!task.done;
  $("t-done").textContent = task.done ? tr("Mark as Not Done") : tr("Mark as Done");
  $("t-skip").hidden = task.done || !task.routine;
  $("t-added").textContent = task.added_at ? moment(task.added_at) : tr("Unknown");
  $("t-finished-box").hidden = !task.done;
  $("t-finished").textContent = moment(task.done_at);
  paintTrackBox();
}

function openTask(task, day, edit = false) {
  if (!task) return;
  detailSeq += 1;
  detail = { task: { ...task }, date: day, shown: "", placeShown: "", orig: null, total: task.tracked || 0 };
  for (const id of ["edit-note", "plan-note", "remind-note", "track-note"]) $(id).textContent = "";
  closePlaces();
  paintTask();
  fillWhen(task);
  const dialog = taskDialog();
  if (!dialog.open) dialog.showModal();
  dialog.querySelector(".dialog-body").scrollTop = 0;
  loadStretches();
  if (edit) {
    $("t-label").focus();
    $("t-label").select();
  } else {
    $("t-label").focus();
    $("t-label").setSelectionRange($("t-label").value.length, $("t-label").value.length);
  }
  if (!task.done) {
    const mine = detailSeq;
    invoke("settings").then((s) => {
      if (mine === detailSeq && s && Number(s.notifications) === 2) {
        $("remind-note").textContent = tr("Notifications are off for Corvane. Turn them on in the system settings to see reminders.");
      }
    }, () => {});
  }
}

function closeTask() {
  closePlaces();
  const dialog = taskDialog();
  if (dialog.open) dialog.close();
  detail = null;
  detailSeq += 1;
}

// The task a command changed: the dialog follows it wherever it is now.
// A command that leaves the line alone (a reminder, muting) names none:
// the task is then where it was, by index and text.
function follow(day) {
  const tasks = day && Array.isArray(day.tasks) ? day.tasks : [];
  const was = detail.task;
  const at = day && day.touched !== null && day.touched !== undefined ? tasks[day.touched]
    : (tasks[was.index] && tasks[was.index].text === was.text ? tasks[was.index] : tasks.find((t) => t.text === was.text));
  const task = at || null;
  if (!task) return null;
  detail.task = { ...task };
  return detail.task;
}

function gone() {
  closeTask();
  showError(tr("That task is gone."));
  refreshSoon();
}

function address() {
  const { task } = detail;
  return { date: detail.date, index: task.index, text: task.text };
}

// ---- Saving.

// Name, description, link and place; true when nothing is left to save.
async function saveEdit() {
  if (!detail) return false;
  const mine = detail;
  if ($("t-place").value.trim() !== mine.placeShown.trim()) {
    const typed = $("t-place").value.trim();
    if (!(await savePlace(typed ? { input: typed } : {}))) return false;
  }
  const label = $("t-label").value;
  const note = $("t-note").value;
  const link = $("t-link").value;
  const args = {
    ...address(),
    label: changed(label, mine.shown) ? label.trim() : null,
    note: note.trim() !== mine.noteShown.trim() ? note.trim() : null,
    link: changed(link, mine.linkShown) ? link.trim() : null,
  };
  if (args.label === null && args.note === null && args.link === null) return true;
  try {
    const day = await invoke("edit_task", args);
    if (detail !== mine) return false;
    const task = follow(day);
    if (!task) {
      gone();
      return false;
    }
    $("t-label").value = task.source || task.text;
    mine.shown = $("t-label").value;
    mine.noteShown = task.note || "";
    mine.linkShown = task.link || "";
    $("task-title").textContent = task.text;
    paintLink(task);
    later("paintTaskLabels", $("t-labels"), task, mine.date);
    refreshSoon();
    return true;
  } catch (error) {
    if (detail === mine) $("edit-note").textContent = messageOf(error);
    refreshSoon();
    return false;
  }
}

// Everything; true when all of it was saved. While it runs, a refresh
// may read a day the task is just leaving: that is no sign it is gone.
async function saveAll() {
  const mine = detail;
  if (!mine) return false;
  mine.busy = (mine.busy || 0) + 1;
  try {
    return await saveSteps();
  } finally {
    mine.busy -= 1;
  }
}

async function saveSteps() {
  if (!(await saveEdit())) return false;
  const mine = detail;
  if (!mine || mine.task.done) {
    refreshSoon();
    return !!mine;
  }
  try {
    await saveReminder(mine);
  } catch (error) {
    if (detail === mine) $("remind-note").textContent = messageOf(error);
    refreshSoon();
    return false;
  }
  if (detail !== mine) return false;
  try {
    await savePlan(mine);
  } catch (error) {
    if (detail === mine) $("plan-note").textContent = messageOf(error);
    refreshSoon();
    return false;
  }
  refreshSoon();
  return detail === mine;
}

async function saveReminder(mine) {
  const field = $("remind-at").value;
  // One shown as following the start is the core's to move, with the plan.
  const following = mine.followed !== undefined && field === mine.followed;
  if (field !== mine.orig.remind && !following) {
    let at = null;
    if (field) {
      at = await stampSeconds(field);
      if (at === null) throw new Error(tr("Choose a day and time first."));
    }
    const day = await invoke("set_reminder", { ...address(), at });
    if (!follow(day)) throw new Error(tr("That task is gone."));
    mine.orig.remind = field;
    if (at !== null) mine.task.muted = false;
  }
  const muted = $("task-mute").checked;
  if (muted !== !!mine.task.muted) {
    const day = await invoke("mute", { ...address(), muted });
    if (!follow(day)) throw new Error(tr("That task is gone."));
  }
}

async function savePlan(mine) {
  const day = $("t-date").value;
  const start = $("t-start").value;
  const minutes = $("t-minutes").value;
  const { orig } = mine;
  if (day === orig.date && start === orig.start && (!start || minutes === orig.minutes)) return;
  if (!day) throw new Error(tr("Choose a day first."));
  const at = start ? Number(start.slice(0, 2)) * 60 + Number(start.slice(3, 5)) : null;
  const answer = await invoke("schedule", {
    from: mine.date, index: mine.task.index, text: mine.task.text, to: day, start: at, minutes: at === null ? null : Number(minutes) || 30,
  });
  const same = (answer.tasks || []).filter((t) => t.text === mine.task.text);
  if (!same.length) throw new Error(tr("That task is gone."));
  mine.task = { ...same[same.length - 1] };
  mine.date = day;
  mine.orig = { ...orig, date: day, start, minutes, remind: localStamp(mine.task.remind_at) };
  mine.followed = undefined;
  if (detail === mine) {
    $("remind-at").value = mine.orig.remind;
    $("remind-clear").hidden = !mine.orig.remind;
  }
  if (day !== orig.date) {
    later("toast", tr("Moved to {day}.", { day: fmt(day, { weekday: "long", day: "numeric", month: "long" }) }), false, true);
  }
}

// Where the dialog's task stands among the rows of the day shown; -1 when
// that day is not shown.
function shownAt(mine) {
  if (!mine || view !== "day" || editing || date !== mine.date) return -1;
  const boxes = [...$("preview").querySelectorAll("input.task")];
  return boxes.findIndex((b) => Number(b.dataset.index) === mine.task.index && b.dataset.text === mine.task.text);
}

// The dialog gives the keyboard back to the row it opened from; a task it
// moved to another day took that row with it, so the keyboard goes on to
// the row that took its place once the day is drawn without it.
async function afterMove(mine, from, at) {
  if (at < 0 || mine.date === from) return;
  await refresh();
  if (!detail && date === from) keyboardToRow(at);
}

async function save(event) {
  if (event) event.preventDefault();
  const mine = detail;
  const from = mine && mine.date;
  const at = shownAt(mine);
  if (await saveAll()) {
    if (detail === mine) closeTask();
    sound("add");
    await afterMove(mine, from, at);
  }
}

// ---- The footer.

// Each goes on only when everything was saved: closing would drop what
// the user typed.
async function afterSaving(step) {
  const mine = detail;
  if (!mine || !(await saveAll()) || detail !== mine) return;
  await step(mine);
}

async function pressDone() {
  const from = detail && detail.date;
  const at = shownAt(detail);
  await afterSaving(async (mine) => {
    try {
      await setDone({ ...address(), done: !mine.task.done });
    } catch (error) {
      $("edit-note").textContent = messageOf(error);
      return;
    }
    closeTask();
    sound(mine.task.done ? "undo" : "tok");
    await refresh();
    await afterMove(mine, from, at);
  });
}

async function pressRoutine() {
  await afterSaving(async (mine) => {
    const { task } = mine;
    closeTask();
    later("newRoutine", { text: task.text, start: mine.date, time: task.start === null || task.start === undefined ? "" : hm(task.start), minutes: task.minutes || 30 });
  });
}

async function pressRemove() {
  const mine = detail;
  if (!mine || removing) return;
  setRemoving(true);
  mine.busy = (mine.busy || 0) + 1;
  try {
    const place = await removeTask(mine.task, mine.date);
    closeTask();
    if (place) place();
  } catch (error) {
    if (detail === mine) $("edit-note").textContent = messageOf(error);
  } finally {
    mine.busy -= 1;
    setTimeout(() => setRemoving(false), 400);
  }
}

async function pressSkip() {
  const mine = detail;
  if (!mine) return;
  try {
    await invoke("skip_routine_day", { id: mine.task.routine, date: mine.date });
    closeTask();
    refreshSoon();
  } catch (error) {
    if (detail === mine) $("edit-note").textContent = messageOf(error);
  }
}

// ---- Reminders and the plan.

function setReminder(at) {
  $("remind-at").value = localStamp(at);
  $("remind-note").textContent = "";
  reminderSet();
}

// A reminder at the task's planned start follows the start, as the core
// moves it when the plan is saved: changing the day or the time shows at
// once where it will be, the new start while that is still ahead, else
// none. A reminder of its own (set at another time, or changed here) stays.
function followStart() {
  if (!detail || !detail.orig) return;
  const { orig } = detail;
  if (!orig.remind || !orig.start || orig.remind !== `${orig.date}T${orig.start}`) return;
  const field = $("remind-at");
  if (field.value !== orig.remind && field.value !== detail.followed) return;
  const day = $("t-date").value;
  const start = $("t-start").value;
  let next = day && start ? `${day}T${start}` : "";
  if (next && next !== orig.remind && next <= localStamp(nowSeconds())) next = "";
  detail.followed = next;
  field.value = next;
  $("remind-clear").hidden = !next;
}

// A new reminder turns reminders back on, here as in the core.
function reminderSet() {
  $("remind-clear").hidden = !$("remind-at").value;
  if ($("remind-at").value && $("task-mute").checked) {
    $("task-mute").checked = false;
    $("remind-note").textContent = "";
  }
}

function presets() {
  $("remind-hour").addEventListener("click", () => setReminder(nowSeconds() + 3600));
  $("remind-evening").addEventListener("click", () => {
    const at = new Date();
    at.setHours(18, 0, 0, 0);
    setReminder(Math.floor(at.getTime() / 1000));
  });
  $("remind-morning").addEventListener("click", () => {
    const at = new Date();
    at.setDate(at.getDate() + 1);
    at.setHours(9, 0, 0, 0);
    setReminder(Math.floor(at.getTime() / 1000));
  });
}

// ---- Time spent.

function paintTrackBox() {
  const { task } = detail;
  const shows = trackingOn || (task.tracked || 0) > 0 || (task.running !== null && task.running !== undefined);
  $("track-box").hidden = !shows;
  $("track-total").textContent = hms(detail.total + (task.running ? Math.max(0, nowSeconds() - task.running) : 0));
  const toggle = $("track-toggle");
  toggle.hidden = !!task.done;
  toggle.textContent = task.running ? tr("Stop") : tr("Start");
}

async function loadStretches() {
  const mine = detailSeq;
  const list = await invoke("stretches", address()).catch(() => []);
  if (mine !== detailSeq || !detail) return;
  // A running stretch has no end yet: it is in the total, not the list.
  detail.stretches = (Array.isArray(list) ? list : []).filter((s) => s.ended !== null && s.ended !== undefined)
    .map((s) => ({ id: s.id, start: s.started, end: s.ended }));
  paintStretches();
}

function stretchWords(s) {
  const from = dayOf(s.start) === detail.date ? clock(s.start) : `${fmt(dayOf(s.start), { day: "numeric", month: "short" })} ${clock(s.start)}`;
  return tr("{from} to {to}, {time}", { from, to: clock(s.end), time: hms(s.end - s.start) });
}

function paintStretches(focusId) {
  const list = $("stretches");
  list.replaceChildren(...(detail.stretches || []).map((s) => {
    const row = element("li", "stretch");
    row.dataset.id = String(s.id);
    row.append(element("span", "", stretchWords(s)));
    const edit = element("button", "", tr("Edit##action"));
    edit.type = "button";
    edit.addEventListener("click", () => editStretch(row, s));
    const remove = element("button", "", tr("Remove"));
    remove.type = "button";
    remove.addEventListener("click", () => forgetStretch(remove, s));
    row.append(edit, remove);
    return row;
  }));
  if (focusId !== undefined) {
    const row = list.querySelector(`li[data-id="${CSS.escape(String(focusId))}"] button`);
    if (row) row.focus();
  }
}

async function forgetStretch(button, s) {
  const mine = detail;
  button.disabled = true;
  try {
    await invoke("forget_stretch", { id: s.id });
  } catch (error) {
    button.disabled = false;
    if (detail === mine) $("track-note").textContent = messageOf(error);
    return;
  }
  if (detail !== mine) return;
  mine.total = Math.max(0, mine.total - (s.end - s.start));
  mine.stretches = mine.stretches.filter((x) => x !== s);
  paintTrackBox();
  paintStretches();
  $("track-toggle").focus();
}

function editStretch(row, s) {
  const started = element("input");
  started.type = "datetime-local";
  started.value = localStamp(s.start);
  started.setAttribute("aria-label", tr("Started"));
  const ended = element("input");
  ended.type = "datetime-local";
  ended.value = localStamp(s.end);
  ended.setAttribute("aria-label", tr("Ended"));
  const keep = element("button", "primary", tr("Save Time"));
  keep.type = "button";
  const cancel = element("button", "", tr("Cancel"));
  cancel.type = "button";
  row.replaceChildren(started, element("span", "", tr("to")), ended, keep, cancel);
  started.focus();
  cancel.addEventListener("click", () => paintStretches(s.id));
  keep.addEventListener("click", async () => {
    // A field not touched keeps its stored seconds.
    // One save at a time, from the press on: the core reads the fields first.
    if (keep.disabled) return;
    keep.disabled = true;
    const mine = detail;
    const refuse = (text) => {
      keep.disabled = false;
      if (detail === mine) $("track-note").textContent = text;
    };
    let start, end;
    try {
      start = started.value === localStamp(s.start) ? s.start : await stampSeconds(started.value);
      end = ended.value === localStamp(s.end) ? s.end : await stampSeconds(ended.value);
    } catch (error) {
      refuse(messageOf(error));
      return;
    }
    if (start === null || end === null || end <= start) {
      refuse(tr("The end must come after the start."));
      return;
    }
    try {
      await invoke("edit_stretch", { id: s.id, start, end });
    } catch (error) {
      refuse(messageOf(error));
      return;
    }
    if (detail !== mine) return;
    mine.total += (end - start) - (s.end - s.start);
    s.start = start;
    s.end = end;
    $("track-note").textContent = "";
    paintTrackBox();
    paintStretches(s.id);
  });
}

async function pressTrack() {
  await afterSaving(async (mine) => {
    try {
      await toggleTimer(mine.task, mine.date);
    } catch (error) {
      $("track-note").textContent = messageOf(error);
      return;
    }
    sound("add");
    closeTask();
    await refresh();
  });
}

// ---- The place.

const MAP_HOSTS = /^(maps\.|goo\.gl\/|maps\.app\.goo\.gl\/|g\.co\/|osm\.org\/|w3w\.co\/)/i;
let placeTimer = 0;
let placeSeq = 0;
let placesFound = [];
let placeChoice = -1;

function linkLike(text) {
  const t = text.trim();
  return t.length < 3 || t.includes("://") || MAP_HOSTS.test(t);
}

function closePlaces() {
  clearTimeout(placeTimer);
  placeSeq += 1;
  placesFound = [];
  placeChoice = -1;
  const list = $("t-places");
  list.hidden = true;
  list.replaceChildren();
  $("t-place").setAttribute("aria-expanded", "false");
  $("t-place").removeAttribute("aria-activedescendant");
}

function paintPlaces() {
  const list = $("t-places");
  list.replaceChildren(...placesFound.map((p, i) => {
    const item = element("li", i === placeChoice ? "active" : "");
    item.id = `t-place-${i}`;
    item.setAttribute("role", "option");
    item.setAttribute("aria-selected", String(i === placeChoice));
    item.append(element("b", "", p.name || ""), element("span", "note", p.address || ""));
    item.addEventListener("pointerdown", (event) => event.preventDefault());
    item.addEventListener("click", () => savePlace({ place: p }));
    return item;
  }));
  list.hidden = !placesFound.length;
  $("t-place").setAttribute("aria-expanded", String(!!placesFound.length));
  if (placeChoice >= 0) {
    $("t-place").setAttribute("aria-activedescendant", `t-place-${placeChoice}`);
    const chosenItem = list.children[placeChoice];
    if (chosenItem) chosenItem.scrollIntoView({ block: "nearest" });
  } else {
    $("t-place").removeAttribute("aria-activedescendant");
  }
}

function placeTyped() {
  const field = $("t-place");
  clearTimeout(placeTimer);
  const mine = ++placeSeq;
  if (linkLike(field.value)) {
    placesFound = [];
    placeChoice = -1;
    paintPlaces();
    return;
  }
  placeTimer = setTimeout(async () => {
    let found;
    try {
      found = await invoke("search_places", { query: field.value.trim() });
    } catch (error) {
      if (mine === placeSeq && detail) $("edit-note").textContent = messageOf(error);
      found = [];
    }
    // Only the answer to the last key, while the field still has the keyboard.
    if (mine !== placeSeq || document.activeElement !== field) return;
    placesFound = Array.isArray(found) ? found : [];
    placeChoice = -1;
    paintPlaces();
  }, 300);
}

function placeKeys(event) {
  if (event.isComposing || event.keyCode === 229) return;
  const field = $("t-place");
  const open = placesFound.length > 0 && !$("t-places").hidden;
  if (open && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
    event.preventDefault();
    const n = placesFound.length;
    if (placeChoice < 0) placeChoice = event.key === "ArrowDown" ? 0 : n - 1;
    else placeChoice = (placeChoice + (event.key === "ArrowDown" ? 1 : -1) + n) % n;
    paintPlaces();
  } else if (event.key === "Enter") {
    if (open && placeChoice >= 0) {
      event.preventDefault();
      savePlace({ place: placesFound[placeChoice] });
    } else if (detail && field.value.trim() !== detail.placeShown.trim()) {
      event.preventDefault();
      const typed = field.value.trim();
      closePlaces();
      savePlace(typed ? { input: typed } : {});
    }
  } else if (event.key === "Escape" && open) {
    event.preventDefault();
    event.stopPropagation();
    closePlaces();
  }
}

// Saves a chosen place, a typed text, or nothing (removes it); true when saved.
async function savePlace({ place = null, input = null }) {
  const mine = detail;
  if (!mine) return false;
  closePlaces();
  let day;
  try {
    day = await invoke("set_place", { ...address(), place, input });
  } catch (error) {
    if (detail === mine) $("edit-note").textContent = messageOf(error);
    return false;
  }
  if (detail !== mine) return false;
  const task = follow(day);
  if (!task) {
    gone();
    return false;
  }
  paintPlace(task);
  const now = task.place;
  $("edit-note").textContent = !now ? tr("Place removed") : now.name ? tr("Place: {name}", { name: now.name }) : tr("Place: map link");
  refreshSoon();
  return true;
}

// The maps a task's place opens in here. Apple's maps belong to another
// platform: offered only when the place is a link the user pasted from them.
function mapsShown(task) {
  const maps = Array.isArray(task.maps) ? task.maps : [];
  const own = task.place && task.place.url;
  return maps.filter((map) => map.name !== "Apple Maps" || map.url === own);
}

// The chip under an unfinished task's row: it opens the first map.
function placeChip(task) {
  const maps = mapsShown(task);
  if (!task.place || task.done || !maps.length) return null;
  const name = task.place.name || tr("Map link");
  const chip = element("button", "place-chip");
  chip.type = "button";
  chip.title = task.place.address || "";
  chip.setAttribute("aria-label", tr("Open {place} in {map}, for {task}", { place: name, map: maps[0].name, task: task.text }));
  const pin = svgEl("svg", { class: "pin", viewBox: "0 0 16 16", width: 16, height: 16, "aria-hidden": "true" });
  svgEl("path", { d: "M8 1.5A4.5 4.5 0 0 0 3.5 6c0 3.4 4.5 8.5 4.5 8.5s4.5-5.1 4.5-8.5A4.5 4.5 0 0 0 8 1.5zm0 6.2a1.7 1.7 0 1 1 0-3.4 1.7 1.7 0 0 1 0 3.4z" }, pin);
  chip.append(pin, element("span", "", name));
  chip.addEventListener("click", () => invoke("open_url", { url: maps[0].url }).catch(showError));
  return chip;
}

// The label popover changed the dialog's task: its name and chips follow.
function taskRelabeled(task, day) {
  if (!detail || detail.date !== day || detail.task.index !== task.index) return;
  detail.task = { ...task };
  $("t-label").value = task.source || task.text;
  detail.shown = $("t-label").value;
  $("task-title").textContent = task.text;
  later("paintTaskLabels", $("t-labels"), task, day);
}

// A task removed elsewhere closes the dialog at the next refresh.
function checkTaskGone(day) {
  if (!detail || detail.busy || !day || day.date !== detail.date) return;
  const { task } = detail;
  const still = (day.tasks || []).some((t) => t.text === task.text);
  if (!still) gone();
}

// ---- Wiring.

function installTaskDialog() {
  $("task-form").addEventListener("submit", save);
  $("t-cancel").addEventListener("click", closeTask);
  $("t-done").addEventListener("click", () => pressDone().catch(showError));
  $("t-routine").addEventListener("click", () => pressRoutine().catch(showError));
  $("t-remove").addEventListener("click", () => pressRemove().catch(showError));
  $("t-skip").addEventListener("click", () => pressSkip().catch(showError));
  $("track-toggle").addEventListener("click", () => pressTrack().catch(showError));
  $("t-open").addEventListener("click", () => invoke("open_url", { url: $("t-open").dataset.url }).catch(showError));
  $("t-note").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      $("task-form").requestSubmit();
    }
  });
  $("t-note").addEventListener("input", () => {
    const lines = $("t-note").value.split("\n").length + 1;
    $("t-note").rows = Math.max(2, Math.min(8, lines));
  });
  const place = $("t-place");
  place.addEventListener("input", placeTyped);
  place.addEventListener("keydown", placeKeys);
  place.addEventListener("blur", closePlaces);
  $("t-place-clear").addEventListener("click", async () => {
    await savePlace({});
    place.focus();
  });
  $("plan-clear").addEventListener("click", () => {
    $("t-start").value = "";
    $("plan-clear").hidden = true;
    followStart();
    $("t-start").focus();
  });
  $("t-start").addEventListener("change", () => { $("plan-clear").hidden = !$("t-start").value; });
  for (const id of ["t-date", "t-start"]) {
    $(id).addEventListener("input", followStart);
    $(id).addEventListener("change", followStart);
  }
  $("remind-clear").addEventListener("click", () => {
    $("remind-at").value = "";
    $("remind-clear").hidden = true;
    $("remind-at").focus();
  });
  $("remind-at").addEventListener("change", reminderSet);
  $("remind-at").addEventListener("input", reminderSet);
  $("task-mute").addEventListener("change", () => {
    $("remind-note").textContent = $("task-mute").checked ? tr("Reminders and nudges are off for this task. Setting a reminder turns them back on.") : "";
  });
  presets();
  later("suggest", $("t-label"));
  taskDialog().addEventListener("close", () => { detail = null; closePlaces(); });
}

installTaskDialog();
