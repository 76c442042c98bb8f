// The routines of the main window: the list with each rule in words, its
// next day, pause and resume; and the dialog that creates or edits one.
// The page builds the rule from plain controls and sends it as it stands;
// the core decides what it means, words it and hands its tasks out.
//
// From the page's other scripts:
//   common.js: $, element, fmt, invoke, keepFocus, parseDate, showError, tr, trk.
//   pick.js: pickers.
//   game.js: toast, undoToast.
//   main.js: flush.
//   page.js: refresh, show, today.
"use strict";

let routineList = [];
let routineOpen = null;       // the routine the dialog edits; null for a new one
let routinePreviewSeq = 0;
let routineDeleteArmed = false;

const UNIT_WORDS = {
  day: trk("days##every"), week: trk("weeks##every"), month: trk("months##every"),
  year: trk("years##every"), after: trk("days after finishing##every"),
};

// ---- Opening the view.

async function openRoutines() {
  await flush();
  show("routines");
  await renderRoutines();
}

// ---- Reading the controls.

function ticked(name) {
  return [...$("routine-form").querySelectorAll(`input[name=${name}]:checked`)].map((b) => Number(b.value));
}

function everyValue() {
  const n = Number($("r-every").value);
  return $("r-every").value.trim() !== "" && Number.isInteger(n) ? n : 0;
}

function readRule() {
  const unit = $("r-unit").value;
  const end = $("r-end").value;
  const until = end === "date" && $("r-until").value ? $("r-until").value : null;
  const start = $("r-start").value;
  if (unit === "after") return { unit: "day", after: true, every: everyValue(), start, until };
  const monthly = unit === "month" || unit === "year";
  const byWeekdays = monthly && $("r-by").value === "weekdays";
  const times = Number($("r-times").value);
  return {
    unit,
    every: everyValue(),
    weekdays: !monthly || byWeekdays ? ticked("weekday") : [],
    month_days: monthly && !byWeekdays ? ticked("monthday") : [],
    nth: byWeekdays ? ticked("nth") : [],
    months: ticked("month"),
    start,
    until,
    times: end === "times" ? (Number.isInteger(times) ? times : 0) : null,
  };
}

// ---- Writing a rule into the controls.

function tickAll(name, values) {
  const set = new Set((values || []).map(Number));
  for (const box of $("routine-form").querySelectorAll(`input[name=${name}]`)) box.checked = set.has(Number(box.value));
}

function writeRule(rule) {
  const r = rule || {};
  $("r-unit").value = r.after ? "after" : ["day", "week", "month", "year"].includes(r.unit) ? r.unit : "day";
  $("r-every").value = String(r.every || 1);
  const weekdayMonthly = (r.nth && r.nth.length) || ((r.unit === "month" || r.unit === "year") && r.weekdays && r.weekdays.length);
  $("r-by").value = weekdayMonthly ? "weekdays" : "days";
  tickAll("nth", r.nth);
  tickAll("weekday", r.weekdays);
  tickAll("monthday", r.month_days);
  tickAll("month", r.months);
  $("r-start").value = r.start || today;
  $("r-end").value = r.until ? "date" : r.times && !r.after ? "times" : "never";
  $("r-until").value = r.until || "";
  $("r-times").value = String(r.times || 10);
}

function weekdayOf(day) {
  return ((parseDate(day).getDay() + 6) % 7) + 1;
}

const QUICK = {
  daily: () => ({ unit: "day" }),
  weekdays: () => ({ unit: "week", weekdays: [1, 2, 3, 4, 5] }),
  weekly: (start) => ({ unit: "week", weekdays: [weekdayOf(start)] }),
  monthly: (start) => ({ unit: "month", month_days: [Number(start.slice(8, 10))] }),
  yearly: (start) => ({ unit: "year", months: [Number(start.slice(5, 7))], month_days: [Number(start.slice(8, 10))] }),
};

function quickChoice(name) {
  const start = $("r-start").value || today;
  writeRule({ ...QUICK[name](start), every: 1, start });
  previewRule();
}

// ---- The preview.

// What the page itself can tell is incomplete is said without asking, so
// every language behaves alike; the core's wording of an incomplete rule
// says the same.
const INCOMPLETE = /invalid|premature|missing/i;

