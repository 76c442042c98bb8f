// The Appearance pane: a theme and an app icon, each a button in a group.
// The page kit applies the colours in every window whenever the
// appearance view arrives; this pane only offers the choice and repaints
// from the same view.
//
// From the page's other scripts:
//   common.js: $, THEME_ID, TOKEN_VALUE, appearanceHooks, element, invoke, loadAppearance, tr.
"use strict";

const SWATCH_TOKENS = ["air", "shade", "ink", "current", "line"];
const darkMode = window.matchMedia("(prefers-color-scheme: dark)");
let appearanceView = null;

// The theme's light tokens unless the system is dark or the theme is
// always dark.
function swatchTokens(theme) {
  const light = theme.light && typeof theme.light === "object" ? theme.light : null;
  return (light && !darkMode.matches) ? light : (theme.dark || {});
}

// Five bands of the theme's own colours; only "#rrggbb" values are drawn.
function swatch(theme) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("class", "swatch-art");
  svg.setAttribute("viewBox", "0 0 50 44");
  svg.setAttribute("aria-hidden", "true");
  const tokens = swatchTokens(theme);
  SWATCH_TOKENS.forEach((name, i) => {
    const rect = document.createElementNS(ns, "rect");
    rect.setAttribute("x", String(i * 10));
    rect.setAttribute("y", "0");
    rect.setAttribute("width", "10");
    rect.setAttribute("height", "44");
    const value = tokens[name];
    rect.setAttribute("fill", typeof value === "string" && TOKEN_VALUE.test(value) ? value : "#808080");
    rect.dataset.token = name;
    svg.append(rect);
  });
  return svg;
}

function iconPicture(icon) {
  const img = element("img", "icon-art");
  img.alt = "";
  img.width = 44;
  img.height = 44;
  // Only the pictures the pages carry: an id is letters, digits and "_".
  if (THEME_ID.test(String(icon.id))) img.src = `icons/${icon.id}.png`;
  return img;
}

function choiceButton(item, group, chosen, picture) {
  const button = element("button", "choice");
  button.type = "button";
  button.dataset.key = `${group}|${item.id}`;
  button.setAttribute("aria-pressed", String(item.id === chosen));
  const words = element("span", "choice-words");
  words.append(element("b", "", String(item.name || item.id)), element("span", "note", String(item.about || "")));
  const season = typeof item.season === "string" ? item.season : "";
  if (season) words.append(element("span", "tag", tr("Seasonal")));
  button.append(picture, words);
  const spoken = [`${String(item.name || item.id)}.`, String(item.about || "")];
  if (season) spoken.push(tr("{season} pack.", { season }));
  button.setAttribute("aria-label", spoken.filter(Boolean).join(" "));
  button.addEventListener("click", () => pickAppearance(group === "themes" ? "set_theme" : "set_icon", item.id));
  return button;
}

function paintAppearancePane(view) {
  if (!view || typeof view !== "object" || !$("themes")) return;
  appearanceView = view;
  const active = document.activeElement;
  const had = active && active.classList && active.classList.contains("choice") ? active.dataset.key : "";
  const themes = Array.isArray(view.themes) ? view.themes : [];
  const icons = Array.isArray(view.icons) ? view.icons : [];
  $("themes").replaceChildren(...themes.map((t) => choiceButton(t, "themes", view.chosen_theme, swatch(t))));
  $("icons").replaceChildren(...icons.map((i) => choiceButton(i, "icons", view.chosen_icon, iconPicture(i))));
  if (!had) return;
  const again = [...document.querySelectorAll("#themes .choice, #icons .choice")].find((b) => b.dataset.key === had);
  if (again) again.focus({ preventScroll: true });
}

async function pickAppearance(cmd, id) {
  const note = $("appearance-note");
  note.textContent = "";
  try {
    await invoke(cmd, { id });
  } catch (error) {
    note.textContent = error && error.message ? error.message : String(error);
  }
  await loadAppearance();
}

function installAppearance() {
  if (!$("themes")) return;
  appearanceHooks.push(paintAppearancePane);
  darkMode.addEventListener("change", () => paintAppearancePane(appearanceView));
  window.addEventListener("focus", () => loadAppearance());
  loadAppearance();
}

installAppearance();
