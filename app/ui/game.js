// The panda game in the main window: the page's copy of the game view, the
// level meter, the celebrations when something was earned, the Quests tab,
// and the toast line every script of the window uses for news and undo.
// Every number and name comes from the core; this only shows it.
//
// From the page's other scripts:
//   common.js: $, element, fmt, invoke, keepFocus, showError, startMotion, tr, trk.
//   grove.js: hash, pieceClass, stalk, svgEl, withered.
//   fx.js: play, shower, still.
//   home.js: paintHome, refreshWorld.
//   main.js: drawScene, stalksGrowing.
//   page.js: openDay.
"use strict";

let game = null;
let world = null;
let tab = "quests";
let lastUndo = null;
// The text fields typed in since the last removal: there Ctrl+Z is the
// field's own undo; elsewhere the removal's.
let typedSince = new WeakSet();
// A removal sent whose undo is not offered yet (its answer is on its way):
// settles once it is. The removal counts from the key that asked for it.
let removalOnItsWay = null;

// Answers of `game` may overtake each other: only the newest asked counts.
let gameAsked = 0;
let gameShown = 0;

// ---- Toasts.

function hideToast() {
  const line = $("toast");
  if (line) line.hidden = true;
  const said = $("toast-said");
  if (said) said.replaceChildren();
  toast.readUntil = 0;
  const next = toast.next;
  toast.next = null;
  if (next) toast(...next);
}

// What a screen reader says of the toast: WebKitGTK tells it only of an
// element added to a live region that was in the page before, never of a
// region shown or of text changed in one. So the region stays in the page
// (out of sight, never hidden) and takes each toast's words as an element
// of their own, once the script that made the toast has put all of them
// in. A toast that takes another's place at once is said after it, not
// instead of it; the region empties as the line goes.
let sayPending = false;
const SAID_FOR = 5000;

function sayToast() {
  sayPending = false;
  const said = $("toast-said");
  const line = $("toast");
  if (!said || !line || line.hidden) return;
  const words = line.textContent.replace(/\s+/g, " ").trim();
  if (!words) return;
  const added = element("div", "", words);
  added.dataset.at = String(Date.now());
  said.append(added);
  // A run of toasts that replace each other keeps only the last few, not
  // one element for each; but a screen reader reads an added element's
  // words when it comes to its news, which on a busy machine is a while
  // after: an element taken out before then is said as nothing. So an
  // earlier one goes only once it has stood as long as a toast stands.
  while (said.childElementCount > 2 && Date.now() - Number(said.firstElementChild.dataset.at) >= SAID_FOR) {
    said.firstElementChild.remove();
  }
}

function queueSay() {
  if (sayPending) return;
  sayPending = true;
  queueMicrotask(sayToast);
}

// The toast never stands over what holds the keyboard: it moves to the
// top of its column when it would cover the focused control, and back
// when it no longer would.
function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

function placeToast() {
  const line = $("toast");
  if (!line || line.hidden) return;
  const focused = document.activeElement;
  const held = focused && focused !== document.body && focused !== document.documentElement && !line.contains(focused)
    ? focused.getBoundingClientRect() : null;
  if (!held) {
    line.classList.remove("up");
    return;
  }
  for (const up of [false, true]) {
    line.classList.toggle("up", up);
    if (!overlaps(line.getBoundingClientRect(), held)) return;
  }
  // Covering either way (a control as tall as the window): at the foot.
  line.classList.remove("up");
}
// After a move of the keyboard, at the next frame: measuring inside the
// focus event would lay the page out while the engine still tells of the
// move, and a field that changes its size as it takes the keyboard would
// be told of as an object already gone.
let placeFrame = 0;

function placeToastSoon() {
  if (placeFrame) return;
  const line = $("toast");
  if (!line || line.hidden) return;
  placeFrame = requestAnimationFrame(() => {
    placeFrame = 0;
    placeToast();
  });
}
document.addEventListener("focusin", placeToastSoon);
document.addEventListener("scroll", placeToastSoon, { capture: true, passive: true });
window.addEventListener("resize", placeToastSoon);

