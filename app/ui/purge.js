// Deleting removed tasks for good, in the main window's Numbers tab and in
// the settings window. The question's words come from the core, so every
// device says the same; only the red button confirms, and Escape is Cancel.
//
// From the page's other scripts:
//   common.js: $, addDays, element, invoke, listen, showError, tr.
"use strict";

let purgeNoteTimer = 0;

// Resolves true only when the red button was pressed.
function askPurge(title, notice) {
  return new Promise((resolve) => {
    const dialog = element("dialog", "question");
    const heading = element("h2", "", title);
    heading.id = "purge-question";
    dialog.setAttribute("aria-labelledby", heading.id);
    const cancel = element("button", "", tr("Cancel"));
    cancel.type = "button";
    const confirm = element("button", "primary danger-fill", tr("Delete for Good"));
    confirm.type = "button";
    const foot = element("footer");
    foot.append(cancel, confirm);
    dialog.append(heading, element("p", "", notice || ""), foot);
    let answer = false;
    cancel.addEventListener("click", () => dialog.close());
    confirm.addEventListener("click", () => {
      answer = true;
      dialog.close();
    });
    dialog.addEventListener("close", () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
    cancel.focus();
  });
}

// Where the keyboard goes after a deletion: when it was left on nothing (or
// on a control the deletion disabled), to the status line that says what
// happened.
function landOn(note) {
  const active = document.activeElement;
  if (!active || active === document.body || active.disabled || !active.isConnected) note.focus({ preventScroll: true });
}

function sayPurged(note, said) {
  note.textContent = said || "";
  clearTimeout(purgeNoteTimer);
  purgeNoteTimer = setTimeout(() => { note.textContent = ""; }, 20000);
}

// Asks, then deletes: `run` sends the purge and answers its record.
async function deleteForGood(title, count, run, note, after) {
  const notice = await invoke("purge_notice", { count });
  if (!(await askPurge(title, notice))) return false;
  const answer = await run();
  sayPurged(note, answer && answer.said);
  if (after) await after();
  landOn(note);
  return true;
}

// ---- The settings window's "Delete Removed Tasks for Good".

const purgeRow = { justDeleted: false, cut: "" };

async function paintPurgeRow() {
  const all = $("purge-all");
  const older = $("purge-older");
  const note = $("purge-status");
  if (!all || !older || !note) return;
  const now = await invoke("get_today");
  purgeRow.cut = addDays(now, -30);
  const [every, old] = await Promise.all([invoke("removed_count", {}), invoke("removed_count", { before: purgeRow.cut })]);
  all.disabled = every.total === 0;
  older.disabled = old.total === 0;
  if (purgeRow.justDeleted) return;
  note.textContent = every.total === 0
    ? every.notice
    : tr("{n} removed tasks can still be put back, {older} of them removed more than 30 days ago.", { n: every.total, older: old.total });
}

async function purgeRemoved(olderOnly) {
  const args = olderOnly ? { before: purgeRow.cut } : {};
  const counted = await invoke("removed_count", args);
  if (!counted || counted.total === 0) return;
  const title = olderOnly
    ? tr("Delete {n} removed tasks older than 30 days for good?", { n: counted.total })
    : tr("Delete {n} removed tasks for good?", { n: counted.total });
  if (!(await askPurge(title, counted.notice))) return;
  const answer = await invoke("purge_removed", args);
  purgeRow.justDeleted = true;
  const note = $("purge-status");
  note.textContent = (answer && answer.said) || "";
  await paintPurgeRow();
  landOn(note);
}

// Wired only on a page that has the row.
function installPurgeRow() {
  if (!$("purge-all") || !$("purge-older")) return;
  $("purge-all").addEventListener("click", () => purgeRemoved(false).catch(showError));
  $("purge-older").addEventListener("click", () => purgeRemoved(true).catch(showError));
  listen("changed", () => paintPurgeRow().catch(showError));
  window.addEventListener("focus", () => {
    purgeRow.justDeleted = false;
    paintPurgeRow().catch(showError);
  });
  paintPurgeRow().catch(showError);
}

installPurgeRow();
