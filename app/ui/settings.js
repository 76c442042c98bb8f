// The settings window: a toolbar of panes, the General and Notifications
// panes with the shortcut recorder, the Labels pane, and the repaint
// whenever something changes. Every change is saved
// at once by a command; the other windows hear of it as "changed".
//
// From the page's other scripts:
//   common.js: $, bridge, closePop, colorName, element, invoke, isHex, labelKey, labelList, listen,
//     loadLabels, openPop, showError, showPop, swatches, tint, tr, whenLoaded.
//   pick.js: openPicker.
//   sync.js: loadSync.
//   ai.js: paintTerminal.
"use strict";

let settingsView = null;

// ---- Panes.

function paneTabs() {
  return [...document.querySelectorAll("#panes [role=tab]")];
}

function showPane(name, focus) {
  const wanted = String(name || "").split(":")[0];
  const tabs = paneTabs();
  const tab = tabs.find((t) => t.dataset.pane === wanted) || tabs[0];
  // A pane opens at its own top, never where the one before was scrolled to.
  if ($(`pane-${tab.dataset.pane}`).hidden) document.querySelector("main.panes").scrollTop = 0;
  for (const t of tabs) {
    const on = t === tab;
    t.setAttribute("aria-selected", String(on));
    t.tabIndex = on ? 0 : -1;
    $(`pane-${t.dataset.pane}`).hidden = !on;
  }
  try {
    localStorage.setItem("settingsPane", tab.dataset.pane);
  } catch {
    // Only where the next window opens.
  }
  if (tab.dataset.pane !== "sync" && typeof window.leftSync === "function") window.leftSync();
  if (focus) tab.focus();
}

function storedPane() {
  try {
    return localStorage.getItem("settingsPane") || "general";
  } catch {
    return "general";
  }
}

function tabKeys(event) {
  const tabs = paneTabs();
  const at = tabs.indexOf(document.activeElement);
  if (at < 0) return;
  const moves = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: tabs.length - 1 };
  if (!(event.key in moves)) return;
  event.preventDefault();
  const next = tabs[(moves[event.key] + tabs.length) % tabs.length];
  showPane(next.dataset.pane, true);
}

// ---- Painting.

function paintSettings(view) {
  if (!view || typeof view !== "object") return;
  settingsView = view;
  for (const box of document.querySelectorAll("input.switch")) {
    const key = box.dataset.key;
    box.checked = key === "login" ? Number(view.login) > 0 : !!view[key];
  }
  $("notify-note").hidden = view.notifications !== 2;
  for (const e of document.querySelectorAll(".updates")) e.hidden = view.updates === null || view.updates === undefined;
  for (const list of document.querySelectorAll("select[data-sound]")) {
    const sound = view.sounds && view.sounds[list.dataset.sound];
    if (sound) list.value = sound;
  }
  for (const field of document.querySelectorAll("input[data-time]")) {
    const time = view.times && view.times[field.dataset.time];
    if (time && document.activeElement !== field) field.value = time;
  }
  paintShortcut(view);
  if (typeof paintTerminal === "function") paintTerminal(view.cli);
  $("version").textContent = tr("Corvane {version}", { version: view.version || "" });
  $("feedback").href = `mailto:feedback@corvane.org?subject=${encodeURIComponent(`Corvane ${view.version || ""}`)}`;
}

// A hidden settings window brings nothing in line for a change: it notes
// that it is out of date and catches up once shown. (What a page takes out
// of itself while hidden stays in memory until its next frame, and a
// hidden page has none: every change made elsewhere would grow it.)
let staleWhileHidden = false;

function reloadWhenShown() {
  staleWhileHidden = document.hidden;
  if (!staleWhileHidden) reload();
}

async function reload() {
  try {
    paintSettings(await invoke("settings"));
  } catch (error) {
    showError(error);
  }
  await reloadLabels();
}

// ---- Actions.

async function flipSwitch(box) {
  try {
    paintSettings(await invoke("set_setting", { key: box.dataset.key, on: box.checked }));
  } catch (error) {
    showError(error);
    await reload();
  }
}

function setTime(field) {
  // An emptied field sends nothing: the stored time stays.
  if (!/^\d{2}:\d{2}$/.test(field.value)) return;
  invoke("set_time", { key: field.dataset.time, time: field.value }).catch(showError);
}

async function setSound(list) {
  try {
    await invoke("set_sound", { kind: list.dataset.sound, sound: list.value });
    await invoke("play_sound", { sound: list.value });
  } catch (error) {
    showError(error);
  }
}

