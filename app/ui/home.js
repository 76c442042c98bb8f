// The panda's world in the main window: the page's copy of the world view,
// the hero card, the Journey and Shop tabs and the panda's name; then the
// focus box of the day band. Names, places, stories and sayings come from
// the store and from other devices: they are only ever set as text.
//
// From the page's other scripts:
//   common.js: $, LANG, element, invoke, keepFocus, pad, showError, tr, trk.
//   grove.js: clearDrawing, svgEl.
//   scene.js: drawPanda, drawPlace, drawThing, drawWorld.
//   fx.js: hearts, play, shower.
//   game.js: game, onItems, redrawScene, refreshGame, toast, world.
//   page.js: current, refresh.
"use strict";

// Answers of `world` may overtake each other and the answers of the world
// commands: only the newest counts.
let worldAsked = 0;
let worldShown = 0;

function setWorld(w) {
  worldShown = ++worldAsked;
  world = w;
}

async function refreshWorld() {
  const asked = ++worldAsked;
  const w = await invoke("world");
  if (asked < worldShown) return world;
  worldShown = asked;
  // Taken when the answer arrives: a refresh in flight never compares
  // against a view another refresh already followed.
  const before = world;
  world = w;
  if (before && w.region > before.region && w.stops[w.region]) {
    toast(tr("You reached {place}", { place: w.stops[w.region].name }), true);
    play("level");
    shower(46);
  }
  followFocus(before ? before.focus : null, w.focus, before !== null);
  return w;
}

const SESSION_FIELDS = ["id", "started", "ends", "paused", "break_ends"];

function followFocus(was, now, known) {
  if (!known) {
    showRun();
    return;
  }
  if (was && !now && was.paused === null && was.ends <= Date.now() / 1000) {
    focusDone(was, was.ends);
  } else if ((was && !now) || (!was && now)) {
    showRun();
  } else if (was && now && SESSION_FIELDS.some((k) => was[k] !== now[k])) {
    showRun();
  }
}

// A world command's answer: everything that shows the world is painted
// again.
function change(w) {
  setWorld(w);
  paintHome();
  redrawScene();
}

// ---- The hero, the chest, the journey and the shop.

const STOP_SKIES = ["day", "dawn", "day", "night", "dusk", "day", "dusk", "night"];

function heroMood() {
  if (game && !game.planned_today) return "sleep";
  if (game && game.chest) return "cheer";
  return "idle";
}

function paintHero() {
  const field = $("panda-name");
  if (document.activeElement !== field) field.value = world.name;
  paintWhenChanged("hero-panda", [heroMood(), onItems()], () => {
    const svg = $("hero-panda");
    clearDrawing(svg);
    drawPanda(svgEl("g", { class: "panda" }, svg), heroMood(), onItems());
  });
  $("balance").textContent = tr("{n} leaves to spend", { n: world.balance });
  $("chest").classList.toggle("open", !!world.fortune);
  $("chest-text").textContent = world.fortune
    ? tr("“{fortune}”", { fortune: world.fortune })
    : tr("Finish all three quests to open today's chest. There is a fortune inside, and 30 leaves.");
}

// Each stop's picture as last drawn, with what it shows: a journey painted
// again for its words (every finished task is a step) moves the pictures
// into its new rows. In WebKitGTK a drawing taken out of a hidden tab stays
// in memory, all of it, so drawing the eight anew at each step grew the
// page by every picture.
const stopPictures = new Map();   // a stop's index -> {key, svg}

function keptStopPicture(i, stop) {
  const key = JSON.stringify([stop.reached, STOP_SKIES[i], i === world.view, i === world.region, stop.reached ? onItems() : []]);
  const kept = stopPictures.get(i);
  if (kept && kept.key === key) return kept.svg;
  const svg = stopPicture(i, stop);
  stopPictures.set(i, { key, svg });
  return svg;
}

