// The morning review: on the first look of a day, the open tasks of the day
// before (or of the latest earlier day the core picks) are offered once, to
// move to today one by one or all at once, or to leave. Every way out
// answers the review for today.
//
// From the page's other scripts:
//   common.js: $, addDays, element, fmt, invoke, showError, tr, trk, whenLoaded.
//   main.js: flush.
//   page.js: refresh, today.
//   evening.js: dialogOpen, guideInTheWay, indentRow, movedToast, taskWords.
"use strict";

const review = { date: "", today: "", busy: false };

// Another device may have answered the review already: a round of sync
// first, but never waiting longer than this.
const REVIEW_SYNC_WAIT = 10000;

function syncBriefly() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, REVIEW_SYNC_WAIT);
    invoke("sync_now").catch(() => {}).finally(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

async function reviewCheck() {
  if (review.busy || guideInTheWay() || dialogOpen()) return;
  review.busy = true;
  try {
    let answer = await invoke("review");
    if (!answer || !answer.show) return;
    await syncBriefly();
    answer = await invoke("review");
    review.today = await invoke("get_today");
    if (!answer || !answer.show || guideInTheWay() || dialogOpen()) return;
    $("review-list").hidden = true;
    $("review-pick").hidden = false;
    $("review-leave").textContent = tr("Leave");
    drawReview(answer);
    $("review").showModal();
    $("review-all").focus();
  } catch (error) {
    showError(error);
  } finally {
    review.busy = false;
  }
}

function reviewRow(task) {
  const row = indentRow(element("li", "close-row"), task.depth);
  row.dataset.text = task.text;
  const move = element("button", "", tr("Move to Today"));
  move.type = "button";
  move.setAttribute("aria-label", tr("Move to Today: {task}", { task: task.text }));
  move.addEventListener("click", () => moveOne(task));
  const tools = element("span", "close-tools");
  tools.append(move);
  row.append(...taskWords(task), tools);
  return row;
}

function drawReview(answer) {
  review.date = answer.date;
  const tasks = answer.tasks || [];
  const now = review.today || today;
  $("review-text").textContent = answer.date === addDays(now, -1)
    ? tr("{n} tasks are still open from yesterday.", { n: tasks.length })
    : tr("{n} tasks are still open from {day}.", {
      n: tasks.length, day: fmt(answer.date, { weekday: "long", day: "numeric", month: "long" }),
    });
  $("review-list").replaceChildren(...tasks.map(reviewRow));
}

// The today the review was shown for: answered after midnight, it still
// moves to that day and answers that day's review.
function reviewDay() {
  return review.today ? { today: review.today } : {};
}

async function reviewAnswer(act) {
  if (review.busy) return;
  review.busy = true;
  const note = $("review-note");
  note.textContent = "";
  try {
    await flush();
    await act();
  } catch (error) {
    note.textContent = error && error.message ? error.message : String(error);
  } finally {
    review.busy = false;
  }
}

function moveOne(task) {
  return reviewAnswer(async () => {
    const from = review.date;
    const buttons = [...$("review-list").querySelectorAll("button")];
    const at = Math.max(0, buttons.indexOf(document.activeElement));
    await invoke("carry", { from, index: task.index, text: task.text, to: review.today || today });
    const answer = await invoke("review", reviewDay());
    if (!$("review").open) return;
    if (!answer || !answer.show || answer.date !== from) {
      $("review").close();
      return;
    }
    drawReview(answer);
    // The keyboard stays at the same place in the list: the next task.
    const left = [...$("review-list").querySelectorAll("button")];
    const next = left[Math.min(at, left.length - 1)];
    if (next) next.focus();
  });
}

// The dialog keeps its top where it stands while its list grows shorter,
// so the buttons under the pointer do not jump to a new centre.
function pinTop(dialog) {
  dialog.style.marginTop = "";
  dialog.style.marginBottom = "";
  const top = dialog.getBoundingClientRect().top;
  dialog.style.marginTop = `${Math.max(0, Math.round(top))}px`;
  dialog.style.marginBottom = "auto";
}

function pickTasks() {
  $("review-list").hidden = false;
  $("review-pick").hidden = true;
  $("review-leave").textContent = tr("Done##button");
  pinTop($("review"));
  const first = $("review-list").querySelector("button");
  if (first) first.focus();
}

function moveAllToday() {
  return reviewAnswer(async () => {
    const moved = await invoke("review_move", reviewDay());
    $("review").close();
    movedToast(moved, trk("Moved {n} tasks to today."));
  });
}

async function reviewClosed() {
  $("review-note").textContent = "";
  $("review").style.marginTop = "";
  $("review").style.marginBottom = "";
  try {
    await invoke("review_done", reviewDay());
    await refresh();
  } catch (error) {
    showError(error);
  }
}

function installReview() {
  $("review-leave").addEventListener("click", () => $("review").close());
  $("review-pick").addEventListener("click", pickTasks);
  $("review-all").addEventListener("click", moveAllToday);
  $("review").addEventListener("close", reviewClosed);
  // Its helpers come from the scripts after this one.
  whenLoaded(() => window.addEventListener("focus", () => reviewCheck()));
}

installReview();