// A line at the foot of the page. `read` marks news the user must see
// whole (where a task just went): a celebration that comes meanwhile waits
// until it has been shown its time, instead of taking its place.
function toast(text, big, read) {
  const line = $("toast");
  if (!line) return;
  if (toast.readUntil > Date.now()) {
    if (big) toast.next = [text, big];
    if (big || !read) return;
  }
  if (toast.holdUntil > Date.now() && !big) return;
  toast.holdUntil = 0;
  toast.readUntil = read ? Date.now() + 2200 : 0;
  // A message built with trNodes keeps its names isolated.
  line.replaceChildren(...(Array.isArray(text) ? text : [text]));
  line.classList.toggle("cheer", !!big);
  line.hidden = false;
  placeToast();
  queueSay();
  clearTimeout(toast.timer);
  toast.timer = setTimeout(hideToast, big ? 5000 : 2200);
  if (!still()) {
    startMotion(line, [{ transform: "translate(-50%, 12px)", opacity: 0 }, { transform: "translate(-50%, 0)", opacity: 1 }],
      { duration: 220, easing: "ease-out" });
  }
}
toast.holdUntil = 0;
toast.readUntil = 0;
toast.next = null;
toast.timer = 0;

// A removal the page sent: typing from now on is after it, and Ctrl+Z
// pressed before `offered` settles waits for its undo.
function removalSent(offered) {
  typedSince = new WeakSet();
  const mine = offered.then(() => {
    if (removalOnItsWay === mine) removalOnItsWay = null;
  });
  removalOnItsWay = mine;
}

function undoToast(text, undo) {
  lastUndo = undo;
  // A removal that said when it was sent has counted the typing since.
  if (!removalOnItsWay) typedSince = new WeakSet();
  toast.holdUntil = 0;
  toast.readUntil = 0;
  toast(text, false);
  const line = $("toast");
  if (!line) return;
  const button = element("button", "undo", tr("Undo"));
  button.type = "button";
  button.setAttribute("aria-keyshortcuts", "Control+Z");
  button.addEventListener("click", () => undoLast());
  line.append(" ", button, " ", element("kbd", "keys", tr("Ctrl+Z")));
  placeToast();
  toast.holdUntil = Date.now() + 8000;
  clearTimeout(toast.timer);
  toast.timer = setTimeout(() => {
    toast.holdUntil = 0;
    hideToast();
  }, 8000);
}

// Ctrl+Z undoes the last removal wherever the keyboard is not in text of
// its own to undo. In a text field typed in since the removal it is the
// field's own undo (and Ctrl+Shift+Z its redo), as the Edit menu's Undo
// and Redo run them: the web view gives a field no keys for them. (The
// add field takes the keyboard when a day's last task goes: the removal
// is what there is to undo there.)
function editsText(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"].includes(target.type);
}

function undoKey(event) {
  if (event.defaultPrevented || event.isComposing || !event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.key.toLowerCase() !== "z") return;
  const ownUndo = event.shiftKey || (!lastUndo && !removalOnItsWay) || typedSince.has(event.target);
  if (editsText(event.target) && (ownUndo || document.querySelector("dialog[open]"))) {
    event.preventDefault();
    document.execCommand(event.shiftKey ? "redo" : "undo");
    return;
  }
  if (event.shiftKey || document.querySelector("dialog[open]")) return;
  event.preventDefault();
  undoLast();
}

function noteTyping(event) {
  if (editsText(event.target)) typedSince.add(event.target);
}

async function undoLast() {
  // The removal still on its way is the last one: its undo comes with it.
  if (removalOnItsWay) await removalOnItsWay;
  if (!lastUndo) {
    toast(tr("There is no removal to undo."), false);
    return;
  }
  const way = lastUndo;
  lastUndo = null;
  toast.holdUntil = 0;
  clearTimeout(toast.timer);
  hideToast();
  try {
    await way();
  } catch (error) {
    showError(error);
  }
}

