// The pickers: the app's own faces for date, time and date-and-time fields,
// and minus and plus buttons around number fields. The page's own field
// stays the holder of the value ("YYYY-MM-DD", "HH:MM", or both joined by
// "T"), so other scripts read, set and hear it as a plain field; the
// pickers change it only by a commit, which sends input and change.
//
// From the page's other scripts:
//   common.js: addDays, fmt, isTabKey, isoDate, pad, parseDate, tr, trk, weekStart.
"use strict";

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// "9", "930", "9:30", "9.30", "9 30", "9pm", "12 a.m." … as "HH:MM"; null
// when the text is not a time.
function parseTime(text) {
  const m = /^(\d{1,2})(?:[:.\s]?(\d{2}))?\s*([ap])?\.?m?\.?$/.exec(String(text).trim().toLowerCase());
  if (!m) return null;
  let hour = Number(m[1]);
  const minute = m[2] === undefined ? 0 : Number(m[2]);
  if (m[3]) {
    if (hour < 1 || hour > 12) return null;
    hour = (hour % 12) + (m[3] === "p" ? 12 : 0);
  }
  if (hour >= 24 || minute >= 60) return null;
  return `${pad(hour, 2)}:${pad(minute, 2)}`;
}

// ---- Picker fields.

const pickers = new WeakMap();   // field → its picker
let openPicker = null;           // the picker whose box is open

// Whether a picker's box is open: its keys are the picker's own then.
function picking() {
  return openPicker !== null;
}

function todayIso() {
  return isoDate(new Date());
}

function fieldName(field) {
  const named = field.getAttribute("aria-label");
  if (named) return named;
  const label = field.labels && field.labels[0];
  return label ? label.textContent.trim() : "";
}

function partsOf(field) {
  const type = field.type;
  return { date: type === "date" || type === "datetime-local", time: type === "time" || type === "datetime-local" };
}

function datePart(p) {
  const v = p.field.value;
  if (!p.parts.date) return "";
  return v.length >= 10 ? v.slice(0, 10) : "";
}

function timePart(p) {
  const v = p.field.value;
  if (!p.parts.date) return v.slice(0, 5);
  return v.length >= 16 ? v.slice(11, 16) : "";
}

function joinValue(p, date, time) {
  if (p.parts.date && p.parts.time) return `${date}T${time}`;
  return p.parts.date ? date : time;
}

// What an empty date says where two of them stand side by side and
// "Choose date" would not tell them apart.
const EMPTY_FACES = { from: trk("From…"), to: trk("To…") };

function faceText(p) {
  const date = datePart(p);
  const time = timePart(p);
  if (!date && !time && p.hint) return p.hint;
  const empty = EMPTY_FACES[p.field.dataset.face];
  if (!date && !time && empty) return tr(empty);
  if (!date && !time) {
    if (p.parts.date && p.parts.time) return tr("Choose date and time");
    if (p.parts.date) return tr("Choose date");
    return p.optional ? tr("Any time") : tr("Choose time");
  }
  const words = [];
  if (date) {
    const options = { weekday: "short", day: "numeric", month: "short" };
    if (date.slice(0, 4) !== todayIso().slice(0, 4)) options.year = "numeric";
    words.push(fmt(date, options));
  }
  if (time) words.push(time);
  return words.join(", ");
}

function paintFace(p) {
  const text = faceText(p);
  p.face.textContent = text;
  p.face.classList.toggle("unset", !datePart(p) && !timePart(p));
  p.face.setAttribute("aria-label", `${fieldName(p.field)}: ${text}`);
}

// What an empty field's face says instead of its empty word (the add form's
// time when the words typed give one); "" for the empty word again.
function pickHint(field, text) {
  const p = pickers.get(field);
  if (!p || p.hint === text) return;
  p.hint = text;
  paintFace(p);
}

// Sets the value as the user chose it: events only when it changed.
function commit(p, value) {
  if (p.field.value === value) return;
  p.field.value = value;
  p.field.dispatchEvent(new Event("input", { bubbles: true }));
  p.field.dispatchEvent(new Event("change", { bubbles: true }));
  if (openPicker === p) redrawBox(p);
}

function commitDate(p, date) {
  commit(p, joinValue(p, date, timePart(p) || "09:00"));
}

function commitTime(p, time) {
  commit(p, joinValue(p, datePart(p) || todayIso(), time));
}

// A script setting the value repaints the face at once, without events.
function watchValue(field, p) {
  const own = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
  Object.defineProperty(field, "value", {
    configurable: true,
    get() { return own.get.call(this); },
    set(v) {
      own.set.call(this, v);
      paintFace(p);
    },
  });
}

