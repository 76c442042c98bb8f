// The page kit: the first script of every page. It binds the shell's
// bridge, translates messages and the static page, and shows errors. Every
// top-level name here is a global of the page's later scripts.
//
// The shell's bridge, window.__CORVANE__, is put there before any page
// script runs: invoke(cmd, args) gives a promise of the command's answer
// (rejected with the message already in the user's language);
// listen(name, handler) gives a promise of a function that stops
// listening; window holds the label of the page's window, whether the
// shell draws its title bar (titleBar), and the window operations that
// label is granted. Elements carrying data-window-drag
// move the window when dragged and toggle maximised on a double click.
"use strict";

const bridge = window.__CORVANE__ || null;
// A window whose title bar the shell draws needs no room at the page's
// top for the window's buttons: the style sheet reads this class.
if (bridge && bridge.window && bridge.window.titleBar) document.documentElement.classList.add("titled");
const l10nTable = (window.__L10N__ && typeof window.__L10N__ === "object") ? window.__L10N__ : {};
const LANG = typeof l10nTable.lang === "string" && l10nTable.lang ? l10nTable.lang : "en";
const l10nStrings = (l10nTable.strings && typeof l10nTable.strings === "object") ? l10nTable.strings : {};
const pluralRules = new Intl.PluralRules(LANG);
// Counts in a sentence are grouped as the language writes them ("19,631",
// "19 631", "19.631"); four digits stay whole where the language keeps them so.
const countFormat = new Intl.NumberFormat(LANG, { maximumFractionDigits: 1 });

// Text is not selectable outside Markdown, the error banner, code, fields
// and the recovery words. The page says so by refusing a selection's
// start, not by `user-select: none`: the web engine then hands a screen
// reader empty lines and words, and asking it for them can end the page's
// process.
const SELECTABLE = ".markdown, .md-view, .error, pre, code, .selectable, input, textarea, ol.words";
document.addEventListener("selectstart", (event) => {
  const node = event.target;
  const element = node && node.nodeType === Node.ELEMENT_NODE ? node : node && node.parentElement;
  if (!element || !element.closest(SELECTABLE)) event.preventDefault();
});

function $(id) {
  return document.getElementById(id);
}

function invoke(cmd, args) {
  if (!bridge) return Promise.reject(new Error("The app is not there to answer."));
  return bridge.invoke(cmd, args || {});
}

// A page's ticks reach the host one after another: the host runs calls on
// several threads, so a tick and the untick right after it could land in
// either order and leave the task as the first click had it.
let ticking = Promise.resolve();

function setDone(args) {
  const turn = ticking.then(() => invoke("set_done", args));
  ticking = turn.catch(() => {});
  return turn;
}

function listen(name, handler) {
  if (!bridge) return Promise.resolve(() => {});
  return bridge.listen(name, handler);
}

function trk(key) {
  return key;
}

function ownEntry(key) {
  return Object.prototype.hasOwnProperty.call(l10nStrings, key) ? l10nStrings[key] : undefined;
}

// One pass over the message: a value that itself holds "{n}" stays as it
// was written.
function tr(key, args) {
  let text = ownEntry(key);
  if (text === undefined) text = key.split("##")[0];
  if (text && typeof text === "object") {
    const n = args && typeof args.n === "number" ? Math.abs(args.n) : 0;
    const form = text[pluralRules.select(n)];
    text = typeof form === "string" ? form : (typeof text.other === "string" ? text.other : key.split("##")[0]);
  }
  if (!args) return text;
  // A value that ends a sentence itself ("28. Dez.") takes the sentence's
  // full stop: never two.
  return text.replace(/\{(\w+)\}(\.(?!\.))?/g, (whole, name, stop) => {
    if (!Object.prototype.hasOwnProperty.call(args, name)) return whole;
    const value = argText(args[name]);
    return stop && !value.endsWith(".") ? value + stop : value;
  });
}

function argText(value) {
  return typeof value === "number" && Number.isFinite(value) ? countFormat.format(value) : String(value);
}

// A message as nodes for an element's children: the arguments named in
// `own` are user text (a task's name) and each stands in a <bdi> of its
// own, so a direction override inside it turns nothing of the sentence
// around it. The text is exactly tr's.
function trNodes(key, args, own) {
  const mark = (i) => `\uE000${i}\uE001`;
  const marked = { ...args };
  own.forEach((name, i) => { marked[name] = mark(i); });
  return tr(key, marked).split(/(\uE000\d+\uE001)/).filter((part) => part !== "").map((part) => {
    const at = /^\uE000(\d+)\uE001$/.exec(part);
    return at ? element("bdi", "", String(args[own[Number(at[1])]])) : document.createTextNode(part);
  });
}

// A static text's translation, or null: only plain-text entries count.
function staticText(text) {
  const key = text.replace(/\s+/g, " ").trim();
  if (!key) return null;
  const entry = ownEntry(key);
  return typeof entry === "string" ? entry : null;
}