// ---- The level meter and celebrations.

function levelFill(g) {
  if (g.level_to === null || g.level_to === undefined) return 100;
  return Math.round((g.leaves - g.level_from) / (g.level_to - g.level_from) * 100);
}

// The day scene belongs to the day view; until it is there nothing draws.
// A stalk still growing in is left to finish first: drawn anew at once, it
// would stand there full grown.
function redrawScene() {
  if (typeof drawScene !== "function") return;
  const growing = [...stalksGrowing];
  if (!growing.length) {
    drawScene();
    return;
  }
  Promise.all(growing.map((a) => a.finished.catch(() => {}))).then(() => drawScene());
}

function paintLevel(g) {
  const says = $("says");
  if (says) says.textContent = g.says;
  $("level-name").textContent = g.level_name;
  $("level-leaves").textContent = tr("{n} leaves", { n: g.leaves });
  $("level-fill").style.width = `${levelFill(g)}%`;
  $("level").setAttribute("aria-label", tr("Level {level}, {name}, {n} leaves. Open Panda.", { level: g.level, name: g.level_name, n: g.leaves }));
  $("streak").textContent = g.streak > 1 ? tr("{n} days", { n: g.streak }) : "";
}

function reached(item) {
  return !!item && item.have >= item.need;
}

// At most one thing is celebrated per refresh, the first that holds.
function celebrate(before, g) {
  const gained = g.leaves - before.leaves;
  if (g.level > before.level) {
    toast(tr("Level {level}: {name}", { level: g.level, name: g.level_name }), true);
    play("level");
    shower(46);
    return;
  }
  const third = (v) => (v.quests && v.quests[2] ? v.quests[2].title : null);
  if (g.chest && !before.chest && third(g) === third(before)) {
    toast(tr("The chest is open. +{n} leaves", { n: gained }), true);
    play("level");
    shower(46);
    return;
  }
  const badge = (g.badges || []).find((b, i) => reached(b) && !reached((before.badges || [])[i]));
  if (badge) {
    toast(tr("Badge earned: {badge}", { badge: badge.title }), true);
    play("quest");
    return;
  }
  const quest = (g.quests || []).find((q, i) => {
    const was = (before.quests || [])[i];
    return reached(q) && was && was.title === q.title && !reached(was);
  });
  if (quest) {
    toast(tr("Quest done: {quest}. +{n} leaves", { quest: quest.title, n: gained }), true);
    play("quest");
    return;
  }
  if (gained > 0) toast(tr("+{n} leaves", { n: gained }), false);
}

async function refreshGame() {
  const asked = ++gameAsked;
  const g = await invoke("game");
  if (asked < gameShown) return game;
  gameShown = asked;
  // The view before is the one on the page when this answer arrives, so
  // two refreshes in flight never celebrate the same thing twice.
  const before = game;
  game = g;
  paintLevel(g);
  if (before) celebrate(before, g);
  await refreshWorld();
  paintHome();
  redrawScene();
  return g;
}

// ---- The hero text and the Quests tab.

function meter(percent) {
  const bar = element("span", "meter");
  bar.setAttribute("aria-hidden", "true");
  const fillBar = element("span", "meter-fill");
  fillBar.style.width = `${Math.max(0, Math.min(100, percent))}%`;
  bar.append(fillBar);
  return bar;
}

function questRow(q) {
  const li = element("li", reached(q) ? "done" : "");
  li.append(element("span", "title", q.title), " ");
  const state = reached(q) ? tr("Done, +{n} leaves", { n: q.leaves }) : tr("{have} of {need}, +{n} leaves", { have: q.have, need: q.need, n: q.leaves });
  li.append(element("span", "state", state), meter(q.need ? q.have / q.need * 100 : 0));
  return li;
}

// A badge of time counts minutes and its goal speaks of hours: so does
// its progress, in tenths of an hour, never rounded up to more than was
// done.
function badgeProgress(b) {
  if (b.unit === "minutes") {
    return tr("{about}. {have} of {n} hours", { about: b.about, have: Math.floor(b.have / 6) / 10, n: b.need / 60 });
  }
  return tr("{about}. {have} of {need}", { about: b.about, have: b.have, need: b.need });
}