function fieldFace(field) {
  return typeof pickers !== "undefined" && pickers.has(field) ? pickers.get(field).face : field;
}

function showField(field, on) {
  const face = fieldFace(field);
  face.hidden = !on;
  const box = field.closest(".stepper") || field;
  box.hidden = !on;
  if (face !== field) field.hidden = true;
}

function paintRuleControls() {
  const unit = $("r-unit").value;
  const by = $("r-by").value;
  const monthly = unit === "month" || unit === "year";
  for (const part of $("routine-form").querySelectorAll("[data-for]")) {
    const units = part.dataset.for.split(" ");
    const unitName = unit === "after" ? "after" : unit;
    let on = units.includes(unitName);
    if (on && monthly && part.dataset.by) on = part.dataset.by === by;
    part.hidden = !on;
    if (part instanceof HTMLOptionElement) part.disabled = !on;
  }
  if (unit === "after" && $("r-end").value === "times") $("r-end").value = "never";
  const raw = Number($("r-every").value);
  const n = $("r-every").value.trim() !== "" && Number.isFinite(raw) ? raw : 1;
  for (const option of $("r-unit").options) option.textContent = tr(UNIT_WORDS[option.value], { n });
  const end = $("r-end").value;
  showField($("r-until"), end === "date");
  showField($("r-times"), end === "times");
  $("r-times").disabled = end !== "times";
  const timed = $("r-remind").value === "time";
  $("r-slot").hidden = !timed;
  $("r-time").disabled = !timed;
  $("r-minutes").disabled = !timed;
}

function nextWords(dates) {
  const year = today.slice(0, 4);
  return dates.map((d) => fmt(d, d.slice(0, 4) === year
    ? { weekday: "short", day: "numeric", month: "short" }
    : { weekday: "short", day: "numeric", month: "short", year: "numeric" })).join("; ");
}

async function previewRule() {
  paintRuleControls();
  const seq = ++routinePreviewSeq;
  const about = $("r-about");
  const rule = readRule();
  if (!rule.start || !(rule.every >= 1)) {
    about.textContent = tr("Choose a start date and how often.");
    return;
  }
  let answer;
  try {
    answer = await invoke("preview_routine", { rule });
  } catch (error) {
    if (seq !== routinePreviewSeq) return;
    const message = error && error.message ? error.message : String(error);
    about.textContent = INCOMPLETE.test(message) ? tr("Choose a start date and how often.") : message;
    return;
  }
  if (seq !== routinePreviewSeq) return;
  about.textContent = tr("{about}. Next: {dates}.", { about: answer.about, dates: nextWords(answer.next || []) });
}

// ---- Opening the dialog.

function defaultSkipDay(r) {
  const skipped = new Set(r.skipped || []);
  return r.next && r.next >= today && !skipped.has(r.next) ? r.next : today;
}

function paintSkipped(r) {
  const row = $("r-skip");
  row.hidden = !r || r.broken || r.paused;
  if (row.hidden) return;
  const field = $("r-skip-date");
  field.min = today;
  if (!field.value || field.value < today) field.value = defaultSkipDay(r);
  $("r-skipped").replaceChildren(...(r.skipped || []).map((day) => {
    const back = element("button", "", tr("Put Back {day}", { day: fmt(day, { weekday: "short", day: "numeric", month: "short" }) }));
    back.type = "button";
    back.addEventListener("click", () => unskipDay(r.id, day));
    return back;
  }));
}

// Opens the dialog on a routine, or on a new one with the given text, day,
// time and length (from the add form's Repeat… or the task dialog).
function openRoutine(r, preset) {
  routineOpen = r || null;
  const fresh = !r;
  const p = preset || {};
  $("routine-h").textContent = fresh ? tr("New routine") : tr("Edit routine");
  $("r-text").value = fresh ? p.text || "" : r.text;
  writeRule(fresh ? { unit: "day", every: 1, start: p.start || today } : r.rule);
  const time = fresh ? p.time : r.remind;
  $("r-remind").value = time ? "time" : "habit";
  $("r-time").value = time || "09:00";
  $("r-minutes").value = String((fresh ? p.minutes : r.minutes) || 30);
  $("r-mute").checked = !fresh && !!r.muted;
  $("r-skip-date").value = "";
  paintSkipped(r);
  $("r-delete").hidden = fresh;
  disarmDelete();
  $("r-about").textContent = "";
  const dialog = $("routine");
  if (!dialog.open) dialog.showModal();
  $("r-text").focus();
  previewRule();
}

