// The sidebar around the day: the month calendar with each day's progress
// and the count of unfinished tasks, the sync button with the age of the
// last sync, and the banner that offers to take out time tracked while the
// computer slept.
//
// From the page's other scripts:
//   common.js: $, addDays, clock, dayOf, element, fmt, hms, invoke, isoDate, listen, parseDate,
//     showError, syncNeedsLook, tr, trNodes, weekStart, when.
//   game.js: game, gameAsked, gameShown, paintLevel.
//   main.js: flush.
//   page.js: date, month, openDay, refreshSoon, today, view.
"use strict";

let calendarSeq = 0;

// ---- The month calendar.

function miniStart(first) {
  const lead = (parseDate(first).getDay() - weekStart + 7) % 7;
  return addDays(first, -lead);
}

function dayName(day) {
  return fmt(day, { weekday: "long", day: "numeric", month: "long" });
}

function dayButtonName(day, count) {
  if (!count) return dayName(day);
  const total = count.open + count.done;
  if (!total) return tr("{day}, note", { day: dayName(day) });
  return tr("{day}, {done} of {total} done", { n: total, day: dayName(day), done: count.done, total });
}

async function renderCalendar() {
  const seq = ++calendarSeq;
  const shown = month;
  if (!shown) return;
  const first = `${shown}-01`;
  const start = miniStart(first);
  const days = Array.from({ length: 42 }, (_, i) => addDays(start, i));
  const counts = await invoke("stats", { from: days[0], to: days[41] }).catch((error) => {
    showError(error);
    return [];
  });
  if (seq !== calendarSeq || month !== shown) return;
  const byDate = new Map((Array.isArray(counts) ? counts : []).map((c) => [c.date, c]));
  const title = $("month");
  const words = fmt(first, { month: "long", year: "numeric" });
  if (title.textContent !== words) title.textContent = words;
  // The weekdays and the 42 day buttons stay, and only take the month's
  // names and numbers: the calendar is drawn again with every day opened.
  const names = $("weekdays");
  days.slice(0, 7).forEach((d, i) => {
    const span = names.children[i] || names.appendChild(element("span", ""));
    const name = fmt(d, { weekday: "narrow" });
    if (span.textContent !== name) span.textContent = name;
  });
  const grid = $("grid");
  const hadKeys = grid.contains(document.activeElement) ? document.activeElement.dataset.date : null;
  const stop = days.includes(date) && date.slice(0, 7) === shown ? date : first;
  days.forEach((day, i) => {
    let b = grid.children[i];
    if (!b) {
      b = grid.appendChild(element("button", "day"));
      b.type = "button";
    }
    const count = byDate.get(day);
    // The number's text node takes the new number: one put in for it
    // would take the old one out.
    const number = String(Number(day.slice(8)));
    if (b.firstChild && b.firstChild.nodeType === Node.TEXT_NODE) {
      if (b.firstChild.data !== number) b.firstChild.data = number;
    } else {
      b.textContent = number;
    }
    b.dataset.date = day;
    b.tabIndex = day === stop ? 0 : -1;
    b.classList.toggle("other", day.slice(0, 7) !== shown);
    b.classList.toggle("has-text", !!count);
    b.classList.toggle("has-open", !!count && count.open > 0);
    b.classList.toggle("today", day === today);
    const total = count ? count.open + count.done : 0;
    const fill = `100% ${total ? Math.round((count.done / total) * 100) : 0}%`;
    if (b.style.backgroundSize !== fill) b.style.backgroundSize = fill;
    if (day === date && view === "day") b.setAttribute("aria-current", "date");
    else b.removeAttribute("aria-current");
    b.setAttribute("aria-label", dayButtonName(day, count));
  });
  if (hadKeys) {
    const again = grid.querySelector(`[data-date="${hadKeys}"]`) || grid.querySelector("[tabindex='0']");
    if (again) again.focus();
  }
  paintUnfinishedCount();
}

// The name the calendar view calls it by.
function drawMini() {
  return renderCalendar();
}

// Only the number of the unfinished tasks before today: the list itself
// grows with every year of use.
async function paintUnfinishedCount() {
  const n = await invoke("unfinished_count", { from: "0001-01-01", to: addDays(today, -1) }).catch(() => null);
  if (typeof n !== "number") return;
  $("unfinished-count").textContent = n ? String(n) : "";
}

function stepMonth(by) {
  const d = parseDate(`${month}-01`);
  d.setMonth(d.getMonth() + by);
  month = isoDate(d).slice(0, 7);
  return renderCalendar();
}

async function miniKeys(event) {
  const target = event.target;
  if (!(target instanceof HTMLElement) || !target.dataset.date || event.metaKey || event.ctrlKey) return;
  const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };
  if (!(event.key in moves)) return;
  event.preventDefault();
  const next = addDays(target.dataset.date, moves[event.key]);
  if (next.slice(0, 7) !== month) {
    month = next.slice(0, 7);
    await renderCalendar();
  }
  const grid = $("grid");
  for (const b of grid.querySelectorAll("button")) b.tabIndex = b.dataset.date === next ? 0 : -1;
  const b = grid.querySelector(`[data-date="${next}"]`);
  if (b) b.focus();
}

// ---- Sync.

let syncShown = null;
let syncRunning = false;
let syncTimer = 0;

