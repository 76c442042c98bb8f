// Closing the day: a look back at today and a choice for each task still
// open (tomorrow, another day, or let go). What is offered and what Move
// All does are the core's decisions; the page shows them and asks. Every
// way out of the dialog closes the day.
//
// From the page's other scripts:
//   common.js: $, bare, chips, element, invoke, setDepth, showError, tailLabels, tr, trNodes, trk.
//   pick.js: picker.
//   game.js: toast.
//   guide.js: guide.
//   main.js: flush.
//   page.js: date, refresh, today, view.
"use strict";

const evening = { busy: false, seq: 0 };
let eveningShown = null;   // the EveningView the dialog was drawn from

function dialogOpen() {
  return !!document.querySelector("dialog[open]");
}

function guideInTheWay() {
  return typeof guide !== "undefined" && (guide.on || guide.closing);
}

// Shows Close the Day while the core offers it for the day on screen.
async function eveningLook() {
  const seq = ++evening.seq;
  let offer = false;
  if (date && date === today && view === "day") {
    try {
      // The offer alone: the whole evening lists every task of the day,
      // and the header asks again after every change.
      const answer = await invoke("evening_offer");
      offer = !!(answer && answer.offer);
    } catch {
      offer = false;
    }
  }
  if (seq !== evening.seq) return;
  $("close-open").hidden = !offer;
}

function paintCloseButton() {
  return eveningLook();
}

async function eveningOpen() {
  if (dialogOpen() || guideInTheWay()) return;
  await flush();
  const answer = await invoke("evening");
  if (dialogOpen() || guideInTheWay()) return;
  drawEvening(answer);
  $("evening").showModal();
  // The main button waits in the footer, always in view; the list above it
  // opens at its top, under the heading and the day's summary.
  $("evening-close").focus();
  $("evening").querySelector(".dialog-body").scrollTop = 0;
}

function openEvening() {
  return eveningOpen();
}

// A task's text without its trailing labels, then the chips of those labels.
function taskWords(task) {
  const names = task.labels || [];
  const row = element("span", "close-text", bare(task.text, names));
  const tail = tailLabels(task.text, names);
  return tail.length ? [row, chips(tail)] : [row];
}

function indentRow(row, depth) {
  return setDepth(row, depth);
}

function eveningRow(answer, task) {
  const row = indentRow(element("li", "close-row"), task.depth);
  row.dataset.text = task.text;
  const tomorrow = element("button", "", tr("Tomorrow"));
  tomorrow.type = "button";
  tomorrow.setAttribute("aria-label", tr("Move to Tomorrow: {task}", { task: task.text }));
  tomorrow.addEventListener("click", () => eveningAnswer(() =>
    invoke("carry", { from: answer.date, index: task.index, text: task.text, to: answer.tomorrow })));
  const other = document.createElement("input");
  other.type = "date";
  other.min = answer.tomorrow;
  other.setAttribute("aria-label", tr("Put on another day: {task}", { task: task.text }));
  other.addEventListener("change", () => {
    if (!other.value) return;
    const to = other.value;
    eveningAnswer(() => invoke("carry", { from: answer.date, index: task.index, text: task.text, to }));
  });
  const letGo = element("button", "", tr("Let Go"));
  letGo.type = "button";
  letGo.setAttribute("aria-label", tr("Let Go: {task}", { task: task.text }));
  letGo.addEventListener("click", () => eveningAnswer(
    () => invoke("remove_task", { date: answer.date, index: task.index, text: task.text }),
    trNodes("A leaf fell: “{task}”", { task: task.text }, ["task"])));
  const tools = element("span", "close-tools");
  tools.append(tomorrow, other, letGo);
  row.append(...taskWords(task), tools);
  return row;
}

function drawEvening(answer) {
  eveningShown = answer;
  const done = answer.done || [];
  const open = answer.open || [];
  let text = done.length
    ? tr("{n} tasks finished today.", { n: done.length })
    : tr("Nothing finished today. A quiet day takes nothing away.");
  if (answer.leaves > 0) text += ` ${tr("The grove grew {n} leaves today.", { n: answer.leaves })}`;
  $("evening-text").textContent = text;
  const doneList = $("evening-done");
  doneList.replaceChildren(...done.map((t) => indentRow(element("li", "close-row", `✓ ${bare(t.text, t.labels || [])}`), t.depth)));
  doneList.hidden = !done.length;
  $("evening-open-h").textContent = open.length ? tr("Still open") : tr("Nothing is left open.");
  $("evening-all").hidden = !open.length;
  const list = $("evening-list");
  list.replaceChildren(...open.map((t) => eveningRow(answer, t)));
  for (const field of list.querySelectorAll("input[type=date]")) picker(field);
}

// The day the dialog lists: an answer given after midnight still acts on
// it, never on the new day the clock has moved to.
function shownDay() {
  return eveningShown && eveningShown.date ? { date: eveningShown.date } : {};
}

// One answer at a time: pending edits first, then the command, then the
// dialog drawn again from a fresh look; a failure stays in the dialog.
async function eveningAnswer(act, said) {
  if (evening.busy) return;
  evening.busy = true;
  const note = $("evening-note");
  note.textContent = "";
  try {
    await flush();
    await act();
    const answer = await invoke("evening", shownDay());
    if (!$("evening").open) return;
    drawEvening(answer);
    const first = $("evening-list").querySelector("button");
    (first || $("evening-close")).focus();
    if (said) note.replaceChildren(...(Array.isArray(said) ? said : [said]));
  } catch (error) {
    note.textContent = error && error.message ? error.message : String(error);
  } finally {
    evening.busy = false;
  }
}

async function moveAllTomorrow() {
  if (evening.busy) return;
  evening.busy = true;
  $("evening-note").textContent = "";
  try {
    await flush();
    const moved = await invoke("close_move", shownDay());
    $("evening").close();
    movedToast(moved, trk("Moved {n} tasks to tomorrow."));
  } catch (error) {
    $("evening-note").textContent = error && error.message ? error.message : String(error);
  } finally {
    evening.busy = false;
  }
}

// Shared with the morning review: the count moved, and the ones that could
// not move, said in a big toast.
function movedToast(moved, words) {
  const left = moved && moved.left > 0 ? moved.left : 0;
  let text = tr(words, { n: (moved && moved.moved) || 0 });
  if (left) text += ` ${tr("{n} tasks could not be moved and stay in Unfinished.", { n: left })}`;
  toast(text, left > 0, true);
}

// Whichever way the dialog closes, the day is closed on this device.
async function eveningClosed() {
  $("evening-note").textContent = "";
  const day = shownDay();
  eveningShown = null;
  try {
    await invoke("close_day", day);
    // Said unless what was just moved is still being read.
    toast(tr("The day is closed."), false);
    await refresh();
  } catch (error) {
    showError(error);
  }
}

function installEvening() {
  $("close-open").addEventListener("click", () => eveningOpen().catch(showError));
  $("evening-close").addEventListener("click", () => $("evening").close());
  $("evening-all").addEventListener("click", moveAllTomorrow);
  $("evening").addEventListener("close", eveningClosed);
}

installEvening();
