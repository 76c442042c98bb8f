// The AI Apps pane: one row per AI app with its state and Connect or
// Disconnect (the app edits the app's configuration file; a file it cannot
// edit safely gets the text to paste), and the terminal lines that connect
// the command-line agents.
//
// From the page's other scripts:
//   common.js: $, element, invoke, keepFocus, tr, trk.
"use strict";

// A word for the POSIX shell: single quotes, each ' written as '\''. In
// double quotes a path holding ", $, a backtick or \ would run something
// else when the line is pasted.
function shellWord(text) {
  return `'${String(text).replace(/'/g, "'\\''")}'`;
}

function paintTerminal(cli) {
  const box = $("connect");
  if (!box) return;
  box.textContent = cli ? `${shellWord(cli)} connect claude\n${shellWord(cli)} connect codex` : "";
  // Without the command-line tool beside the app there is nothing to run.
  box.hidden = !cli;
  $("connect-note").hidden = !cli;
}

const AI_STATES = { connected: trk("Connected"), "not connected": trk("Not connected"), "not installed": trk("Not installed") };

function aiRow(app) {
  const row = element("li", "ai-row");
  const state = Object.prototype.hasOwnProperty.call(AI_STATES, app.state) ? tr(AI_STATES[app.state]) : String(app.state);
  row.append(element("b", "", app.name), " ", element("span", "note", state));
  if (app.state === "not installed") return row;
  const connected = app.state === "connected";
  const button = element("button", connected ? "quiet" : "", connected ? tr("Disconnect") : tr("Connect"));
  button.type = "button";
  button.dataset.key = app.id;
  button.setAttribute("aria-label", tr(connected ? "Disconnect {app}" : "Connect {app}", { app: app.name }));
  button.addEventListener("click", () => aiAct(connected ? "ai_disconnect" : "ai_connect", app.id));
  row.append(" ", button);
  return row;
}

function paintAi(answer) {
  const list = $("ai-apps");
  const apps = answer && Array.isArray(answer.apps) ? answer.apps : [];
  keepFocus(list, () => list.replaceChildren(...apps.map(aiRow)));
  if (!answer || !answer.said) return;
  $("ai-note").textContent = answer.said.text || "";
  const snippet = $("ai-snippet");
  snippet.textContent = answer.said.snippet || "";
  snippet.hidden = !answer.said.snippet;
}

async function aiAct(cmd, id) {
  try {
    paintAi(await invoke(cmd, { id }));
  } catch (error) {
    $("ai-note").textContent = error && error.message ? error.message : String(error);
  }
}

async function loadAi() {
  try {
    paintAi(await invoke("ai_apps"));
  } catch (error) {
    $("ai-note").textContent = error && error.message ? error.message : String(error);
  }
}

function installAi() {
  if (!$("ai-apps")) return;
  window.addEventListener("focus", loadAi);
  loadAi();
}

installAi();