function picker(field) {
  if (pickers.has(field)) return pickers.get(field);
  const face = el("button", "pick");
  face.type = "button";
  face.setAttribute("aria-haspopup", "dialog");
  face.setAttribute("aria-expanded", "false");
  const p = { field, face, parts: partsOf(field), optional: field.hasAttribute("data-optional"), box: null, hint: "" };
  pickers.set(field, p);
  field.hidden = true;
  field.after(face);
  watchValue(field, p);
  face.addEventListener("click", () => {
    if (openPicker === p) closeBox(true);
    else openBox(p);
  });
  paintFace(p);
  return p;
}

// ---- The box.

function boxStops(box) {
  return [...box.querySelectorAll("button, input")].filter((e) =>
    !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0);
}

function placeBox(p) {
  const { box, face } = p;
  const f = face.getBoundingClientRect();
  const height = box.offsetHeight;
  const width = box.offsetWidth;
  let top;
  if (f.bottom + 6 + height <= window.innerHeight - 8) top = f.bottom + 6;
  else if (f.top - 6 - height >= 8) top = f.top - 6 - height;
  else top = window.innerHeight - 8 - height;
  top = Math.max(8, top);
  const left = Math.max(8, Math.min(f.left, window.innerWidth - width - 8));
  box.style.top = `${Math.round(top)}px`;
  box.style.left = `${Math.round(left)}px`;
}

function openBox(p) {
  closeBox(false);
  const name = fieldName(p.field);
  const box = el("div", "pick-box");
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-label", name);
  p.box = box;
  p.shown = datePart(p) || todayIso();
  if (p.parts.date) box.append(calendar(p));
  if (p.parts.time) box.append(clockPart(p, name));
  const foot = el("div", "pick-foot");
  if (p.optional) {
    const any = el("button", "quiet", tr("Any Time"));
    any.type = "button";
    any.addEventListener("click", () => {
      commit(p, "");
      closeBox(true);
    });
    foot.append(any);
  }
  if (p.parts.date && p.parts.time) {
    const done = el("button", "primary", tr("Done##picker"));
    done.type = "button";
    done.addEventListener("click", () => closeBox(true));
    foot.append(done);
  }
  if (foot.children.length) box.append(foot);
  box.addEventListener("keydown", (event) => boxKeys(p, event));
  const dialog = p.field.closest("dialog");
  (dialog && dialog.matches(":modal") ? dialog : document.body).append(box);
  // In the top layer, above the dialog that holds it: nothing of the
  // dialog, its scroll bars included, is drawn over the picker.
  box.popover = "manual";
  box.showPopover();
  openPicker = p;
  redrawBox(p);
  placeBox(p);
  p.face.setAttribute("aria-expanded", "true");
  if (p.parts.date) {
    box.querySelector(".pick-days button[tabindex='0']").focus();
  } else {
    p.typing.focus();
    p.typing.select();
  }
}

// Closes the open box. With `refocus` the keyboard goes to the face and a
// half-typed time is dropped; without, a valid typed time still counts.
function closeBox(refocus) {
  const p = openPicker;
  if (!p) return;
  if (!refocus && p.typing) takeTyped(p);
  openPicker = null;
  p.box.remove();
  p.box = null;
  p.typing = null;
  p.face.setAttribute("aria-expanded", "false");
  if (refocus) p.face.focus();
}

function boxKeys(p, event) {
  if (event.isComposing || event.keyCode === 229) return;
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    if (p.typing) p.typing.value = timePart(p);
    closeBox(true);
  } else if (isTabKey(event)) {
    const stops = boxStops(p.box);
    if (!stops.length) return;
    const at = stops.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
    event.preventDefault();
    stops[next].focus();
  }
}

function redrawBox(p) {
  if (!p.box) return;
  if (p.parts.date) drawDays(p);
  if (p.parts.time) drawClock(p);
}

// ---- The calendar.

function addMonths(day, n) {
  const [y, m, d] = day.split("-").map(Number);
  const first = parseDate(`${pad(y, 4)}-${pad(m, 2)}-01`);
  first.setMonth(first.getMonth() + n);
  const last = new Date(first.getFullYear(), first.getMonth() + 1, 0, 12).getDate();
  first.setDate(Math.min(d, last));
  return isoDate(first);
}

// The first cell of the grid: the week's first day on or before the 1st.
function gridStart(shown) {
  const first = `${shown.slice(0, 8)}01`;
  const lead = (parseDate(first).getDay() - (weekStart % 7) + 7) % 7;
  return addDays(first, -lead);
}