async function guideAgain() {
  try {
    await invoke("set_onboarded", { done: false });
    await invoke("show_main");
    $("guide-note").textContent = tr("The guide is open in the main window.");
  } catch (error) {
    showError(error);
  }
}

function closeKeys(event) {
  if (event.defaultPrevented || event.isComposing || document.querySelector("dialog[open]")) return;
  if (recording || openPop || (typeof openPicker !== "undefined" && openPicker)) return;
  const closeKey = event.key === "Escape" || ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "w");
  if (!closeKey) return;
  event.preventDefault();
  if (bridge && bridge.window && bridge.window.close) bridge.window.close().catch(() => {});
}

// ---- The shortcut recorder: click it, press the keys. It records where
// the keys sit, not what they would type, so Alt never turns K into
// another character.

let recording = false;
const MODIFIER_CODES = /^(Control|Alt|Shift|Meta|OS|CapsLock|Fn|FnLock|AltGraph)(Left|Right)?$/;
const SHOWN_WORDS = { CMD: "Super", COMMAND: "Super", META: "Super", SUPER: "Super", CTRL: "Ctrl", CONTROL: "Ctrl", ALT: "Alt", OPT: "Alt", OPTION: "Alt", SHIFT: "Shift" };

function shortcutFace(text) {
  return String(text).split("+").map((part) => SHOWN_WORDS[part.trim().toUpperCase()] || part.trim()).join("+");
}

function paintShortcut(view) {
  const stored = view && typeof view.shortcut === "string" ? view.shortcut : "";
  $("shortcut-clear").hidden = !stored;
  if (recording) return;
  $("shortcut").textContent = stored ? shortcutFace(stored) : tr("Off");
  $("shortcut-note").textContent = view && view.shortcut_error ? String(view.shortcut_error) : "";
}

function startRecording() {
  const face = $("shortcut");
  face.focus();
  recording = true;
  face.classList.add("recording");
  face.textContent = tr("Press the keys");
  $("shortcut-note").textContent = tr("Escape keeps the one you have.");
}

function stopRecording(note) {
  recording = false;
  $("shortcut").classList.remove("recording");
  if (settingsView) paintShortcut(settingsView);
  else $("shortcut").textContent = tr("Off");
  if (note !== undefined) $("shortcut-note").textContent = note;
}

function recordedKeys(event) {
  const held = [];
  if (event.ctrlKey) held.push("Ctrl");
  if (event.altKey) held.push("Alt");
  if (event.shiftKey) held.push("Shift");
  if (event.metaKey) held.push("Super");
  const key = event.code.replace(/^(Key|Digit|Arrow)/, "");
  return [...held, key].join("+");
}

async function setShortcut(keys) {
  try {
    const view = await invoke("set_shortcut", { keys });
    paintSettings(view);
  } catch (error) {
    // A refusal that comes after the next recording has begun belongs to
    // the keys pressed before: it must not replace that recording's note.
    if (recording) return;
    $("shortcut-note").textContent = error && error.message ? error.message : String(error);
  }
}

function recorderKeys(event) {
  if (!recording || event.key === "Tab") return;
  event.preventDefault();
  event.stopPropagation();
  if (event.key === "Escape") {
    stopRecording("");
    return;
  }
  if (event.repeat || MODIFIER_CODES.test(event.code) || !event.code) return;
  const keys = recordedKeys(event);
  stopRecording();
  setShortcut(keys);
}

function installRecorder() {
  const face = $("shortcut");
  face.addEventListener("click", () => { if (!recording) startRecording(); });
  face.addEventListener("keydown", recorderKeys);
  face.addEventListener("blur", () => { if (recording) stopRecording(""); });
  $("shortcut-clear").addEventListener("click", async () => {
    await setShortcut("");
    face.focus();
  });
}

// ---- The Labels pane: order, colours and names of the labels, and
// deleting them. Every change is one command answering the new list.

let newColor = "green";
let labelPaintedOnce = false;
let colorFor = null;  // the label the colour popover is for; "" for a new one

function labelNote(text) {
  $("labels-note").textContent = text || "";
}

function findLabel(name) {
  return labelList.find((l) => labelKey(l.name) === labelKey(name));
}