// The tags of a text, sorted: a translation of markup must carry exactly
// the tags of its English text, so a faulty table cannot add markup.
function tagsOf(text) {
  return (text.match(/<[^>]*>/g) || []).map((t) => t.replace(/\s+/g, " ")).sort();
}

function sameTags(english, translated) {
  const a = tagsOf(english.replace(/\s+/g, " ").trim());
  const b = tagsOf(translated);
  return a.length === b.length && a.every((t, i) => t === b[i]);
}

// Markup made by the core (rendered days, notes, previews): the core has
// sanitised it, and the policy keeps any script in it inert. No other
// text ever becomes markup.
function putHtml(element, html) {
  element.innerHTML = html;
}

// Translates the static text under `root`. Runs over the page as it was
// loaded, never over content a script built: a task named like a message
// would be translated, or become markup.
function speak(root) {
  if (LANG === "en") return;
  for (const element of root.querySelectorAll("[data-l10n]:not([data-l10n=off])")) {
    const translated = staticText(element.innerHTML);
    if (translated !== null && sameTags(element.innerHTML, translated)) element.innerHTML = translated;
  }
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (!node.nodeValue.trim()) return NodeFilter.FILTER_REJECT;
      const parent = node.parentElement;
      if (parent && parent.closest("[data-l10n], script, style, svg")) return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  const nodes = [];
  while (walker.nextNode()) nodes.push(walker.currentNode);
  for (const node of nodes) {
    const translated = staticText(node.nodeValue);
    if (translated === null) continue;
    const lead = node.nodeValue.match(/^\s*/)[0];
    const trail = node.nodeValue.match(/\s*$/)[0];
    node.nodeValue = lead + translated + trail;
  }
  for (const element of root.querySelectorAll("[title], [placeholder], [aria-label], [alt]")) {
    if (element.closest("[data-l10n=off]")) continue;
    for (const name of ["title", "placeholder", "aria-label", "alt"]) {
      if (!element.hasAttribute(name)) continue;
      const translated = staticText(element.getAttribute(name));
      if (translated !== null) element.setAttribute(name, translated);
    }
  }
}

let errorTimer = 0;

function showError(error) {
  const banner = $("error");
  if (!banner) return;
  banner.textContent = error && typeof error === "object" && "message" in error ? String(error.message) : String(error);
  banner.hidden = false;
  clearTimeout(errorTimer);
  errorTimer = setTimeout(() => { banner.hidden = true; }, 8000);
}

// Page state the page scripts set.
let labelList = [];
let trackingOn = true;
let removing = false;
let weekStart = 1;

// ---- Dates: always local noon, so adding days never slips a date across
// a clock change.

function parseDate(day) {
  const [y, m, d] = day.split("-").map(Number);
  const date = new Date(2000, 0, 1, 12);
  date.setFullYear(y, m - 1, d);
  return date;
}

function pad(n, width) {
  return String(n).padStart(width, "0");
}

function isoDate(date) {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

function addDays(day, n) {
  const date = parseDate(day);
  date.setDate(date.getDate() + n);
  return isoDate(date);
}

// Making a formatter costs far more than using one, and lists format a
// date per row: each set of options is made once per time zone. A
// formatter keeps the zone it was made in, so a page that stays open
// across a change of zone (travel, the system's setting) must never use
// one made before it: the zone is read again at least once a turn.
const formatters = new Map();
let formatZone = "";
let zoneRead = false;

function currentZone() {
  if (!zoneRead) {
    zoneRead = true;
    queueMicrotask(() => { zoneRead = false; });
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone || "";
    if (zone !== formatZone) {
      formatters.clear();
      formatZone = zone;
    }
  }
  return formatZone;
}

function formatter(options) {
  currentZone();
  const key = JSON.stringify(options);
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(LANG, options);
    formatters.set(key, format);
  }
  return format;
}

function fmt(day, options) {
  return formatter(options).format(parseDate(day));
}

// Two days as the language writes a stretch of them: the month and year
// once where both days share them ("21–27 gru 2026", "21.–27. Dez. 2026"),
// each day's own where they differ.
function fmtRange(from, to, options) {
  return formatter(options).formatRange(parseDate(from), parseDate(to));
}

const CLOCK_OPTIONS = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" };
const clockFormat = { format: (date) => formatter(CLOCK_OPTIONS).format(date) };
const monthFormat = { format: (date) => formatter({ month: "short" }).format(date) };

function clock(seconds) {
  return clockFormat.format(new Date(seconds * 1000));
}

function dayOf(seconds) {
  return isoDate(new Date(seconds * 1000));
}

function when(seconds, day) {
  if (dayOf(seconds) === day) return clock(seconds);
  const date = new Date(seconds * 1000);
  return `${date.getDate()} ${monthFormat.format(date)}, ${clock(seconds)}`;
}

