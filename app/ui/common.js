// The page kit: the first script of every page. It binds the shell's
// bridge, translates messages and the static page, and shows errors. Every
// top-level name here is a global of the page's later scripts.
//
// The shell's bridge, window.__CORVANE__, is put there before any page
// script runs: invoke(cmd, args) gives a promise of the command's answer
// (rejected with the message already in the user's language);
// listen(name, handler) gives a promise of a function that stops
// listening; window holds the label of the page's window and the window
// operations that label is granted. Elements carrying data-window-drag
// move the window when dragged and toggle maximised on a double click.
"use strict";

const bridge = window.__CORVANE__ || null;
const l10nTable = (window.__L10N__ && typeof window.__L10N__ === "object") ? window.__L10N__ : {};
const LANG = typeof l10nTable.lang === "string" && l10nTable.lang ? l10nTable.lang : "en";
const l10nStrings = (l10nTable.strings && typeof l10nTable.strings === "object") ? l10nTable.strings : {};
const pluralRules = new Intl.PluralRules(LANG);

function $(id) {
  return document.getElementById(id);
}

function invoke(cmd, args) {
  if (!bridge) return Promise.reject(new Error("The app is not there to answer."));
  return bridge.invoke(cmd, args || {});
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
  return text.replace(/\{(\w+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(args, name) ? String(args[name]) : whole);
}

// A static text's translation, or null: only plain-text entries count.
function staticText(text) {
  const key = text.replace(/\s+/g, " ").trim();
  if (!key) return null;
  const entry = ownEntry(key);
  return typeof entry === "string" ? entry : null;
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
    if (translated !== null) element.innerHTML = translated;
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

document.documentElement.lang = LANG;
speak(document.body);
document.title = staticText(document.title) || document.title;
listen("core-error", (event) => showError(event.payload));