function stopPicture(i, stop) {
  const svg = svgEl("svg", { id: `stop-${i}`, "aria-hidden": "true" });
  if (!stop.reached) return drawPlace(svg, i, "dusk");
  drawWorld(svg, { region: i, sky: STOP_SKIES[i], tasks: [], things: [], wear: onItems(), mood: i === world.region ? "cheer" : "idle" });
  if (i !== world.view) svg.querySelector(".panda").remove();
  return svg;
}

function stopRow(stop, i) {
  const li = element("li", stop.reached ? "" : "far");
  const button = element("button");
  button.type = "button";
  button.dataset.key = `stop-${i}`;
  button.disabled = !stop.reached;
  if (stop.reached) button.setAttribute("aria-pressed", i === world.view ? "true" : "false");
  if (i === world.view) li.classList.add("here");
  const words = element("span");
  words.append(element("b", "", stop.name),
    element("span", "note-line", stop.reached ? stop.story : tr("{n} tasks away", { n: stop.at - world.steps })));
  button.append(keptStopPicture(i, stop), words);
  button.addEventListener("click", () => visitPlace(i));
  li.append(button);
  return li;
}

async function visitPlace(i) {
  try {
    change(await invoke("visit", { region: i }));
  } catch (error) {
    showError(error);
  }
}

function paintJourney() {
  const ahead = world.stops.find((s) => !s.reached);
  $("journey-sub").textContent = ahead
    ? `${tr("{n} steps so far.", { n: world.steps })} ${tr("{n} more tasks to {place}.", { n: ahead.at - world.steps, place: ahead.name })}`
    : `${tr("{n} steps.", { n: world.steps })} ${tr("{name} has walked the whole way.", { name: world.name })}`;
  const stops = $("stops");
  keepFocus(stops, () => stops.replaceChildren(...world.stops.map(stopRow)));
}

const SHOP_SECTIONS = [["head", trk("For the head")], ["face", trk("For the face")], ["neck", trk("Around the neck")], ["garden", trk("For the garden")]];

const PREVIEW_BOXES = {
  pond: "240 215 180 45", stones: "530 215 145 50", lantern: "215 140 90 110", tea: "630 180 90 70",
  blossom: "120 90 140 160", fireflies: "270 150 460 80", kite: "410 20 90 125", snowpanda: "455 190 62 65",
  telescope: "535 170 75 75",
};

// A ware's picture shows the ware alone, the same at every paint of the
// shop (each leaf earned paints it again): it is drawn once and moved into
// each new row, as a drawing taken out of a hidden tab stays in memory.
const warePictures = new Map();   // a ware's id -> its picture

function warePreview(ware) {
  const kept = warePictures.get(ware.id);
  if (kept) return kept;
  const svg = drawWare(ware);
  warePictures.set(ware.id, svg);
  return svg;
}

function drawWare(ware) {
  const garden = ware.kind === "garden";
  const box = garden ? PREVIEW_BOXES[ware.id] || "0 0 1000 260" : (ware.kind === "neck" ? "14 20 92 76" : "14 -12 92 84");
  const svg = svgEl("svg", { viewBox: box, "data-sky": ware.id === "fireflies" ? "night" : "day", "aria-hidden": "true" });
  const [x, y, w, h] = box.split(" ").map(Number);
  svgEl("rect", { class: "preview-bg", x, y, width: w, height: h }, svg);
  if (garden) drawThing(svg, ware.id);
  else drawPanda(svgEl("g", {}, svg), "idle", [ware.id]);
  return svg;
}

function wareVerb(ware) {
  const garden = ware.kind === "garden";
  if (ware.owned && ware.on) return tr(garden ? "Put Away" : "Take Off");
  if (ware.owned) return tr(garden ? "Put Out" : "Put On");
  if (ware.locked) return tr("Reach {place}", { place: ware.locked });
  return tr("{n} leaves", { n: ware.cost });
}