function newRoutine(preset) {
  openRoutine(null, preset);
}

// ---- Saving, deleting, skipping.

async function saveRoutine(event) {
  if (event) event.preventDefault();
  const about = $("r-about");
  const rule = readRule();
  if ($("r-end").value === "date" && !$("r-until").value) {
    about.textContent = tr("Choose the last day.");
    return;
  }
  const r = routineOpen;
  const timed = $("r-remind").value === "time";
  const minutes = Number($("r-minutes").value);
  try {
    const id = await invoke("save_routine", {
      id: r ? r.id : null, text: $("r-text").value, rule,
      remind: timed ? $("r-time").value : null, minutes: Number.isFinite(minutes) && $("r-minutes").value !== "" ? minutes : 30,
    });
    const muted = $("r-mute").checked;
    if (muted !== (r ? !!r.muted : false)) await invoke("mute_routine", { id, muted });
  } catch (error) {
    about.textContent = error && error.message ? error.message : String(error);
    return;
  }
  $("routine").close();
  toast(r ? tr("Routine saved") : tr("Routine planted"));
  await refresh().catch(showError);
}

function disarmDelete() {
  routineDeleteArmed = false;
  const button = $("r-delete");
  button.textContent = tr("Delete Routine");
  button.removeAttribute("aria-label");
}

async function deleteOpenRoutine() {
  const r = routineOpen;
  if (!r) return;
  if (!routineDeleteArmed) {
    routineDeleteArmed = true;
    $("r-delete").textContent = tr("Really Delete?");
    return;
  }
  try {
    await invoke("delete_routine", { id: r.id });
  } catch (error) {
    $("r-about").textContent = error && error.message ? error.message : String(error);
    return;
  }
  $("routine").close();
  await refresh().catch(showError);
}

// Takes one day of a routine off with undo; also the task dialog's Skip
// This Day.
async function skipDay(id, day, text) {
  const taken = await invoke("skip_routine_day", { id, date: day });
  undoToast(tr("“{routine}” skipped on {day}", { routine: text, day: fmt(day, { weekday: "short", day: "numeric", month: "short" }) }), async () => {
    await invoke("restore_task", { id: taken });
    await refresh();
  });
  await refresh();
  return taken;
}

async function freshRoutine(id) {
  routineList = await invoke("routines");
  return routineList.find((x) => x.id === id) || null;
}

async function skipChosenDay() {
  const r = routineOpen;
  if (!r) return;
  const day = $("r-skip-date").value < today ? today : $("r-skip-date").value;
  try {
    await skipDay(r.id, day, r.text);
    const again = await freshRoutine(r.id);
    if (again && $("routine").open && routineOpen && routineOpen.id === r.id) {
      routineOpen = again;
      $("r-skip-date").value = "";
      paintSkipped(again);
    }
  } catch (error) {
    $("r-about").textContent = error && error.message ? error.message : String(error);
  }
}

async function unskipDay(id, day) {
  try {
    await invoke("unskip_routine_day", { id, date: day });
    await refresh();
    if (!$("routine").open) return;
    const again = await freshRoutine(id);
    if (again && routineOpen && routineOpen.id === id) {
      routineOpen = again;
      paintSkipped(again);
    }
  } catch (error) {
    $("r-about").textContent = error && error.message ? error.message : String(error);
  }
}

// ---- The list.

function routineLine(r) {
  let line;
  if (r.remind && r.muted) line = tr("{about}, at {time}, no reminders or nudges.", { about: r.about, time: r.remind });
  else if (r.remind) line = tr("{about}, at {time}.", { about: r.about, time: r.remind });
  else if (r.muted) line = tr("{about}, no reminders or nudges.", { about: r.about });
  else line = `${r.about}.`;
  let state;
  if (r.paused) state = tr("Paused");
  else if (!r.next && r.next_after) {
    // No day within the search's reach, yet the rule has not ended.
    state = tr("Next after {day}", { day: fmt(r.next_after, { day: "numeric", month: "short", year: "numeric" }) });
  } else if (!r.next) state = tr("Ended");
  else if (r.next === today) state = tr("Next today");
  else state = tr("Next {day}", { day: fmt(r.next, { weekday: "short", day: "numeric", month: "short" }) });
  return `${line} ${state}`;
}

