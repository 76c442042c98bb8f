// Labels in the main window: a filter that shows only tasks with chosen
// labels (kept on this computer across launches), "#" suggestions in text
// fields, the labels of the rendered day as filter buttons, and a popover
// that adds or removes labels on one task.
//
// A label name may come from another device: it is only ever set as text.
//
// From the page's other scripts:
//   common.js: $, bare, chips, closePop, colorOf, dots, element, invoke, keepFocus, labelKey,
//     labelList, listen, loadLabels, openPop, showError, showPop, swatches, tint, tr.
//   main.js: renderPreview.
//   page.js: editing, later, redrawView, refreshSoon, view.
//   dialog.js: taskRelabeled.
//   lists.js: redrawList.
"use strict";

const FILTER_KEY = "labelFilter";
let labelFilter = readFilter();

function readFilter() {
  try {
    const stored = JSON.parse(localStorage.getItem(FILTER_KEY));
    return Array.isArray(stored) && stored.every((n) => typeof n === "string") ? stored : [];
  } catch (error) {
    return [];
  }
}

function storeFilter() {
  try {
    localStorage.setItem(FILTER_KEY, JSON.stringify(labelFilter));
  } catch (error) {
    // Storage refused: the filter lasts for this session.
  }
}

// "a or b or c", in the page's language.
function orList(names) {
  return names.length ? names.reduce((a, b) => tr("{a} or {b}", { a, b })) : "";
}

function filterActive() {
  return labelFilter.length > 0;
}

// A task passes when nothing is chosen or it carries any chosen label.
function passes(labels) {
  if (!filterActive()) return true;
  const chosen = new Set(labelFilter.map(labelKey));
  return (labels || []).some((name) => chosen.has(labelKey(name)));
}

// The same test for a whole task, as the calendar asks it.
function filterPasses(task) {
  return passes(task && Array.isArray(task.labels) ? task.labels : []);
}

function chosen(name) {
  return labelFilter.some((n) => labelKey(n) === labelKey(name));
}

function setFilter(names) {
  labelFilter = [...names];
  storeFilter();
  paintFilter();
  redrawFiltered();
}

function toggleFilter(name) {
  setFilter(chosen(name) ? labelFilter.filter((n) => labelKey(n) !== labelKey(name)) : [...labelFilter, name]);
}

function clearFilter() {
  setFilter([]);
}

// The views that show tasks draw again under the new filter.
function redrawFiltered() {
  if (view === "day" && !editing) renderPreview();
  else if (view !== "day") {
    later("redrawList", view);
    later("redrawView", view);
  }
}

// Reloads the list (or takes the one given); chosen names that no longer
// exist leave the filter.
async function labelsChanged(list) {
  if (Array.isArray(list)) labelList = list;
  else await loadLabels();
  const known = new Set(labelList.map((l) => labelKey(l.name)));
  const kept = labelFilter.filter((n) => known.has(labelKey(n)));
  if (kept.length !== labelFilter.length) {
    labelFilter = kept;
    storeFilter();
    redrawFiltered();
  }
  paintFilter();
  return labelList;
}

// The sidebar's labels after a change this page made: new labels, open
// counts and colours; the day's chips take new colours at once.
async function followLabels() {
  const looks = () => JSON.stringify(labelList.map((l) => [labelKey(l.name), l.color]));
  const before = looks();
  await labelsChanged();
  if (looks() !== before && view === "day" && !editing) decoratePreview($("preview"));
}

// A rename rewrote the days that carry the label: the list and the day on
// screen are read again, the filter keeping its place under the new name.
function renamed(event) {
  const { from, to } = event.payload || {};
  if (typeof from !== "string" || typeof to !== "string") return;
  if (chosen(from)) {
    labelFilter = labelFilter.map((n) => (labelKey(n) === labelKey(from) ? to : n));
    storeFilter();
    paintFilter();
  }
  later("refreshSoon");
}