function cleanName(text) {
  return String(text).trim().replace(/^#/, "").trim();
}

// Runs a label command; the answer becomes the list. A refusal repaints
// the last good list, so a refused rename shows the old name.
async function changeLabels(cmd, args, success, focus) {
  try {
    const list = await invoke(cmd, args);
    labelList = Array.isArray(list) ? list : labelList;
    paintLabelSettings(focus);
    labelNote(success || "");
    return true;
  } catch (error) {
    labelNote(error && error.message ? error.message : String(error));
    paintLabelSettings();
    return false;
  }
}

function rowPart(button, name, part) {
  button.dataset.key = `label|${labelKey(name)}|${part}`;
  return button;
}

function labelButton(className, text, name, part, spoken) {
  const button = element("button", className, text);
  button.type = "button";
  if (spoken) button.setAttribute("aria-label", spoken);
  return rowPart(button, name, part);
}

// A bin drawn in lines, like the toolbar's icons (no emoji font needed).
function binIcon() {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("class", "icon bin-icon");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(ns, "path");
  path.setAttribute("d", "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6");
  svg.append(path);
  return svg;
}

function labelRow(label, at, all) {
  const row = element("li", "label-row");
  row.dataset.name = label.name;
  const handle = labelButton("handle", "⠿", label.name, "handle", tr("Move {label}, {at} of {all}", { label: label.name, at: at + 1, all }));
  handle.setAttribute("aria-describedby", "label-hint");
  handle.addEventListener("keydown", (event) => moveByKey(event, label.name));
  handle.addEventListener("pointerdown", (event) => startDrag(event, row, label.name));
  const well = labelButton("well", "", label.name, "color", `${tr("Color of {label}", { label: label.name })}: ${colorName(label.color)}`);
  const dot = element("span", "dot");
  tint(dot, label.color);
  well.append(dot);
  well.setAttribute("aria-haspopup", "dialog");
  well.setAttribute("aria-expanded", "false");
  well.addEventListener("click", () => toggleColorPop(well, label.name));
  const name = labelButton("label-name", label.name, label.name, "name", tr("{label}, rename", { label: label.name }));
  name.addEventListener("click", () => renameInPlace(row, name, label.name));
  const count = element("span", "note", tr("{n} open", { n: Number(label.open) || 0 }));
  const remove = labelButton("bin", undefined, label.name, "delete", tr("Delete label {label}", { label: label.name }));
  remove.append(binIcon());
  remove.title = tr("Delete");
  remove.addEventListener("click", () => askDelete(row, remove, label));
  row.append(handle, well, name, count, remove);
  return row;
}

// Paints the list; `focus` ([name, part]) puts the keyboard there, else it
// stays on the same part of the same label (or its handle).
function paintLabelSettings(focus) {
  const list = $("label-list");
  const active = document.activeElement;
  const had = list.contains(active) && active.dataset && active.dataset.key ? active.dataset.key.split("|") : null;
  const want = focus ? [labelKey(focus[0]), focus[1]] : (had ? [had[1], had[2]] : null);
  list.replaceChildren(...labelList.map((l, i) => labelRow(l, i, labelList.length)));
  // An open colour popover follows its label's new well, or closes with it.
  if (openPop && colorFor) {
    const well = list.querySelector(`[data-key="label|${CSS.escape(labelKey(colorFor))}|color"]`);
    if (well) {
      openPop.opener = well;
      well.setAttribute("aria-expanded", "true");
    } else {
      closePop(false);
    }
  }
  list.hidden = labelList.length === 0;
  $("label-empty").hidden = labelList.length > 0;
  labelPaintedOnce = true;
  if (!want) return;
  const target = list.querySelector(`[data-key="label|${CSS.escape(want[0])}|${want[1]}"]`) ||
    list.querySelector(`[data-key="label|${CSS.escape(want[0])}|handle"]`);
  if (target) target.focus({ preventScroll: true });
}

function typingLabel() {
  const active = document.activeElement;
  return !!(active && (active.id === "label-new-name" || active.classList.contains("label-edit")));
}

// ---- Colours.

function toggleColorPop(opener, name) {
  if (openPop && openPop.opener === opener) {
    closePop(true);
    return;
  }
  colorFor = name;
  const current = name === "" ? newColor : (findLabel(name) || {}).color;
  const panel = $("color-pop");
  panel.setAttribute("aria-label", name === "" ? tr("Color of the new label") : tr("Color of {label}", { label: name }));
  const group = swatches("label-color", isHex(current) ? null : current, (color) => applyColor(color), tr("Colors"));
  $("color-swatches").replaceChildren(group);
  const custom = $("color-custom");
  custom.value = isHex(current) ? current.toLowerCase() : "#2f9e44";
  $("color-own").classList.toggle("chosen", isHex(current));
  showPop(panel, opener, () => $("label-new-name"));
  const start = group.querySelector("input:checked") || group.querySelector("input");
  if (start) start.focus();
}

async function applyColor(color) {
  if (colorFor === "") {
    newColor = color;
    tint($("label-new-color").querySelector(".dot"), color);
    return;
  }
  const name = colorFor;
  await changeLabels("set_label", { name, color }, tr("{label} is {color} now.", { label: name, color: colorName(color).toLowerCase() }));
}

function installColorPop() {
  const panel = $("color-pop");
  panel.addEventListener("click", (event) => {
    // A click closes after choosing; arrows only choose.
    if (event.target instanceof HTMLInputElement && event.target.type === "radio" && event.detail > 0) closePop(true);
  });
  panel.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target instanceof HTMLInputElement && event.target.type === "radio") {
      event.preventDefault();
      closePop(true);
    }
  });
  $("color-custom").addEventListener("change", async () => {
    const color = $("color-custom").value.toLowerCase();
    $("color-own").classList.add("chosen");
    closePop(true);
    await applyColor(color);
  });
  $("label-new-color").addEventListener("click", () => toggleColorPop($("label-new-color"), ""));
}