// The age of the last sync: [short, long].
function syncAge(seconds) {
  if (seconds < 60) return [tr("Just now"), tr("Synced just now.")];
  if (seconds < 5400) {
    const n = seconds < 90 ? 1 : Math.round(seconds / 60);
    return [tr("{n} min ago", { n }), tr("Synced {n} minutes ago.", { n })];
  }
  if (seconds < 129600) {
    const n = Math.round(seconds / 3600);
    return [tr("{n} h ago", { n }), tr("Synced {n} hours ago.", { n })];
  }
  const n = Math.round(seconds / 86400);
  return [tr("{n} d ago", { n }), tr("Synced {n} days ago.", { n })];
}

function paintSync(status) {
  if (status !== undefined) syncShown = status;
  const s = syncShown;
  const look = syncNeedsLook(s);
  $("sync-alert").hidden = !look;
  const button = $("sync-button");
  button.hidden = !s || !s.on || look;
  if (button.hidden) return;
  let short;
  let sentence;
  if (syncRunning) [short, sentence] = [tr("Syncing…"), tr("Syncing.")];
  else if (s.error) [short, sentence] = [tr("Not synced"), tr("Not synced.")];
  else if (s.last) [short, sentence] = syncAge(Math.max(0, Math.floor(Date.now() / 1000) - s.last));
  else [short, sentence] = [tr("Not synced yet"), tr("Not synced yet.")];
  button.textContent = short;
  const name = [sentence, s.error || "", syncRunning ? "" : tr("Sync now.")].filter(Boolean).join(" ");
  button.setAttribute("aria-label", name);
  button.title = s.error || sentence.replace(/\.$/, "");
  button.setAttribute("aria-busy", String(syncRunning));
}

async function syncNow() {
  if (syncRunning) return;
  syncRunning = true;
  paintSync();
  let status;
  try {
    await flush().catch(showError);
    status = await invoke("sync_now");
  } catch (error) {
    status = { ...(syncShown || {}), error: error && error.message ? error.message : String(error) };
  }
  syncRunning = false;
  paintSync(status);
}

function syncClock(on) {
  clearInterval(syncTimer);
  syncTimer = 0;
  if (!on) return;
  paintSync();
  syncTimer = setInterval(() => paintSync(), 30000);
}

function openSyncPane() {
  try {
    localStorage.setItem("settingsPane", "sync");
  } catch (error) {
    // The window opens on its first pane instead.
  }
  invoke("open_settings", { pane: "sync" }).catch(showError);
}

// ---- Time while the computer slept.

const sleptQueue = [];
let sleptShown = null;

function sameSleep(a, b) {
  return !!a && !!b && a.from === b.from && a.to === b.to;
}

function offerSleep(offer) {
  if (!offer || typeof offer.from !== "number" || typeof offer.to !== "number") return;
  if (sameSleep(offer, sleptShown) || sleptQueue.some((o) => sameSleep(o, offer))) return;
  sleptQueue.push(offer);
  if (!sleptShown) nextSleep();
}

// A moment on another day than the one the offer is read on carries its
// date, and a sleep across days dates both ends. The offer comes at the
// wake, often before the window has heard of the new day: the day read on
// is never earlier than the wake's own.
function sleptWords(o) {
  const woke = dayOf(o.to);
  const readOn = woke > today ? woke : today;
  const oneDay = dayOf(o.from) === woke;
  const from = oneDay && woke === readOn ? clock(o.from) : when(o.from, "");
  const to = oneDay ? clock(o.to) : when(o.to, "");
  return trNodes("The computer slept from {from} to {to} while “{task}” was being timed. Take these {time} out?",
    { from, to, task: String(o.text || ""), time: hms(o.to - o.from) }, ["task"]);
}

function nextSleep() {
  sleptShown = sleptQueue.shift() || null;
  const box = $("slept");
  box.hidden = !sleptShown;
  if (!sleptShown) return;
  const text = element("p");
  text.append(...sleptWords(sleptShown));
  const keep = element("button", "", tr("Keep It"));
  keep.type = "button";
  keep.addEventListener("click", nextSleep);
  const cut = element("button", "primary", tr("Take It Out"));
  cut.type = "button";
  const offer = sleptShown;
  cut.addEventListener("click", async () => {
    cut.disabled = true;
    try {
      await invoke("trim_tracking", { cut: offer.from, resume: offer.to });
    } catch (error) {
      showError(error);
    }
    nextSleep();
    refreshSoon();
  });
  box.replaceChildren(text, keep, cut);
}

function installSidebar() {
  $("month-prev").addEventListener("click", () => stepMonth(-1));
  $("month-next").addEventListener("click", () => stepMonth(1));
  $("grid").addEventListener("click", (event) => {
    const b = event.target instanceof Element ? event.target.closest("button[data-date]") : null;
    if (b) openDay(b.dataset.date).catch(showError);
  });
  $("grid").addEventListener("keydown", (event) => { miniKeys(event).catch(showError); });
  $("sync-button").addEventListener("click", () => syncNow());
  $("sync-alert").addEventListener("click", openSyncPane);
  window.addEventListener("focus", () => syncClock(true));
  window.addEventListener("blur", () => syncClock(false));
  if (document.hasFocus()) syncClock(true);
  listen("slept", (event) => offerSleep(event.payload));
  showLevelAtStart();
}

// The level in the sidebar shows from the start, before anything has been
// refreshed. Asked while the page loads, ahead of anything the user does,
// it is the baseline the first refresh celebrates against; it never
// celebrates itself, and a refresh answered first wins.
async function showLevelAtStart() {
  const asked = ++gameAsked;
  let g;
  try {
    g = await invoke("game");
  } catch {
    return;
  }
  if (game || asked < gameShown) return;
  gameShown = asked;
  game = g;
  paintLevel(g);
}

installSidebar();