// The sidebar's toggles and the bar over the view.
function paintFilter() {
  const group = $("label-filter");
  const all = element("button", "lab-all", tr("All"));
  all.type = "button";
  all.dataset.key = "label-all";
  all.setAttribute("aria-pressed", String(!filterActive()));
  all.addEventListener("click", () => setFilter([]));
  const toggles = labelList.map((label) => {
    const b = element("button", "lab");
    b.type = "button";
    b.dataset.key = `label|${labelKey(label.name)}`;
    tint(b, label.color);
    b.append(element("span", "lab-name", label.name));
    // Named by the words it shows, the count read as what it counts.
    if (label.open) {
      const count = element("span", "count", String(label.open));
      count.setAttribute("aria-hidden", "true");
      b.append(" ", count, element("span", "visually-hidden", tr("{n} open", { n: label.open })));
    }
    b.setAttribute("aria-pressed", String(chosen(label.name)));
    b.addEventListener("click", () => toggleFilter(label.name));
    return b;
  });
  keepFocus(group, () => group.replaceChildren(all, ...toggles));
  $("labels-box").hidden = !labelList.length && !filterActive();
  paintFilterBar();
}

function paintFilterBar() {
  const shows = filterActive() && ["day", "unfinished", "calendar", "search"].includes(view);
  $("filter-bar").hidden = !shows;
  if (shows) $("filter-text").textContent = tr("Only {labels}", { labels: orList(labelFilter) });
}

// ---- The rendered day.

function labelOf(span) {
  return span.dataset.label || span.textContent.replace(/^#/, "");
}

// Every label of the core's HTML becomes a tinted filter toggle; under a
// filter, rows whose task and sub-tasks all lack the labels are hidden.
function decoratePreview(root) {
  for (const span of root.querySelectorAll("span.label")) {
    const name = labelOf(span);
    tint(span, colorOf(name));
    span.tabIndex = 0;
    span.setAttribute("role", "button");
    span.setAttribute("aria-pressed", String(chosen(name)));
    span.setAttribute("aria-label", tr("Label {name}: show only tasks with it", { name }));
  }
  if (!filterActive()) return;
  for (const row of root.querySelectorAll("li")) {
    if (!row.querySelector("input.task")) continue;
    const names = [...row.querySelectorAll("span.label")].map(labelOf);
    row.hidden = !passes(names);
  }
}

function pressLabel(event) {
  const span = event.target instanceof Element ? event.target.closest("#preview span.label") : null;
  if (!span) return;
  if (event.type === "keydown" && event.key !== "Enter" && event.key !== " ") return;
  event.preventDefault();
  const name = labelOf(span);
  const byKeyboard = event.type === "keydown";
  toggleFilter(name);
  if (!byKeyboard) return;
  const again = [...$("preview").querySelectorAll("span.label")].find((s) => labelKey(labelOf(s)) === labelKey(name) && s.offsetParent !== null);
  if (again) again.focus();
}

// ---- The label button of a row.

// The task and day a label button acts on, read when it is pressed: a row
// kept for another day's task aims its button anew.
const labelTarget = new WeakMap();   // a label button -> {task, day, short}

function labelButton(task, day, classes = "labels", short = true) {
  const b = element("button", classes);
  b.type = "button";
  b.setAttribute("aria-haspopup", "true");
  b.setAttribute("aria-expanded", "false");
  aimLabelButton(b, task, day, short);
  b.addEventListener("click", () => {
    const target = labelTarget.get(b);
    pressLabelButton(b, target.task, target.day);
  });
  return b;
}

function aimLabelButton(b, task, day, short = labelTarget.get(b).short) {
  labelTarget.set(b, { task, day, short });
  b.textContent = short ? "#" : (task.labels && task.labels.length ? tr("Change Labels…") : tr("Label…"));
  // A row's "#" is named for its task; the dialog's button, beside the
  // task it is about, by the words it shows.
  if (short) b.setAttribute("aria-label", tr("Labels for {task}", { task: task.text }));
  else b.removeAttribute("aria-label");
}

function pressLabelButton(b, task, day) {
  if (openPop && openPop.opener === b) closePop(true);
  else openLabeler(task, day, b);
}

// ---- The popover.

let labeler = null;   // {task, date, at, color, queue}

function labelerParts() {
  const panel = $("labeler");
  if (!$("labeler-list")) {
    const text = element("p", "labeler-task");
    text.id = "labeler-task";
    const list = element("div", "labeler-list");
    list.id = "labeler-list";
    list.setAttribute("role", "toolbar");
    list.setAttribute("aria-label", tr("Labels"));
    list.addEventListener("keydown", labelerKeys);
    const form = element("form", "labeler-new");
    form.id = "labeler-new";
    const name = element("input");
    name.id = "labeler-name";
    name.type = "text";
    name.maxLength = 40;
    name.placeholder = tr("New label");
    name.setAttribute("aria-label", tr("New label"));
    name.setAttribute("aria-describedby", "labeler-hint");
    name.autocomplete = "off";
    const hint = element("p", "note", tr("Press Return to add it to this task."));
    hint.id = "labeler-hint";
    const colors = element("div");
    colors.id = "labeler-color";
    form.append(name, hint, colors);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      newLabel().catch(labelerFailed);
    });
    const note = element("p", "note");
    note.id = "labeler-note";
    note.setAttribute("role", "status");
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-labelledby", "labeler-task");
    panel.replaceChildren(text, list, form, note);
    panel.addEventListener("close", () => { labeler = null; });
  }
  return panel;
}