function listButton(words, label, key, action) {
  const button = element("button", "", words);
  button.type = "button";
  button.dataset.key = key;
  button.setAttribute("aria-label", label);
  button.addEventListener("click", () => action(button));
  return button;
}

function brokenRow(r, row) {
  row.append(element("p", "note", tr("This routine can't be read, so it adds nothing. Delete it and create it again.")));
  let armed = false;
  const remove = listButton(tr("Delete"), tr("Delete: {routine}", { routine: r.text }), `delete ${r.id}`, async (button) => {
    if (!armed) {
      armed = true;
      button.textContent = tr("Really Delete?");
      button.setAttribute("aria-label", tr("Really delete: {routine}", { routine: r.text }));
      return;
    }
    button.disabled = true;
    try {
      await invoke("delete_routine", { id: r.id });
      await refresh();
    } catch (error) {
      button.disabled = false;
      showError(error);
    }
  });
  row.append(remove);
}

function routineRow(r) {
  const row = element("li", r.paused ? "routine-row paused" : "routine-row");
  row.append(element("b", "routine-text", r.text));
  if (r.broken) {
    brokenRow(r, row);
    return row;
  }
  row.append(element("p", "routine-about", routineLine(r)));
  if (r.kept_words) row.append(element("p", "note", r.kept_words));
  const tools = element("span", "routine-tools");
  tools.append(
    listButton(r.paused ? tr("Resume") : tr("Pause"), `${r.paused ? tr("Resume") : tr("Pause")}: ${r.text}`, `pause ${r.id}`, async () => {
      try {
        await invoke("pause_routine", { id: r.id, paused: !r.paused });
        await refresh();
      } catch (error) {
        showError(error);
      }
    }),
    listButton(tr("Edit##action"), `${tr("Edit##action")}: ${r.text}`, `edit ${r.id}`, () => openRoutine(r)));
  row.append(tools);
  return row;
}

async function renderRoutines() {
  const list = await invoke("routines");
  routineList = Array.isArray(list) ? list : [];
  const box = $("routine-list");
  keepFocus(box, () => {
    box.replaceChildren(...(routineList.length ? routineList.map(routineRow) : [element("li", "empty",
      tr("No routines yet. Create one for anything you do daily, weekly, monthly or on any days you like."))]));
  });
}

// ---- Wiring.

function monthDayChips() {
  const group = $("r-monthdays");
  for (let d = 1; d <= 31; d++) {
    const label = element("label");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.name = "monthday";
    box.value = String(d);
    label.append(box, ` ${d}`);
    group.append(label);
  }
  const last = element("label");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.name = "monthday";
  box.value = "-1";
  last.append(box, ` ${tr("Last day")}`);
  group.append(last);
}

function installRoutines() {
  monthDayChips();
  $("r-quick-weekdays").textContent = tr("Weekdays##preset");
  // The unit's own words are translated with their count; its name is not.
  $("r-unit").setAttribute("aria-label", tr("Unit"));
  $("nav-routines").addEventListener("click", () => openRoutines().catch(showError));
  $("routine-new").addEventListener("click", () => openRoutine(null));
  for (const button of $("r-quick").querySelectorAll("[data-quick]")) {
    button.addEventListener("click", () => quickChoice(button.dataset.quick));
  }
  const form = $("routine-form");
  // Every control sends input (selections, boxes, pickers and steppers
  // too), so one listener asks once per change.
  form.addEventListener("input", (event) => { if (event.target !== $("r-text") && event.target !== $("r-skip-date")) previewRule(); });
  form.addEventListener("submit", saveRoutine);
  $("r-cancel").addEventListener("click", () => $("routine").close());
  $("r-delete").addEventListener("click", deleteOpenRoutine);
  $("r-skip-day").addEventListener("click", skipChosenDay);
  $("routine").addEventListener("close", () => {
    disarmDelete();
    routineOpen = null;
  });
  paintRuleControls();
}

installRoutines();