function badgeRow(b) {
  const li = element("li", reached(b) ? "done" : "");
  li.append(element("span", "title", b.title), " ");
  const about = reached(b) ? tr("{about}. Earned", { about: b.about }) : badgeProgress(b);
  li.append(element("span", "state", about));
  return li;
}

const WEEK_WORDS = { planned: trk("planned"), missed: trk("rested"), today: trk("nothing planned yet") };

function weekButton([day, state]) {
  const button = element("button", `day ${state}`);
  button.type = "button";
  button.dataset.key = `week-${day}`;
  const svg = svgEl("svg", { viewBox: "-22 -62 44 64", "aria-hidden": "true" });
  if (state === "planned") stalk(svgEl("g", { class: pieceClass(day, true) }, svg), hash(day) >>> 3);
  if (state === "missed") withered(svgEl("g", { class: "stalk withered" }, svg), 1);
  const short = fmt(day, { weekday: "short" });
  button.append(svg, element("span", "name", short));
  const words = WEEK_WORDS[state];
  // Named first by the day it shows ("Mon"), then in full.
  const long = `${short}, ${fmt(day, { weekday: "long" })}`;
  button.setAttribute("aria-label", words ? `${long}, ${tr(words)}` : long);
  button.addEventListener("click", () => {
    if (typeof openDay === "function") openDay(day).catch(showError);
  });
  return button;
}

function renderGame(g) {
  if (!g) return;
  $("hero-level").textContent = tr("Level {level}: {name}", { level: g.level, name: g.level_name });
  $("hero-fill").style.width = `${levelFill(g)}%`;
  $("hero-next").textContent = g.level_to === null || g.level_to === undefined
    ? tr("{n} leaves. You reached the top.", { n: g.leaves })
    : `${tr("{n} leaves, {today} today.", { n: g.leaves, today: g.today_leaves })} ${
      tr("{n} more to reach {level}.", { n: g.level_to - g.leaves, level: g.next_level_name })}`;
  $("hero-says").textContent = g.says;
  $("quests").replaceChildren(...(g.quests || []).map(questRow));
  const week = $("week");
  keepFocus(week, () => week.replaceChildren(...(g.week || []).map(weekButton)));
  $("rests").textContent = g.rests > 0
    ? tr("{n} rest days banked. Missing a day uses one instead of ending your streak.", { n: g.rests })
    : tr("Plan 7 days in a row to bank a rest day, which protects your streak when you miss one.");
  $("badges").replaceChildren(...(g.badges || []).map(badgeRow));
}

// ---- Tabs of the Panda view.

function homeTabs() {
  return [...document.querySelectorAll("#home-tabs [role=tab]")];
}

function pickTab(name) {
  tab = name;
  for (const button of homeTabs()) {
    const on = button.dataset.tab === name;
    button.setAttribute("aria-selected", on ? "true" : "false");
    button.tabIndex = on ? 0 : -1;
    $(`tab-${button.dataset.tab}`).hidden = !on;
  }
  $("progress-body").scrollTop = 0;
}

function installTabs() {
  const tabs = homeTabs();
  tabs.forEach((button, i) => {
    button.addEventListener("click", () => pickTab(button.dataset.tab));
    button.addEventListener("keydown", (event) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      event.preventDefault();
      const next = tabs[(i + (event.key === "ArrowRight" ? 1 : tabs.length - 1)) % tabs.length];
      pickTab(next.dataset.tab);
      next.focus();
    });
  });
}

// ---- What the world says the panda wears and sets out.

function onItems() {
  return world ? world.wares.filter((w) => w.on && w.kind !== "garden").map((w) => w.id) : [];
}

function gardenItems() {
  return world ? world.wares.filter((w) => w.on && w.kind === "garden").map((w) => w.id) : [];
}

installTabs();