function openLabeler(task, day, opener) {
  const panel = labelerParts();
  labeler = { task: { ...task }, date: day, at: 0, color: null, queue: Promise.resolve() };
  $("labeler-name").value = "";
  $("labeler-note").textContent = "";
  paintColors();
  paintLabeler();
  const text = task.text;
  showPop(panel, opener, () => {
    const again = [...document.querySelectorAll("button[aria-haspopup]")].find((b) => {
      const target = labelTarget.get(b);
      return b.isConnected && target && target.task.text === text;
    });
    return again || $("add-input");
  });
  const stop = $("labeler-list").querySelector("[tabindex='0']");
  if (stop) stop.focus();
}

function paintColors() {
  const box = $("labeler-color");
  box.replaceChildren(swatches("labeler-color", labeler ? labeler.color : null, (color) => { labeler.color = color; }, tr("Color for the new label")));
}

function taskLabels(task) {
  return Array.isArray(task.labels) ? task.labels : [];
}

function paintLabeler() {
  if (!labeler) return;
  const { task } = labeler;
  const names = labelList.map((l) => l.name);
  $("labeler-task").textContent = bare(task.text, names);
  const own = taskLabels(task);
  const all = [...names, ...own.filter((n) => !names.some((m) => labelKey(m) === labelKey(n)))];
  labeler.at = Math.min(labeler.at, Math.max(0, all.length - 1));
  const list = $("labeler-list");
  const toggles = all.map((name, i) => {
    const b = element("button", "lab");
    b.type = "button";
    b.dataset.key = `labeler|${labelKey(name)}`;
    b.dataset.name = name;
    tint(b, colorOf(name));
    b.textContent = name;
    b.tabIndex = i === labeler.at ? 0 : -1;
    b.setAttribute("aria-pressed", String(own.some((n) => labelKey(n) === labelKey(name))));
    b.addEventListener("click", () => toggleLabel(name, b.getAttribute("aria-pressed") !== "true"));
    return b;
  });
  keepFocus(list, () => list.replaceChildren(...toggles));
}

function labelerKeys(event) {
  const toggles = [...$("labeler-list").querySelectorAll("button")];
  const at = toggles.indexOf(document.activeElement);
  if (at < 0 || !toggles.length) return;
  // Typing on the chips names a new label: the letters go to its field.
  if (event.key.length === 1 && event.key !== " " && !event.ctrlKey && !event.altKey && !event.metaKey && !event.isComposing) {
    event.preventDefault();
    const name = $("labeler-name");
    name.focus();
    name.setRangeText(event.key, name.selectionStart, name.selectionEnd, "end");
    name.dispatchEvent(new Event("input", { bubbles: true }));
    return;
  }
  const moves = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: toggles.length - 1 };
  if (!(event.key in moves)) return;
  event.preventDefault();
  const next = (moves[event.key] + toggles.length) % toggles.length;
  for (const [i, b] of toggles.entries()) b.tabIndex = i === next ? 0 : -1;
  labeler.at = next;
  toggles[next].focus();
}

function labelerFailed(error) {
  if (labeler) {
    $("labeler-note").textContent = error && error.message ? error.message : String(error);
    paintLabeler();
  } else {
    showError(error);
  }
}

// One change at a time, each addressing the task as the answer before
// left it.
function toggleLabel(name, on) {
  if (!labeler) return Promise.resolve();
  const mine = labeler;
  const shown = $("labeler-list").querySelector(`button[data-name="${CSS.escape(name)}"]`);
  if (shown) shown.setAttribute("aria-pressed", String(on));
  const run = mine.queue.then(async () => {
    const day = await invoke("tag", { date: mine.date, index: mine.task.index, text: mine.task.text, label: name, on });
    const task = day && Array.isArray(day.tasks) ? day.tasks[day.touched] : null;
    if (!task) throw new Error(tr("That task is gone."));
    mine.task = { ...task };
    later("taskRelabeled", mine.task, mine.date);
    await labelsChanged();
    if (labeler === mine) paintLabeler();
    refreshSoon();
  });
  mine.queue = run.catch((error) => {
    if (labeler === mine) labelerFailed(error);
    else showError(error);
  });
  return mine.queue;
}