function wareRow(ware) {
  const li = element("li");
  li.classList.toggle("on", ware.on);
  li.classList.toggle("locked", !ware.owned && !!ware.locked);
  li.classList.toggle("dear", !ware.owned && !ware.locked && ware.cost > world.balance);
  const button = element("button");
  button.type = "button";
  button.dataset.key = `ware-${ware.id}`;
  const verb = wareVerb(ware);
  // Named first by the words it shows, then what pressing it does.
  const spoken = `${ware.name} ${verb}`;
  button.setAttribute("aria-label", ware.owned || ware.locked ? spoken : `${spoken}, ${tr("buy for {n} leaves", { n: ware.cost })}`);
  const words = element("span");
  words.append(element("b", "", ware.name), " ", element("span", "note-line", verb));
  button.append(warePreview(ware), words);
  button.addEventListener("click", () => pressWare(ware));
  li.append(button);
  return li;
}

function paintShop() {
  const shop = $("shop");
  keepFocus(shop, () => {
    const parts = [];
    for (const [kind, heading] of SHOP_SECTIONS) {
      const wares = world.wares.filter((w) => w.kind === kind);
      if (!wares.length) continue;
      const list = element("ul", "wares");
      list.append(...wares.map(wareRow));
      parts.push(element("h2", "", tr(heading)), list);
    }
    shop.replaceChildren(...parts);
  });
}

async function pressWare(ware) {
  try {
    if (ware.owned) {
      change(await invoke("wear", { id: ware.id, on: !ware.on }));
      play("add");
      return;
    }
    change(await invoke("buy", { id: ware.id }));
    play("buy");
    const item = LANG === "de" ? ware.name : ware.name.toLowerCase();
    toast(tr("{name} loves the {item}", { name: world.name, item }), true);
    hearts($("hero-panda"));
  } catch (error) {
    toast(String(error && error.message ? error.message : error), false);
  }
}

// What each part of the Panda screen was last painted from: an answer
// that changes nothing there leaves it as it stands. Every refresh brings
// the world again, each journey stop is a whole drawing, and WebKitGTK
// keeps memory for every element taken out of the page.
const painted = new Map();

function paintWhenChanged(part, from, paint) {
  const key = JSON.stringify(from);
  if (painted.get(part) === key) return;
  painted.set(part, key);
  paint();
}

// The journey and the shop of a Panda screen not shown are left as they
// stand, and paint what changed meanwhile once it shows: every change
// refreshes the game, and what is painted into a hidden view and taken out
// again stays in memory. The hero's words follow at once.
let homeStale = false;

function paintHome() {
  if (!world) return;
  paintWhenChanged("hero", [world.name, heroMood(), onItems(), world.balance, world.fortune], paintHero);
  homeStale = $("view-progress").hidden;
  if (homeStale) return;
  paintWhenChanged("journey", [world.stops, world.steps, world.view, world.region, world.name, onItems()], paintJourney);
  paintWhenChanged("shop", [world.wares, world.balance], paintShop);
}

async function renamePanda() {
  const field = $("panda-name");
  const name = field.value;
  if (world && name === world.name) return;
  try {
    change(await invoke("name_panda", { name }));
  } catch (error) {
    if (world) field.value = world.name;
    toast(String(error && error.message ? error.message : error), false);
  }
}

$("panda-name").addEventListener("change", renamePanda);
$("panda-name").addEventListener("keydown", (event) => {
  if (event.key === "Enter" && !event.isComposing) {
    event.preventDefault();
    event.target.blur();
  }
});

// ---- The focus box.

let focusTick = 0;
// Sessions already celebrated: a session ends once, however many answers
// report its end.
const focusEnded = new Set();

function focusSession() {
  return world && world.focus ? world.focus : null;
}

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