// ---- Adding, renaming, deleting.

async function addLabel(event) {
  event.preventDefault();
  const field = $("label-new-name");
  const name = cleanName(field.value);
  if (!name) {
    labelNote(tr("Name the label first."));
    field.focus();
    return;
  }
  if (findLabel(name)) {
    labelNote(tr("There is a label {label} already. Choose its color in its row.", { label: findLabel(name).name }));
    return;
  }
  const ok = await changeLabels("set_label", { name, color: newColor },
    tr("Added {label}. Write #{label} in a task, or choose Label… on it.", { label: name }));
  if (ok) field.value = "";
  field.focus();
}

function renameInPlace(row, button, from) {
  const field = element("input", "label-edit");
  field.type = "text";
  field.maxLength = 40;
  field.value = from;
  field.spellcheck = false;
  field.setAttribute("aria-label", tr("New name for {label}", { label: from }));
  let ended = false;
  const end = async (save) => {
    if (ended) return;
    ended = true;
    const to = cleanName(field.value);
    if (!save || !to || to === from) {
      paintLabelSettings([from, "name"]);
      return;
    }
    await changeLabels("rename_label", { from, to }, tr("Renamed {from} to {to} in every task.", { from, to }), [to, "name"]);
  };
  field.addEventListener("keydown", (event) => {
    if (event.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      end(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      end(false);
    }
  });
  field.addEventListener("blur", () => end(true));
  button.replaceWith(field);
  field.focus();
  field.select();
}

function askDelete(row, button, label) {
  const group = element("span", "ask-delete");
  group.setAttribute("role", "group");
  group.setAttribute("aria-label", tr("Delete {label}", { label: label.name }));
  const total = Number(label.total) || 0;
  const count = element("span", "note", total ? tr("{n} tasks have it.", { n: total }) : tr("No task has it."));
  const keep = labelButton(total ? "" : "danger", total ? tr("Keep #{label} in Tasks", { label: label.name }) : tr("Delete"), label.name, "keep");
  const strip = labelButton("danger", tr("Remove It from Tasks"), label.name, "strip");
  const cancel = labelButton("", tr("Cancel"), label.name, "cancel");
  const done = () => {
    const focus = labelList.length ? [labelList[0].name, "handle"] : null;
    if (focus) paintLabelSettings(focus);
    else $("label-new-name").focus();
  };
  // With no task to keep it in, there is nothing to choose between.
  const kept = total ? tr("Deleted {label}. Tasks still say #{label}.", { label: label.name }) : tr("Deleted {label}.", { label: label.name });
  keep.addEventListener("click", async () => {
    if (await changeLabels("delete_label", { name: label.name, strip: false }, kept)) done();
  });
  strip.addEventListener("click", async () => {
    if (await changeLabels("delete_label", { name: label.name, strip: true }, tr("Deleted {label} and took it out of every task.", { label: label.name }))) done();
  });
  cancel.addEventListener("click", () => paintLabelSettings([label.name, "delete"]));
  group.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    paintLabelSettings([label.name, "delete"]);
  });
  group.append(count, keep, ...(total ? [strip] : []), cancel);
  button.replaceWith(group);
  keep.focus();
}

// ---- Order: arrow keys on a handle, or dragging it.