// What a task's row says of its time to a screen reader, after the row's
// own words: its planned hours and its reminder, or when it was finished.
// Empty when the task has no time.
function timeWords(task, day) {
  if (task.done) return task.done_at ? tr("Finished {when}", { when: when(task.done_at, day) }) : "";
  const words = [];
  if (task.start !== null && task.start !== undefined) {
    const at = (m) => {
      const n = ((m % 1440) + 1440) % 1440;
      return `${pad(Math.floor(n / 60), 2)}:${pad(n % 60, 2)}`;
    };
    words.push(tr("{from} to {to}", { from: at(task.start), to: at(task.start + (task.minutes || 30)) }));
  }
  if (task.remind_at) words.push(tr("Reminder {when}", { when: when(task.remind_at, day) }));
  return words.join(", ");
}

// A row's time in words, hidden, for its checkbox's description (`had`
// the one the row holds already); null when the task has no time. A
// description by reference, as WebKitGTK tells a screen reader nothing of
// `aria-description`.
let timeNotes = 0;

function timeNote(had, task, day) {
  const words = timeWords(task, day);
  if (!words) return null;
  const note = had || element("span", "time-words");
  if (!note.id) {
    timeNotes += 1;
    note.id = `time-words-${timeNotes}`;
    note.hidden = true;
  }
  if (note.textContent !== words) note.textContent = words;
  return note;
}

function describeBy(box, note) {
  if (!note) box.removeAttribute("aria-describedby");
  else if (box.getAttribute("aria-describedby") !== note.id) box.setAttribute("aria-describedby", note.id);
}

// ---- The theme: one adopted sheet whose text is built only from token
// names of lower-case letters and underscores and "#rrggbb" values, so
// neither the core's catalogue nor local storage can inject rules.

const themeSheet = new CSSStyleSheet();
const appearanceHooks = [];
const THEME_ID = /^[A-Za-z0-9_]+$/;
const TOKEN_NAME = /^[a-z_]+$/;
const TOKEN_VALUE = /^#[0-9a-fA-F]{6}$/;
const LINE_RULE = ["  --line: var(--muted);", "  --field-line: var(--muted);"];
const THEME_MEDIA = new Set([
  "@media (prefers-color-scheme: dark) {",
  "@media (prefers-contrast: more) and (prefers-color-scheme: light) {",
  "@media (prefers-contrast: more) and (prefers-color-scheme: dark) {",
  "@media (prefers-contrast: more) {",
]);

function tokenLines(set) {
  const lines = [];
  if (!set || typeof set !== "object") return lines;
  for (const [name, value] of Object.entries(set)) {
    if (TOKEN_NAME.test(name) && typeof value === "string" && TOKEN_VALUE.test(value)) {
      lines.push(`  --${name.replace(/_/g, "-")}: ${value};`);
    }
  }
  return lines;
}

function themeText(theme) {
  const selector = `:root[data-theme="${theme.id}"] {`;
  const rule = (media, lines) => media ? [media, selector, ...lines, "}", "}"] : [selector, ...lines, "}"];
  const light = theme.light && typeof theme.light === "object";
  const parts = light ? [
    rule(null, tokenLines(theme.light)),
    rule("@media (prefers-color-scheme: dark) {", tokenLines(theme.dark)),
    rule("@media (prefers-contrast: more) and (prefers-color-scheme: light) {", [...tokenLines(theme.high_light), ...LINE_RULE]),
    rule("@media (prefers-contrast: more) and (prefers-color-scheme: dark) {", [...LINE_RULE, ...tokenLines(theme.high_dark)]),
  ] : [
    rule(null, ["  color-scheme: dark;", ...tokenLines(theme.dark)]),
    rule("@media (prefers-contrast: more) {", [...tokenLines(theme.high_dark), ...LINE_RULE]),
  ];
  return parts.flat().join("\n");
}