function calendar(p) {
  const part = el("div", "pick-date");
  const head = el("div", "pick-head");
  const title = el("span", "pick-month");
  title.setAttribute("aria-live", "polite");
  const back = el("button", "icon", "‹");
  back.type = "button";
  back.setAttribute("aria-label", tr("Previous month"));
  back.addEventListener("click", () => moveShown(p, addMonths(p.shown, -1), false));
  const ahead = el("button", "icon", "›");
  ahead.type = "button";
  ahead.setAttribute("aria-label", tr("Next month"));
  ahead.addEventListener("click", () => moveShown(p, addMonths(p.shown, 1), false));
  head.append(title, back, ahead);
  const names = el("div", "pick-names");
  names.setAttribute("aria-hidden", "true");
  const days = el("div", "pick-days");
  days.addEventListener("keydown", (event) => gridKeys(p, event));
  const quick = el("div", "pick-quick");
  for (const [text, n] of [["Today", 0], ["Tomorrow", 1], ["In a week", 7]]) {
    const b = el("button", "quiet", tr(text));
    b.type = "button";
    b.addEventListener("click", () => chooseDay(p, addDays(todayIso(), n)));
    quick.append(b);
  }
  part.append(head, names, days, quick);
  p.cal = { title, names, days };
  return part;
}

function drawDays(p) {
  const { title, names, days } = p.cal;
  const month = fmt(p.shown, { month: "long", year: "numeric" });
  if (title.textContent !== month) title.textContent = month;
  const start = gridStart(p.shown);
  const chosen = datePart(p);
  const today = todayIso();
  names.replaceChildren(...Array.from({ length: 7 }, (_, i) => el("span", "", fmt(addDays(start, i), { weekday: "narrow" }))));
  const shownMonth = p.shown.slice(0, 7);
  const cells = [];
  for (let i = 0; i < 42; i++) {
    const day = addDays(start, i);
    const b = el("button", "", String(Number(day.slice(8))));
    b.type = "button";
    b.dataset.day = day;
    b.setAttribute("aria-label", fmt(day, { weekday: "long", day: "numeric", month: "long", year: "numeric" }));
    b.setAttribute("aria-pressed", String(day === chosen));
    if (day.slice(0, 7) !== shownMonth) b.classList.add("other");
    if (day === today) b.classList.add("today");
    b.tabIndex = day === p.shown ? 0 : -1;
    b.addEventListener("click", () => chooseDay(p, day));
    cells.push(b);
  }
  days.replaceChildren(...cells);
}

function moveShown(p, day, follow) {
  p.shown = day;
  drawDays(p);
  if (follow) p.cal.days.querySelector("button[tabindex='0']").focus();
}

const GRID_MOVES = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };

function gridKeys(p, event) {
  if (event.isComposing || event.keyCode === 229) return;
  let day = null;
  if (event.key in GRID_MOVES) day = addDays(p.shown, GRID_MOVES[event.key]);
  else if (event.key === "PageUp") day = addMonths(p.shown, -1);
  else if (event.key === "PageDown") day = addMonths(p.shown, 1);
  if (day === null) return;
  event.preventDefault();
  moveShown(p, day, true);
}

function chooseDay(p, day) {
  p.shown = day;
  commitDate(p, day);
  if (!p.parts.time) {
    closeBox(true);
    return;
  }
  drawDays(p);
  p.cal.days.querySelector("button[tabindex='0']").focus();
}

// ---- The clock.

function clockPart(p, name) {
  const part = el("div", "pick-time");
  const typing = el("input", "pick-typing");
  typing.type = "text";
  typing.autocomplete = "off";
  typing.placeholder = "9:30";
  typing.setAttribute("aria-label", tr("{name}, type a time", { name }));
  // What is typed is the box's own business until it counts.
  for (const type of ["input", "change"]) typing.addEventListener(type, (event) => event.stopPropagation());
  typing.addEventListener("input", () => markTyped(p));
  typing.addEventListener("keydown", (event) => typingKeys(p, event));
  typing.addEventListener("focusout", () => { if (openPicker === p) takeTyped(p); });
  const hours = clockGroup(tr("Hour"), Array.from({ length: 24 }, (_, h) => pad(h, 2)), (h) => {
    commitTime(p, `${h}:${timePart(p).slice(3, 5) || "00"}`);
  });
  hours.classList.add("pick-hours");
  const minutes = clockGroup(tr("Minutes"), Array.from({ length: 12 }, (_, i) => pad(i * 5, 2)), (m) => {
    commitTime(p, `${timePart(p).slice(0, 2) || "09"}:${m}`);
    if (!p.parts.date) closeBox(true);
  });
  minutes.classList.add("pick-minutes");
  part.append(typing, hours, minutes);
  p.typing = typing;
  p.clock = { hours, minutes };
  return part;
}