function saveOrder(names, moved) {
  const at = names.findIndex((n) => labelKey(n) === labelKey(moved));
  return changeLabels("order_labels", { names },
    tr("{label} is {at} of {all} now.", { label: moved, at: at + 1, all: names.length }), [moved, "handle"]);
}

function moveByKey(event, name) {
  const step = { ArrowUp: -1, ArrowDown: 1 }[event.key];
  if (!step) return;
  event.preventDefault();
  const names = labelList.map((l) => l.name);
  const at = names.findIndex((n) => labelKey(n) === labelKey(name));
  const to = at + step;
  if (at < 0 || to < 0 || to >= names.length) return;
  names.splice(at, 1);
  names.splice(to, 0, name);
  saveOrder(names, name);
}

// The row follows the pointer without capturing it: moving the row would
// end a capture.
function startDrag(event, row, name) {
  if (event.button !== 0) return;
  event.preventDefault();
  const list = $("label-list");
  const before = labelList.map((l) => l.name);
  row.classList.add("moving");
  const move = (e) => {
    const over = document.elementFromPoint(e.clientX, e.clientY);
    const target = over && over.closest ? over.closest(".label-row") : null;
    if (!target || target === row || target.parentElement !== list) return;
    const box = target.getBoundingClientRect();
    if (e.clientY < box.top + box.height / 2) target.before(row);
    else target.after(row);
  };
  const end = () => {
    document.removeEventListener("pointermove", move);
    document.removeEventListener("pointerup", end);
    document.removeEventListener("pointercancel", end);
    row.classList.remove("moving");
    const after = [...list.querySelectorAll(".label-row")].map((r) => r.dataset.name);
    if (after.join("\n") === before.join("\n")) {
      paintLabelSettings([name, "handle"]);
      return;
    }
    saveOrder(after, name);
  };
  document.addEventListener("pointermove", move);
  document.addEventListener("pointerup", end);
  document.addEventListener("pointercancel", end);
}

function installLabels() {
  $("label-new").addEventListener("submit", addLabel);
  installColorPop();
}

async function reloadLabels() {
  const list = await loadLabels();
  if (list !== null && !typingLabel()) paintLabelSettings();
}

// ---- Setting up.

function installSettings() {
  for (const tab of paneTabs()) tab.addEventListener("click", () => showPane(tab.dataset.pane, false));
  $("panes").addEventListener("keydown", tabKeys);
  for (const box of document.querySelectorAll("input.switch")) box.addEventListener("change", () => flipSwitch(box));
  for (const field of document.querySelectorAll("input[data-time]")) field.addEventListener("change", () => setTime(field));
  for (const list of document.querySelectorAll("select[data-sound]")) list.addEventListener("change", () => setSound(list));
  for (const button of document.querySelectorAll("button[data-listen]")) {
    button.addEventListener("click", () => {
      const list = document.querySelector(`select[data-sound="${button.dataset.listen}"]`);
      invoke("play_sound", { sound: list.value }).catch(showError);
    });
  }
  $("check-updates").addEventListener("click", () => invoke("check_updates").catch(showError));
  $("notify-open").addEventListener("click", () => invoke("open_notification_settings").catch(showError));
  $("guide-again").addEventListener("click", guideAgain);
  // Links open in the browser or the mail app, never in this window.
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    event.preventDefault();
    invoke("open_url", { url: link.href }).catch(showError);
  });
  document.addEventListener("keydown", closeKeys);
  listen("changed", reloadWhenShown);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && staleWhileHidden) reloadWhenShown();
  });
  listen("pane", (event) => {
    showPane(event.payload, false);
    const name = String(event.payload || "").split(":")[0];
    if (name === "sync") {
      const now = $("sync-now");
      if (now && now.offsetParent !== null) now.focus();
      else $("tab-sync").focus();
    }
  });
  window.addEventListener("focus", () => reload());
  installRecorder();
  installLabels();
  // The tabs' names as translated, for the room their bold form needs.
  for (const name of document.querySelectorAll("#panes [role=tab] span")) name.dataset.text = name.textContent;
  showPane(storedPane(), false);
  // The first paint also fills the panes of the scripts after this one.
  whenLoaded(() => {
    reload();
    if (typeof loadSync === "function") loadSync();
    // The window opens with the keyboard on its pane's tab, never nowhere.
    if (!document.activeElement || document.activeElement === document.body) {
      const tab = document.querySelector("#panes [role=tab][aria-selected=true]");
      if (tab) tab.focus({ preventScroll: true });
    }
  });
}

installSettings();