// Whether a cached sheet text is one themeText could have built for `id`.
function safeThemeText(id, text) {
  if (typeof id !== "string" || !THEME_ID.test(id) || id === "bamboo") return false;
  if (typeof text !== "string" || !text) return false;
  const selector = `:root[data-theme="${id}"] {`;
  return text.split("\n").every((line) => line === selector || line === "}" || THEME_MEDIA.has(line) ||
    LINE_RULE.includes(line) || line === "  color-scheme: dark;" || /^ {2}--[a-z-]+: #[0-9a-fA-F]{6};$/.test(line));
}

function paintTheme(id, text) {
  themeSheet.replaceSync(text);
  document.documentElement.setAttribute("data-theme", id);
}

function paintBamboo() {
  themeSheet.replaceSync("");
  document.documentElement.removeAttribute("data-theme");
  try { localStorage.removeItem("themeCache"); } catch (e) { /* storage is optional */ }
}

function paintCachedTheme() {
  try {
    const cached = JSON.parse(localStorage.getItem("themeCache"));
    if (Array.isArray(cached) && cached.length === 2 && safeThemeText(cached[0], cached[1])) paintTheme(cached[0], cached[1]);
  } catch (e) { /* a missing or unreadable entry is ignored */ }
}

function paintAppearance(view) {
  const themes = view && Array.isArray(view.themes) ? view.themes : [];
  const theme = themes.find((t) => t && typeof t.id === "string" && t.id === view.theme && THEME_ID.test(t.id));
  if (!theme || theme.id === "bamboo") {
    paintBamboo();
  } else {
    const text = themeText(theme);
    paintTheme(theme.id, text);
    try { localStorage.setItem("themeCache", JSON.stringify([theme.id, text])); } catch (e) { /* storage is optional */ }
  }
  for (const hook of appearanceHooks) hook(view);
}

function loadAppearance() {
  return invoke("appearance").then((view) => {
    paintAppearance(view);
    return view;
  }, () => null);
}

// ---- Sync sign.

function sinceSeen(at) {
  return Math.floor((Date.now() / 1000 - at) / 86400);
}

function lost(device) {
  return !device.this && device.seen > 0 && sinceSeen(device.seen) >= 90;
}

function syncNeedsLook(view) {
  return !!(view && view.on && (view.attention || (view.devices || []).some(lost)));
}

// ---- Keeping the keyboard's place across a rebuild.

const FOCUS_CANDIDATES = "button, input.task, [tabindex='0']";
const focusRoots = new WeakMap();

function focusKey(element) {
  if (element.dataset.key) return element.dataset.key;
  const dated = element.closest("[data-date]");
  const text = element.dataset.text || element.getAttribute("aria-label") || "";
  return `${dated ? dated.dataset.date : ""}|${text}`;
}

function focusByKey(root, key) {
  if (!key) return false;
  const all = [...root.querySelectorAll(FOCUS_CANDIDATES)];
  let target = all.find((e) => focusKey(e) === key);
  if (!target) {
    const text = key.slice(key.indexOf("|") + 1);
    target = text ? all.find((e) => e.dataset.text && text.endsWith(e.dataset.text)) : null;
  }
  if (!target) return false;
  target.focus({ preventScroll: true });
  return true;
}

function watchFocus(root) {
  if (focusRoots.has(root)) return focusRoots.get(root);
  const state = { key: "" };
  focusRoots.set(root, state);
  root.addEventListener("focusin", (event) => {
    if (event.target.matches && event.target.matches(FOCUS_CANDIDATES)) state.key = focusKey(event.target);
  });
  for (const dialog of document.querySelectorAll("dialog")) {
    dialog.addEventListener("close", () => setTimeout(() => {
      if (document.activeElement === document.body && root.offsetParent !== null) focusByKey(root, state.key);
    }, 0));
  }
  return state;
}

function keepFocus(root, rebuild) {
  const state = watchFocus(root);
  const inside = root.contains(document.activeElement) && document.activeElement !== root;
  if (inside && document.activeElement.matches(FOCUS_CANDIDATES)) state.key = focusKey(document.activeElement);
  rebuild();
  if (inside && !root.contains(document.activeElement)) focusByKey(root, state.key);
}

// ---- The keyboard's place, told again as a window comes back.
//
// A window shown again is told to a screen reader by WebKitGTK only as its
// web view having the keyboard, never as the page's control that has it.
// So, once the shown window has the keyboard, that control takes it anew,
// or where none holds it the page's first, and a named control is said
// after the bare view. Only as the window is shown: a click that brings a
// window to the front keeps what it clicked (and the words it selects).
function firstStop(root = document) {
  return [...root.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")]
    .find((e) => e.tabIndex >= 0 && !e.disabled && !e.closest("[hidden], [inert]") && e.getClientRects().length > 0) || null;
}

function retellFocus() {
  const at = document.activeElement;
  if (at && at !== document.body && at.isConnected) {
    at.blur();
    at.focus({ preventScroll: true });
    return;
  }
  const first = firstStop();
  if (first) first.focus({ preventScroll: true });
}

let retellOnFocus = false;

function retellWhenShown() {
  retellOnFocus = false;
  if (document.hidden) return;
  if (document.hasFocus()) retellFocus();
  else retellOnFocus = true;
}

// The window's focus can come with a click into it: the retelling waits a
// frame, and a press meanwhile calls it off, so the click keeps what it
// clicked and the words it selects.
function retellOnceFocused() {
  if (!retellOnFocus) return;
  requestAnimationFrame(() => {
    if (!retellOnFocus) return;
    retellOnFocus = false;
    retellFocus();
  });
}

// ---- Putting a list's rows in place.

// Makes `wanted` the children of `parent`, in that order, taking out only
// those no longer wanted and moving only those out of place: the rest stay
// where they are. WebKitGTK keeps memory for every element taken out of a
// page and put back (some 20 KB a row), so putting a whole list back for
// one changed row grew a page by megabytes with each change.
function placeChildren(parent, wanted) {
  const keep = new Set(wanted);
  for (const node of [...parent.childNodes]) if (!keep.has(node)) node.remove();
  let at = parent.firstChild;
  for (const node of wanted) {
    if (node === at) at = at.nextSibling;
    else parent.insertBefore(node, at);
  }
}

// ---- Controls of a task row.

function hms(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = pad(s % 60, 2);
  return h > 0 ? `${h}:${pad(m, 2)}:${rest}` : `${m}:${rest}`;
}

function spent(task) {
  const running = task.running == null ? 0 : Math.max(0, Math.floor(Date.now() / 1000 - task.running));
  return (task.tracked || 0) + running;
}

function toggleTimer(task, day) {
  if (task.running != null) return invoke("stop_tracking");
  return invoke("start_tracking", { date: day, index: task.index, text: task.text });
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A row's depth in its list goes in as an attribute, which the stylesheet
// turns into its indent. WebKitGTK keeps memory each time it styles an
// element whose own style gives a custom property a value, and a row is
// styled again every time its view is shown. Deeper than the deepest the
// stylesheet knows indents as that.
const DEEPEST = 12;

function setDepth(el, depth) {
  const d = Math.max(0, Math.min(DEEPEST, Math.floor(Number(depth) || 0)));
  if (d) el.setAttribute("data-depth", String(d));
  else el.removeAttribute("data-depth");
  return el;
}

// Makes the nodes `drawn` (children of `parent`, in order) into the fresh
// nodes `fresh`, keeping drawn ones: for each fresh node, the first drawn
// one within `reach` further on that is `like` it stays and `take(drawn,
// fresh)` brings it in line, the drawn ones passed on the way go, and a
// fresh node that none is like goes in. WebKitGTK keeps memory for every
// element taken out of the page.
function keepInOrder(parent, drawn, fresh, reach, like, take) {
  let at = 0;
  for (const node of fresh) {
    let found = -1;
    for (let i = at; i < Math.min(drawn.length, at + reach + 1); i++) {
      if (like(drawn[i], node)) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      parent.insertBefore(node, at < drawn.length ? drawn[at] : null);
      continue;
    }
    for (let i = at; i < found; i++) drawn[i].remove();
    take(drawn[found], node);
    at = found + 1;
  }
  for (let i = at; i < drawn.length; i++) drawn[i].remove();
}

function trackButton(task, action) {
  if (!trackingOn || (task.done && !task.tracked)) return null;
  if (task.done) return element("span", "track set", hms(task.tracked));
  const button = element("button", "track");
  button.type = "button";
  aimTrackButton(button, task);
  button.addEventListener("click", action);
  return button;
}

// A timing button shows `task`'s timing: also one kept for another task,
// whose click reads the task it acts on when it comes.
function aimTrackButton(button, task) {
  const running = task.running != null;
  button.className = running ? "track running set" : task.tracked ? "track set" : "track";
  button.textContent = running ? tr("Stop {time}", { time: hms(spent(task)) })
    : task.tracked ? tr("Start {time}", { time: hms(task.tracked) }) : tr("Start");
  button.setAttribute("aria-label", tr(running ? "Stop timing {task}" : "Start timing {task}", { task: task.text }));
}

let trackingTick = 0;

function followTracking(find, extra) {
  clearInterval(trackingTick);
  trackingTick = 0;
  if (!find()) return;
  trackingTick = setInterval(() => {
    if (document.hidden) return;
    const task = find();
    const button = document.querySelector(".track.running");
    if (task && button) button.textContent = tr("Stop {time}", { time: hms(spent(task)) });
    if (extra) extra();
  }, 1000);
}

function joinButton(task) {
  const links = Array.isArray(task.links) ? task.links : [];
  let link = links.find((l) => l.meeting);
  if (!link && task.link) link = links[0];
  if (!link || task.done) return null;
  const button = element("button", link.meeting ? "join meeting" : "join",
    link.meeting ? tr("Join {name}", { name: link.name }) : link.name);
  button.type = "button";
  button.title = link.url;
  button.setAttribute("aria-label", tr(link.meeting ? "Join {name} for {task}" : "Open {name} for {task}", { name: link.name, task: task.text }));
  button.addEventListener("click", () => invoke("open_url", { url: link.url }).catch(showError));
  return button;
}

function setRemoving(on) {
  removing = on;
  for (const button of document.querySelectorAll("button.remove")) button.disabled = on;
}

function removeButton(task, remove) {
  const button = element("button", "remove", tr("Remove"));
  button.type = "button";
  button.setAttribute("aria-label", tr("Remove {task}", { task: task.text }));
  button.disabled = removing;
  button.addEventListener("click", () => removeOnce(remove));
  return button;
}

async function removeOnce(remove) {
  if (removing) return;
  setRemoving(true);
  try {
    await remove();
  } catch (error) {
    showError(error);
  }
  // The row that moves up under the pointer must not take the second
  // click of a double click.
  setTimeout(() => setRemoving(false), 400);
}

function drawCane(done, total) {
  const cane = $("cane");
  if (!cane) return;
  cane.hidden = total <= 0;
  const count = Math.min(total, 40);
  const grown = total > 40 ? Math.floor((done / total) * 40) : done;
  while (cane.children.length > count) cane.lastElementChild.remove();
  while (cane.children.length < count) cane.append(element("span", "seg"));
  [...cane.children].forEach((seg, i) => seg.classList.toggle("grown", i < grown));
}

// ---- The glide.

const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");

// Every motion a script starts goes through here. In WebKitGTK an
// animation made by a script is kept, and its element with all around it,
// for as long as it has a timeline, which is for the life of the page:
// once it has ended or was cancelled it lets go of its effect, and so of
// the element.
function startMotion(element, keyframes, options) {
  const motion = element.animate(keyframes, options);
  const letGo = () => {
    motion.effect = null;
  };
  motion.finished.then(letGo, letGo);
  return motion;
}

// The glides under way in each root. A glide that a newer change overtook
// is cancelled (the newer one starts from where the row stands), and a
// hidden page starts none: nothing would see it, and a hidden page's clock
// stands, so it would never end and never be let go.
const glides = new WeakMap();

function stopGlides(root) {
  for (const glide of glides.get(root) || []) glide.cancel();
  glides.delete(root);
}

// `moverOf` names the element that glides for a matched one (a task's box
// moves its whole row), the matched element itself unless given.
function settle(root, selector, keyOf, update, moverOf = (row) => row) {
  const rows = [...root.querySelectorAll(selector)];
  if (rows.length > 200) {
    update();
    return;
  }
  const keyed = (list) => {
    const seen = new Map();
    return list.map((row) => {
      const key = keyOf(row);
      const n = seen.get(key) || 0;
      seen.set(key, n + 1);
      return [`${key}\u0000${n}`, row];
    });
  };
  const before = new Map(keyed(rows).map(([key, row]) => [key, row.getBoundingClientRect().top]));
  // Let go while the rows still stand in the page: the update may take
  // them out.
  stopGlides(root);
  const focusText = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.text : undefined;
  update();
  if (focusText !== undefined) {
    const box = [...root.querySelectorAll("input.task")].find((e) => e.dataset.text === focusText);
    if (box && document.activeElement !== box) box.focus({ preventScroll: true });
  }
  if (reducedMotion.matches || document.hidden) return;
  // Only a row that stood or stands in the window glides: a glide nobody
  // can see still costs its row a layer of its own for the while, and
  // WebKitGTK keeps part of each, so ticking a task on a long day would
  // grow the page by every row after it.
  const seen = (top, height) => top + height > 0 && top < window.innerHeight;
  const started = [];
  for (const [key, row] of keyed([...root.querySelectorAll(selector)])) {
    if (!before.has(key)) continue;
    const box = moverOf(row).getBoundingClientRect();
    const now = row.getBoundingClientRect().top;
    const moved = before.get(key) - now;
    if (Math.abs(moved) <= 1 || !(seen(before.get(key), box.height) || seen(now, box.height))) continue;
    const glide = startMotion(moverOf(row), [{ transform: `translateY(${moved}px)` }, { transform: "none" }],
      { duration: 420, easing: "cubic-bezier(.3,.9,.3,1)" });
    started.push(glide);
    glide.finished.then(() => {
      const left = glides.get(root);
      if (left && left.every((g) => g.playState === "finished")) glides.delete(root);
    }, () => {});
  }
  if (started.length) glides.set(root, started);
}

// ---- Labels.

const COLORS = ["green", "teal", "blue", "purple", "pink", "red", "orange", "gray"];
const COLOR_NAMES = {
  green: trk("Green"), teal: trk("Teal"), blue: trk("Blue"), purple: trk("Purple"),
  pink: trk("Pink"), red: trk("Red"), orange: trk("Orange"), gray: trk("Gray"),
};

function labelKey(name) {
  return String(name).toLowerCase();
}

function colorOf(name) {
  const label = labelList.find((l) => labelKey(l.name) === labelKey(name));
  return label ? label.color : "gray";
}

function loadLabels() {
  return invoke("labels").then((list) => {
    labelList = Array.isArray(list) ? list : [];
    return labelList;
  }, (error) => {
    showError(error);
    return null;
  });
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function splitLabels(text, names) {
  const whole = [text, []];
  const words = String(text).trim().split(/\s+/).filter(Boolean);
  const byKey = new Map((names || []).map((n) => [labelKey(n), n]));
  const tail = [];
  const taken = new Set();
  while (words.length) {
    const last = words[words.length - 1];
    if (!last.startsWith("#")) break;
    const key = labelKey(last.slice(1));
    if (!byKey.has(key)) break;
    words.pop();
    if (!taken.has(key)) {
      taken.add(key);
      tail.unshift(byKey.get(key));
    }
  }
  const rest = words.join(" ");
  if (!tail.length || !rest) return whole;
  for (const name of names || []) {
    const inside = new RegExp(`(^|\\s)#${escapeRegExp(name)}(?=$|\\s|[.,;:!?)])`, "i");
    if (inside.test(rest)) return whole;
  }
  return [rest, tail];
}

function bare(text, names) {
  return splitLabels(text, names)[0];
}

function tailLabels(text, names) {
  return splitLabels(text, names)[1];
}

function labelWords(names) {
  if (!names || !names.length) return "";
  return tr(", labels {names}", { n: names.length, names: names.join(", ") });
}

function chips(names) {
  const group = element("span", "labs");
  for (const name of names) {
    const chip = element("span", "lab", name);
    tint(chip, colorOf(name));
    group.append(chip);
  }
  return group;
}

function dots(names, className = "dots", quiet = false) {
  const group = element("span", className);
  for (const name of names.slice(0, 4)) {
    const dot = element("span", "dot");
    tint(dot, colorOf(name));
    group.append(dot);
  }
  if (quiet) {
    group.setAttribute("aria-hidden", "true");
  } else {
    group.setAttribute("role", "img");
    group.setAttribute("aria-label", labelWords(names).slice(2));
  }
  return group;
}

function isHex(color) {
  return typeof color === "string" && /^#[0-9a-fA-F]{6}$/.test(color);
}

function colorName(color) {
  if (isHex(color)) return tr("Custom {color}", { color });
  return tr(COLOR_NAMES[color] || COLOR_NAMES.gray);
}

// ---- Tints of a custom colour that keep their contrast.

const LIGHT_BG = [250, 252, 247];
const DARK_BG = [19, 29, 24];

function rgbOf(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function hexOf(rgb) {
  return "#" + rgb.map((c) => pad(Math.round(c).toString(16), 2)).join("");
}

function luminance(rgb) {
  const [r, g, b] = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

function mix(rgb, target, t) {
  return rgb.map((c, i) => c + (target[i] - c) * t);
}

function moveToward(rgb, target, background, minimum) {
  for (let step = 0; step < 25; step++) {
    const candidate = mix(rgb, target, step * 0.04);
    if (contrast(candidate.map(Math.round), background) >= minimum) return candidate;
  }
  return target;
}

function customTints(color) {
  const rgb = rgbOf(color);
  const black = [0, 0, 0];
  const white = [255, 255, 255];
  const bgLight = mix(rgb, white, 0.82).map(Math.round);
  const bgDark = mix(rgb, DARK_BG, 0.72).map(Math.round);
  return {
    "--lab-l": hexOf(moveToward(rgb, black, LIGHT_BG, 3)),
    "--lab-d": hexOf(moveToward(rgb, white, DARK_BG, 3)),
    "--bg-l": hexOf(bgLight),
    "--bg-d": hexOf(bgDark),
    "--fg-l": hexOf(moveToward(rgb, black, bgLight, 4.6)),
    "--fg-d": hexOf(moveToward(rgb, white, bgDark, 4.6)),
  };
}

// A colour of the user's own is given by a rule of the page's, one for each
// colour, which the element names: WebKitGTK keeps memory each time it
// styles an element whose own style gives a custom property a value, and
// every chip, dot and swatch drawn in such a colour was one.
let tintSheet = null;
const tintsMade = new Set();

function tintOf(color) {
  const key = color.slice(1).toLowerCase();
  if (!tintsMade.has(key)) {
    if (!tintSheet) {
      tintSheet = new CSSStyleSheet();
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, tintSheet];
    }
    const values = Object.entries(customTints(color)).map(([name, value]) => `${name}: ${value};`).join(" ");
    tintSheet.insertRule(`[data-tint="${key}"] { ${values} }`, tintSheet.cssRules.length);
    tintsMade.add(key);
  }
  return key;
}

function tint(target, color) {
  if (isHex(color)) {
    target.dataset.color = "custom";
    target.dataset.tint = tintOf(color);
  } else {
    target.dataset.color = COLORS.includes(color) ? color : "gray";
    delete target.dataset.tint;
  }
}

function swatches(group, chosen, change, label) {
  const box = element("div", "swatches");
  box.setAttribute("role", "radiogroup");
  box.setAttribute("aria-label", label);
  for (const color of COLORS) {
    const radio = element("input", "swatch");
    radio.type = "radio";
    radio.name = group;
    radio.value = color;
    radio.checked = color === chosen;
    radio.title = colorName(color);
    radio.setAttribute("aria-label", colorName(color));
    radio.dataset.key = `${group}|${color}`;
    tint(radio, color);
    radio.addEventListener("change", () => change(color));
    box.append(radio);
  }
  return box;
}

// ---- The popover.

let openPop = null;

function popStops(panel) {
  const all = [...panel.querySelectorAll("button, input, select, textarea, [tabindex]")].filter((e) =>
    !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0);
  return all.filter((e) => {
    if (e.type !== "radio" || !e.name) return true;
    const group = all.filter((o) => o.type === "radio" && o.name === e.name);
    const checked = group.find((o) => o.checked);
    return checked ? e === checked : e === group[0];
  });
}

function placePop() {
  if (!openPop) return;
  const { panel, opener } = openPop;
  const box = opener.getBoundingClientRect();
  const height = panel.offsetHeight;
  const width = panel.offsetWidth;
  const below = window.innerHeight - box.bottom - 14;
  const above = box.top - 14;
  const goBelow = height <= below || below >= above;
  const top = goBelow ? box.bottom + 6 : Math.max(8, box.top - 6 - height);
  const left = Math.min(Math.max(8, box.left), window.innerWidth - width - 8);
  panel.style.position = "fixed";
  panel.style.top = `${Math.round(top)}px`;
  panel.style.left = `${Math.round(Math.max(8, left))}px`;
  panel.style.maxHeight = `${Math.round(Math.max(120, goBelow ? below : above))}px`;
}

function closePop(refocus = true) {
  if (!openPop) return;
  const { panel, opener, fallback } = openPop;
  openPop = null;
  panel.hidden = true;
  opener.setAttribute("aria-expanded", "false");
  panel.dispatchEvent(new Event("close"));
  if (!refocus) return;
  const target = opener.isConnected ? opener : (fallback ? fallback() : null);
  if (target) target.focus({ preventScroll: true });
}

function showPop(panel, opener, fallback) {
  closePop(false);
  const dialog = opener.closest("dialog");
  const home = dialog && dialog.matches(":modal") ? dialog : document.body;
  if (panel.parentElement !== home) home.append(panel);
  panel.hidden = false;
  opener.setAttribute("aria-expanded", "true");
  openPop = { panel, opener, fallback };
  placePop();
}

// Tab, with or without Shift. WebKitGTK names Shift+Tab (GTK's
// ISO_Left_Tab) "Unidentified", with "Tab" as its code.
function isTabKey(event) {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

function popKeys(event) {
  if (!openPop || event.isComposing || event.keyCode === 229) return;
  const { panel } = openPop;
  if (!panel.contains(event.target)) return;
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    closePop(true);
  } else if (isTabKey(event)) {
    const stops = popStops(panel);
    if (!stops.length) return;
    const at = stops.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
    event.preventDefault();
    stops[next].focus();
  }
}

// The page's Tab order as a ring, as in any window of the desktop: past its
// last stop Tab comes round to the first (Shift+Tab the other way), within
// an open modal dialog when one is open. Left alone, the web view would
// move the keyboard out of the page onto nothing for two presses.
// The pages give no stop a positive tabindex, so the order is the
// document's: only the two ends are looked for, from either side, so that a
// press costs little even beside a list of thousands of rows.
const TAB_STOP = "a[href], button, input, select, textarea, summary, [tabindex], [contenteditable=true]";

function isTabStop(e) {
  if (e.disabled || e.tabIndex < 0 || !e.getClientRects().length || e.closest("[inert]")) return false;
  if (getComputedStyle(e).visibility === "hidden") return false;
  if (e.type !== "radio" || !e.name || e.checked) return true;
  // One stop for a group of radio buttons: the chosen one, else the first.
  const group = [...document.getElementsByName(e.name)].filter((o) => o.type === "radio" && o.form === e.form);
  return !group.some((o) => o.checked) && group[0] === e;
}

function ringTab(event) {
  if (!isTabKey(event) || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
  const root = document.querySelector("dialog[open]:modal") || document.body;
  const all = root.querySelectorAll(TAB_STOP);
  const end = (from, step) => {
    for (let i = from; i >= 0 && i < all.length; i += step) if (isTabStop(all[i])) return all[i];
    return null;
  };
  const first = end(0, 1);
  const last = end(all.length - 1, -1);
  if (!first || !last) return;
  const active = document.activeElement;
  const outside = !active || active === document.body || !root.contains(active);
  const group = (a, b) => a.type === "radio" && b.type === "radio" && a.name && a.name === b.name;
  const at = (e) => !outside && (active === e || group(active, e));
  if (event.shiftKey ? outside || at(first) : outside || at(last)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }
}

function installPopover() {
  window.addEventListener("resize", placePop);
  document.addEventListener("pointerdown", (event) => {
    if (openPop && !openPop.panel.contains(event.target) && !openPop.opener.contains(event.target)) closePop(false);
  }, true);
  document.addEventListener("keydown", popKeys, true);
  document.addEventListener("keydown", ringTab);
  for (const dialog of document.querySelectorAll("dialog")) {
    dialog.addEventListener("close", () => {
      if (openPop && dialog.contains(openPop.panel)) closePop(false);
    });
  }
}

// Runs `run` once every script of the page has run. The scripts after this
// one define what start-up calls, and they may arrive in any order and at
// any pace: a timer could fire while one of them is still on its way.
function whenLoaded(run) {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => run(), { once: true });
  else setTimeout(run, 0);
}

// ---- At load, in this order.

document.documentElement.lang = LANG;
speak(document.body);
document.title = staticText(document.title) || document.title;
document.adoptedStyleSheets = [...document.adoptedStyleSheets, themeSheet];
paintCachedTheme();
loadAppearance();
listen("appearance", () => loadAppearance());
listen("core-error", (event) => showError(event.payload));
document.addEventListener("visibilitychange", retellWhenShown);
window.addEventListener("focus", retellOnceFocused);
document.addEventListener("pointerdown", () => { retellOnFocus = false; }, true);
installPopover();