function clockGroup(label, values, choose) {
  const group = el("div", "pick-group");
  group.setAttribute("role", "group");
  group.setAttribute("aria-label", label);
  for (const value of values) {
    const b = el("button", "", value);
    b.type = "button";
    b.dataset.value = value;
    b.addEventListener("click", () => choose(value));
    group.append(b);
  }
  group.addEventListener("keydown", (event) => {
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -6, ArrowDown: 6 };
    if (event.isComposing || !(event.key in moves)) return;
    const buttons = [...group.children];
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    event.preventDefault();
    const next = Math.max(0, Math.min(buttons.length - 1, at + moves[event.key]));
    buttons[at].tabIndex = -1;
    buttons[next].tabIndex = 0;
    buttons[next].focus();
  });
  return group;
}

function drawClock(p) {
  const time = timePart(p);
  const mark = (group, value) => {
    const buttons = [...group.children];
    for (const b of buttons) b.setAttribute("aria-pressed", String(b.dataset.value === value));
    const stop = buttons.find((b) => b.dataset.value === value) || buttons[0];
    for (const b of buttons) b.tabIndex = b === stop ? 0 : -1;
  };
  mark(p.clock.hours, time.slice(0, 2));
  mark(p.clock.minutes, time.slice(3, 5));
  p.typing.value = time;
  markTyped(p);
}

function markTyped(p) {
  const text = p.typing.value;
  const bad = text.trim() !== "" && parseTime(text) === null;
  p.typing.classList.toggle("invalid", bad);
  if (bad) p.typing.setAttribute("aria-invalid", "true");
  else p.typing.removeAttribute("aria-invalid");
}

// A valid typed time counts; anything else leaves the value alone.
function takeTyped(p) {
  const time = parseTime(p.typing.value);
  if (time !== null) commitTime(p, time);
}

function typingKeys(p, event) {
  if (event.isComposing || event.keyCode === 229) return;
  if (event.key === "Enter") {
    event.preventDefault();
    const time = parseTime(p.typing.value);
    if (time === null) return;
    commitTime(p, time);
    closeBox(true);
  } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
    event.preventDefault();
    const [h, m] = (timePart(p) || "09:00").split(":").map(Number);
    const minutes = (h * 60 + m + (event.key === "ArrowUp" ? 15 : -15) + 1440) % 1440;
    commitTime(p, `${pad(Math.floor(minutes / 60), 2)}:${pad(minutes % 60, 2)}`);
  }
}

// ---- Steppers.

function stepper(field) {
  if (field.parentElement && field.parentElement.classList.contains("stepper")) return field.parentElement;
  const group = el("span", "stepper");
  const name = fieldName(field);
  const less = el("button", "", "−");
  less.type = "button";
  less.setAttribute("aria-label", `${tr("Less")}: ${name}`);
  const more = el("button", "", "+");
  more.type = "button";
  more.setAttribute("aria-label", `${tr("More")}: ${name}`);
  field.replaceWith(group);
  group.append(less, field, more);
  less.addEventListener("click", () => stepBy(field, -1));
  more.addEventListener("click", () => stepBy(field, 1));
  return group;
}

function stepBy(field, direction) {
  const by = Number(field.dataset.by) > 0 ? Number(field.dataset.by) : 1;
  const value = field.value.trim() === "" || !Number.isFinite(Number(field.value)) ? 0 : Number(field.value);
  const below = Math.floor(value / by) * by;
  let next = direction < 0 ? (below === value ? value - by : below) : below + by;
  if (field.min !== "" && Number.isFinite(Number(field.min))) next = Math.max(Number(field.min), next);
  if (field.max !== "" && Number.isFinite(Number(field.max))) next = Math.min(Number(field.max), next);
  field.value = String(next);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.dispatchEvent(new Event("change", { bubbles: true }));
}

// ---- At load.

function installPickers() {
  for (const field of document.querySelectorAll("input[type=date], input[type=time], input[type=datetime-local]")) picker(field);
  for (const field of document.querySelectorAll("input[type=number]")) stepper(field);
  const outside = (target) => openPicker && !openPicker.box.contains(target) && !openPicker.face.contains(target);
  document.addEventListener("pointerdown", (event) => { if (outside(event.target)) closeBox(false); }, true);
  document.addEventListener("scroll", (event) => {
    if (openPicker && !(event.target instanceof Node && openPicker.box.contains(event.target))) closeBox(false);
  }, true);
  window.addEventListener("resize", () => closeBox(false));
  // Closing is not a bubbling event; a capturing listener hears every
  // dialog's, also of dialogs made later.
  document.addEventListener("close", (event) => {
    if (event.target instanceof HTMLDialogElement) closeBox(false);
  }, true);
}

installPickers();