function minutesSeconds(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${pad(s % 60, 2)}`;
}

function refreshAfterFocus() {
  if (typeof refresh === "function") refresh();
  else refreshGame().catch(showError);
}

// Each second changes only the digits (the box they stand in is out of the
// flow and laid out on its own: scene.css); the ring, the title and the
// holder's width are written only when they change, as every write has the
// page drawn again. The digits' text is replaced, not written into: WebKit
// answers a text's own characters changing by keeping its display clock
// running for some twenty frames, two and a half times the wake-ups of the
// one frame the change needs.
function showFocusTime(text) {
  const holder = $("focus-time");
  const digits = holder.querySelector(".focus-digits");
  if (digits.textContent !== text) digits.textContent = text;
  const width = `${text.length}ch`;
  if (holder.style.width !== width) holder.style.width = width;
}

function focusStep() {
  const s = focusSession();
  if (!s) return;
  const now = nowSeconds();
  const resting = s.paused !== null;
  const at = resting ? s.paused : now;
  const next = resting ? (s.break_ends > now ? s.break_ends : s.cap) : s.ends;
  const left = resting ? s.break_ends - now : (s.open ? at - s.started : s.ends - at);
  showFocusTime(minutesSeconds(left));
  const title = $("focus-title");
  if (resting && s.break_ends <= now && title.textContent !== tr("Break's over")) title.textContent = tr("Break's over");
  const span = s.grown - s.started;
  const filled = span > 0 ? Math.min(100, Math.max(0, Math.round((at - s.started) / span * 100))) : 100;
  const arc = $("focus-arc");
  const dash = `${filled} 100`;
  if (arc.getAttribute("stroke-dasharray") !== dash) arc.setAttribute("stroke-dasharray", dash);
  if (now >= next) {
    clearInterval(focusTick);
    focusTick = 0;
    refreshAfterFocus();
  }
}

function showRun() {
  clearInterval(focusTick);
  focusTick = 0;
  const s = focusSession();
  $("focus-run").hidden = !s;
  $("focus-open").hidden = !!s;
  if (!s) return;
  closeFocus(false);
  const resting = s.paused !== null;
  $("focus-run").classList.toggle("resting", resting);
  $("focus-resume").hidden = !resting;
  $("focus-break").hidden = resting;
  foldBreaks(false);
  const title = $("focus-title");
  title.textContent = resting ? tr("On a break") : (s.text || tr("Focus"));
  title.title = s.text;
  $("focus-time").setAttribute("aria-label", tr(resting ? "Break time left" : (s.open ? "Focus time so far" : "Focus time left")));
  $("focus-stop").textContent = tr(s.open ? "Stop" : "Give Up");
  focusStep();
  if (focusSession()) focusTick = setInterval(() => { if (!document.hidden) focusStep(); }, 1000);
}

function focusDone(s, end = s.ends) {
  if (focusEnded.has(s.id)) return;
  focusEnded.add(s.id);
  clearInterval(focusTick);
  focusTick = 0;
  showRun();
  const n = Math.floor((end - s.started) / 60);
  toast(tr("{n} minutes well spent. +{n} leaves", { n }), true);
  play("level");
  shower(30);
}

function placeFocus() {
  const panel = $("focus-choose");
  if (panel.hidden) return;
  const box = $("focus-open").getBoundingClientRect();
  const width = panel.offsetWidth;
  panel.style.position = "fixed";
  panel.style.maxHeight = "";
  const wants = panel.offsetHeight;
  // The button is in sight below the strip that stays at the top of the
  // content; opened from the menu far down the day, it is scrolled away.
  const strip = document.querySelector("body.main .content > .drag");
  const clear = strip ? Math.max(0, strip.getBoundingClientRect().bottom) : 0;
  const seen = box.height > 0 && box.bottom > clear && box.top < window.innerHeight;
  // Below the button when it fits or has the more room, else above it;
  // where neither side has a useful height, over the button within the
  // window, so that the chooser is always wholly in view. Without the
  // button in sight, at the top of what the day shows.
  const below = window.innerHeight - box.bottom - 16;
  const above = box.top - 16;
  const goBelow = wants <= below || below >= above;
  const room = goBelow ? below : above;
  let top;
  let height;
  if (!seen) {
    height = Math.min(wants, window.innerHeight - clear - 16);
    top = clear + 8;
  } else if (room >= Math.min(wants, 200)) {
    height = Math.min(wants, room);
    top = goBelow ? box.bottom + 8 : box.top - 8 - height;
  } else {
    height = Math.min(wants, window.innerHeight - 16);
    top = Math.max(8, window.innerHeight - 8 - height);
  }
  panel.style.top = `${Math.round(top)}px`;
  panel.style.left = `${Math.round(Math.max(8, Math.min(box.right - width, window.innerWidth - width - 8)))}px`;
  panel.style.maxHeight = `${Math.round(height)}px`;
}

function closeFocus(refocus = true) {
  const panel = $("focus-choose");
  const wasOpen = !panel.hidden;
  panel.hidden = true;
  $("focus-open").setAttribute("aria-expanded", "false");
  if (refocus && wasOpen && !$("focus-open").hidden) $("focus-open").focus();
}

// The chooser's rows are kept and given the tasks of each opening: the
// engine keeps every form control that was once in a form for the page's
// life, so rows made anew at every opening piled up by the hundred.
const focusRows = [];

function taskRadio(i, value, label, className) {
  if (i === focusRows.length) {
    const row = element("label");
    const radio = element("input");
    radio.type = "radio";
    radio.name = "focus-task";
    row.append(radio, " ", element("span"));
    focusRows.push(row);
  }
  const row = focusRows[i];
  row.className = className;
  const radio = row.querySelector("input");
  radio.value = value;
  radio.checked = false;
  row.querySelector("span").textContent = label;
  return row;
}

function openTasks() {
  const day = typeof current !== "undefined" ? current : null;
  return day && Array.isArray(day.tasks) ? day.tasks.filter((t) => !t.done) : [];
}

function openFocus(text = "") {
  if (focusSession()) {
    showRun();
    $("focus-stop").focus();
    return;
  }
  const list = $("focus-tasks");
  const rows = [taskRadio(0, "", tr("Nothing in particular"), "none")];
  for (const task of openTasks()) rows.push(taskRadio(rows.length, task.text, task.text, ""));
  list.replaceChildren(...rows);
  const radios = [...list.querySelectorAll("input")];
  const chosen = radios.find((r) => r.value === text && text !== "") || radios[0];
  chosen.checked = true;
  $("focus-note").textContent = world && world.focus_today > 0
    ? tr("{n} minutes of focus today.", { n: world.focus_today })
    : tr("One leaf for every minute, up to 120 a day.");
  $("focus-choose").hidden = false;
  $("focus-open").setAttribute("aria-expanded", "true");
  placeFocus();
  // The chosen task in sight above the chooser's buttons: the list scrolls
  // to it within what of the list shows, and the chooser only when that is
  // too little. Nothing else scrolls for it: the day stays where it was read.
  const row = chosen.closest("label") || chosen;
  const panel = $("focus-choose");
  const buttons = panel.querySelector(":scope > .buttons").offsetHeight;
  const shown = panel.getBoundingClientRect().top + panel.clientTop + panel.clientHeight - buttons;
  scrollToShow(list, row, Math.max(0, list.getBoundingClientRect().bottom - shown));
  scrollToShow(panel, row, buttons);
  chosen.focus({ preventScroll: true });
}

// Scrolls `box` as little as shows `item` whole (its top, if it is taller
// than the box), `cover` being what lies over the box's bottom.
function scrollToShow(box, item, cover) {
  const top = box.getBoundingClientRect().top + box.clientTop;
  const bottom = top + box.clientHeight - cover;
  const r = item.getBoundingClientRect();
  if (r.top < top) box.scrollTop -= top - r.top;
  else if (r.bottom > bottom) box.scrollTop += Math.min(r.bottom - bottom, r.top - top);
}

// The five length radios and the minutes field are one value.
function lengthRadios() {
  return [...document.querySelectorAll("input[name=focus-length]")];
}

function pickLength(value) {
  const field = $("focus-minutes");
  field.disabled = value === "open";
  // The stepper's buttons go with their field.
  const stepperGroup = field.closest(".stepper");
  if (stepperGroup) for (const button of stepperGroup.querySelectorAll("button")) button.disabled = field.disabled;
  if (value !== "open") field.value = value;
  for (const radio of lengthRadios()) radio.checked = radio.value === value;
}

function lengthFromField() {
  const field = $("focus-minutes");
  const value = field.disabled ? "open" : field.value;
  for (const radio of lengthRadios()) radio.checked = radio.value === value;
}

function storedLength() {
  try {
    const kept = localStorage.getItem("focusLength");
    if (kept === "open" || (/^\d+$/.test(kept || "") && Number(kept) >= 1)) pickLength(kept === "open" ? "open" : String(Number(kept)));
  } catch (e) { /* storage is optional: the panel starts at 25 */ }
}

async function startFocus(event) {
  event.preventDefault();
  const field = $("focus-minutes");
  const checked = document.querySelector("input[name=focus-task]:checked");
  const args = { text: checked ? checked.value : "", minutes: field.disabled ? null : Number(field.value) };
  try {
    setWorld(await invoke("start_focus", args));
  } catch (error) {
    $("focus-note").textContent = String(error && error.message ? error.message : error);
    return;
  }
  try { localStorage.setItem("focusLength", field.disabled ? "open" : field.value); } catch (e) { /* optional */ }
  play("quest");
  showRun();
  $("focus-stop").focus();
  redrawScene();
}

async function stopFocus() {
  const s = focusSession();
  if (!s) return;
  const at = s.paused !== null ? s.paused : nowSeconds();
  try {
    setWorld(await invoke("stop_focus"));
  } catch (error) {
    showError(error);
    return;
  }
  if (s.open && at - s.started >= 60) {
    focusDone(s, at);
    paintHome();
  } else {
    focusEnded.add(s.id);
    showRun();
    play("undo");
    // A session of a set length ended early was given up; one left open
    // and stopped within its first minute is let go without a word.
    if (!s.open) toast(tr("Focus session given up."), false);
  }
  $("focus-open").focus();
  redrawScene();
}

function foldBreaks(open) {
  $("focus-breaks").hidden = !open;
  $("focus-break").setAttribute("aria-expanded", open ? "true" : "false");
}

async function focusCommand(cmd, args, tune, next) {
  try {
    setWorld(await invoke(cmd, args));
  } catch (error) {
    showError(error);
    return;
  }
  play(tune);
  showRun();
  $(next).focus();
  redrawScene();
}

function installFocus() {
  for (const radio of lengthRadios()) {
    radio.closest("label").querySelector(".len").textContent = radio.value === "open" ? tr("No limit") : tr("{n} min", { n: Number(radio.value) });
    radio.addEventListener("change", () => pickLength(radio.value));
  }
  for (const button of $("focus-breaks").querySelectorAll("button")) {
    const minutes = Number(button.dataset.minutes);
    button.textContent = tr("{n} min", { n: minutes });
    button.addEventListener("click", () => focusCommand("break_focus", { minutes }, "undo", "focus-resume"));
  }
  $("focus-minutes").addEventListener("input", lengthFromField);
  $("focus-minutes").addEventListener("change", lengthFromField);
  $("focus-open").addEventListener("click", () => ($("focus-choose").hidden ? openFocus() : closeFocus()));
  $("focus-cancel").addEventListener("click", () => closeFocus());
  $("focus-choose").addEventListener("submit", startFocus);
  $("focus-choose").addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || event.isComposing) return;
    event.preventDefault();
    event.stopPropagation();
    closeFocus();
  });
  $("focus-break").addEventListener("click", () => {
    foldBreaks(true);
    $("focus-breaks").querySelector("button").focus();
  });
  $("focus-breaks").addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    foldBreaks(false);
    $("focus-break").focus();
  });
  $("focus-resume").addEventListener("click", () => focusCommand("resume_focus", {}, "quest", "focus-break"));
  $("focus-stop").addEventListener("click", stopFocus);
  document.addEventListener("pointerdown", (event) => {
    if (!$("focus-choose").hidden && !$("focus-box").contains(event.target)) closeFocus(false);
  }, true);
  window.addEventListener("resize", placeFocus);
  storedLength();
}

installFocus();
new MutationObserver(() => {
  if (homeStale && !$("view-progress").hidden) paintHome();
}).observe($("view-progress"), { attributes: true, attributeFilter: ["hidden"] });
