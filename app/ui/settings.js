// The settings window: a toolbar of panes, the General and Notifications
// panes, and the repaint whenever something changes. Every change is saved
// at once by a command; the other windows hear of it as "changed".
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
  if (typeof paintTerminal === "function") paintTerminal(view.cli);
  $("version").textContent = tr("Corvane {version}", { version: view.version || "" });
  $("feedback").href = `mailto:feedback@corvane.org?subject=${encodeURIComponent(`Corvane ${view.version || ""}`)}`;
}

async function reload() {
  try {
    paintSettings(await invoke("settings"));
  } catch (error) {
    showError(error);
  }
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
  if (typeof openPicker !== "undefined" && openPicker) return;
  const closeKey = event.key === "Escape" || ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "w");
  if (!closeKey) return;
  event.preventDefault();
  if (bridge && bridge.window && bridge.window.close) bridge.window.close().catch(() => {});
}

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
  listen("changed", () => reload());
  listen("pane", (event) => {
    showPane(event.payload, false);
    const name = String(event.payload || "").split(":")[0];
    if (name === "sync") {
      const now = $("sync-now");
      if (now && !now.hidden) now.focus();
      else $("tab-sync").focus();
    }
  });
  window.addEventListener("focus", () => reload());
  showPane(storedPane(), false);
  reload();
}

installSettings();
