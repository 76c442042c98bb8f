// The main window's add form: a new task as typed, with the days and times
// read from its words, its plan, and its details; and the description
// field shown rendered until it is edited, which the task dialog shares.
//
// From the page's other scripts:
//   common.js: $, element, fmt, invoke, putHtml, showError, tr.
//   pick.js: pickHint, picking.
//   game.js: toast.
//   routines.js: newRoutine.
//   main.js: afterPaint, hm, renderHeader, renderPreview.
//   page.js: current, date, editing, followOwnChange, later, sound, today.
//   sidebar.js: renderCalendar.
"use strict";

// ---- The add form.

// The task being typed outlives the page: when the web process ends, the
// app loads the page again in the same window, and the text comes back
// into the field. Kept for the window's session only, never on disk.
const TYPED_KEY = "addTyped";

function keepTyped() {
  try {
    const text = $("add-input").value;
    if (text) sessionStorage.setItem(TYPED_KEY, text);
    else sessionStorage.removeItem(TYPED_KEY);
  } catch (e) { /* storage is optional */ }
}

function typedBefore() {
  try {
    return sessionStorage.getItem(TYPED_KEY) || "";
  } catch (e) {
    return "";
  }
}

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

// The core turns the day and time of day into the instant, by its one rule
// for times a clock change skips or doubles.
function reminderAt(day, time) {
  return invoke("resolve_time", { date: day, time: time.slice(0, 5) });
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
  keepTyped();
  let answer;
  try {
    if (time) {
      const start = Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5));
      answer = await invoke("add_task", {
        date: day, text, start, minutes: Number($("add-minutes").value) || 30,
        remind: $("add-remind").checked ? await reminderAt(day, time) : null, note, link,
      });
    } else {
      answer = await invoke("add_quick", { date: day, text, literal, note, link });
    }
  } catch (error) {
    // Put back only into an empty field: the user may have begun the next
    // task, which must not be overwritten; the message then names the text.
    if (field.value === "") {
      field.value = text;
      keepTyped();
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
    later("toast", words, false, true);
  }
  // Clear only what still holds what this add sent: the user may already
  // be planning the next task.
  resetPlan({ date: day, time, note, link });
  field.focus();
  if (answer.date === date && !editing) {
    current = answer;
    renderPreview();
    renderHeader(true);
  }
  // What follows the change around the day (the sidebar's counts, the
  // labels, the game) is asked once the new row is painted: their answers
  // would otherwise be taken in before the row's frame.
  const follow = () => {
    later("renderCalendar");
    followOwnChange();
  };
  if (document.hidden) follow();
  else later("afterPaint", follow);
}

function installAddForm() {
  const field = $("add-input");
  field.addEventListener("input", () => {
    keepTyped();
    readWords();
  });
  const typed = typedBefore();
  if (typed && !field.value) {
    field.value = typed;
    readWords();
  }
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
  // Back to the words once a day or time is chosen; not while the picker
  // is still open, whose arrow keys change the value on their way.
  $("add-time").addEventListener("change", () => {
    $("add-more").hidden = !$("add-time").value;
    if (!picking()) field.focus();
  });
  $("add-date").addEventListener("change", () => {
    if (!picking()) field.focus();
  });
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