async function newLabel() {
  const field = $("labeler-name");
  const name = field.value.trim().replace(/^#/, "");
  if (!name) {
    $("labeler-note").textContent = tr("Name the label first.");
    return;
  }
  const mine = labeler;
  const known = labelList.some((l) => labelKey(l.name) === labelKey(name));
  if (mine.color && !known) await invoke("set_label", { name, color: mine.color });
  const before = mine.queue;
  await toggleLabel(name, true);
  await before;
  if (labeler === mine && taskLabels(mine.task).some((n) => labelKey(n) === labelKey(name))) {
    field.value = "";
    mine.color = null;
    paintColors();
  }
}

// ---- "#" suggestions in a one-line field.

const HASH_RUN = /(^|\s)#([\p{L}\p{N}_-]*)$/u;

function suggest(field) {
  const list = element("ul", "suggest");
  list.id = `${field.id}-suggest`;
  list.setAttribute("role", "listbox");
  list.setAttribute("aria-label", tr("Labels"));
  list.hidden = true;
  field.after(list);
  field.setAttribute("aria-autocomplete", "list");
  field.setAttribute("aria-controls", list.id);
  let found = [];
  let active = 0;
  let run = null;
  const close = () => {
    list.hidden = true;
    found = [];
    field.removeAttribute("aria-activedescendant");
  };
  const paint = () => {
    list.replaceChildren(...found.map((label, i) => {
      const item = element("li", i === active ? "active" : "");
      item.id = `${list.id}-${i}`;
      item.setAttribute("role", "option");
      item.setAttribute("aria-selected", String(i === active));
      item.append(dots([label.name], "dots", true), element("span", "", label.name), element("span", "count", label.open ? String(label.open) : ""));
      item.addEventListener("pointerdown", (event) => event.preventDefault());
      item.addEventListener("click", () => take(i));
      return item;
    }));
    list.hidden = false;
    field.setAttribute("aria-activedescendant", `${list.id}-${active}`);
  };
  const read = () => {
    if (field.selectionStart !== field.selectionEnd) return close();
    const m = HASH_RUN.exec(field.value.slice(0, field.selectionStart));
    if (!m) return close();
    const query = labelKey(m[2]);
    const start = labelList.filter((l) => labelKey(l.name).startsWith(query));
    const inside = labelList.filter((l) => !labelKey(l.name).startsWith(query) && labelKey(l.name).includes(query));
    found = [...start, ...inside].slice(0, 8);
    run = { from: field.selectionStart - m[2].length, to: field.selectionStart };
    if (!found.length) return close();
    active = 0;
    paint();
  };
  const take = (i) => {
    const label = found[i];
    if (!label || !run) return;
    const after = field.value.slice(run.to);
    const insert = after.startsWith(" ") ? label.name : `${label.name} `;
    field.value = field.value.slice(0, run.from) + insert + after;
    const caret = run.from + insert.length;
    field.setSelectionRange(caret, caret);
    close();
    field.dispatchEvent(new Event("input", { bubbles: true }));
    close();
  };
  field.addEventListener("input", read);
  field.addEventListener("blur", close);
  field.addEventListener("keydown", (event) => {
    if (list.hidden || event.isComposing) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      active = (active + (event.key === "ArrowDown" ? 1 : -1) + found.length) % found.length;
      paint();
    } else if (event.key === "Enter") {
      // A name typed whole is taken as it stands: Return adds the task,
      // as it does with no list open, not a second time.
      const label = found[active];
      if (label && run && labelKey(field.value.slice(run.from, run.to)) === labelKey(label.name)) {
        close();
        return;
      }
      event.preventDefault();
      event.stopImmediatePropagation();
      take(active);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
    }
  });
  return { close };
}

// ---- The task dialog's chips.

function paintTaskLabels(box, task, day) {
  const names = taskLabels(task);
  const button = labelButton(task, day, "labels-change", false);
  box.replaceChildren(...(names.length ? [chips(names)] : []), button);
  return button;
}

function installLabels() {
  $("preview").addEventListener("click", pressLabel);
  $("preview").addEventListener("keydown", pressLabel);
  $("filter-clear").addEventListener("click", () => setFilter([]));
  listen("label-renamed", renamed);
  suggest($("add-input"));
}

installLabels();
