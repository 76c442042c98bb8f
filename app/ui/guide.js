// The first-run guide: three short steps in a card above the add field. It
// is a region of the page, not a dialog, so the add field and the list stay
// in reach: the second step is done in the real list, and the card follows
// what happens there. The core says when it starts; Skip, Done or Escape
// end it for good.
//
// The main window's globals (today, date, current, openDay, view, editing)
// are read only when something happens, long after every script loaded.
//
// From the page's other scripts:
//   common.js: $, element, invoke, openPop, showError, tr, trk.
//   pick.js: openPicker.
//   grove.js: svgEl.
//   scene.js: drawPanda.
//   game.js: onItems.
//   page.js: current, date, editing, followOwnChange, later, openDay, today, view.
//   evening.js: dialogOpen.
"use strict";

const guide = { on: false, closing: false, step: 0, key: "" };
const GUIDE_STEPS = 3;
const PRIVACY_URL = "https://corvane.org/privacy";

// Today's list as the second step sees it.
function guideState() {
  const tasks = current && date === today ? current.tasks || [] : [];
  if (tasks.some((t) => t.done)) return "done";
  return tasks.length ? "open" : "none";
}

// Once shown, only Skip, Done and Escape end it: the first task written
// must not hide it. The day view's header calls this on every drawing, so
// a showing guide follows today's list instead.
async function guideCheck() {
  if (guide.on || guide.closing) {
    guideLook();
    return guide.on;
  }
  let answer;
  try {
    answer = await invoke("onboarding");
  } catch (error) {
    showError(error);
    return false;
  }
  if (!answer || !answer.show || guide.on || guide.closing) return guide.on;
  guide.on = true;
  showStep(0, true);
  return true;
}

function guideLook() {
  if (guide.on && guide.step === 1 && guideState() !== guide.key) showStep(1, false);
}

function para(text) {
  return element("p", "", text);
}

const STEP_ONE = {
  none: [trk("Type one in the field below and press Return, or start with a few to try."), trk("One is enough to start.")],
  open: [trk("Now check one off. It drops to the bottom of the list, and a stalk of bamboo grows in the grove."), trk("I'm watching.")],
  done: [trk("There is your first stalk. Finished work sinks out of the way, and the grove keeps growing."), trk("Delicious. Thank you!")],
};

function stepZero(body, live) {
  $("guide-title").textContent = tr("Your day, in plain markdown");
  body.append(para(tr("Each day is one page of simple text, a checklist you could read anywhere. Finish a task and it sinks to the bottom, and a stalk of bamboo grows.")));
  live.textContent = tr("I'm your panda. I get hungry when a day has nothing planned.");
}

function stepOne(body, live, state) {
  $("guide-title").textContent = tr("Your first task");
  body.append(para(tr(STEP_ONE[state][0])));
  live.textContent = tr(STEP_ONE[state][1]);
  if (state !== "none") return;
  const sample = element("button", "", tr("Try a Sample Day"));
  sample.type = "button";
  sample.id = "guide-sample";
  sample.addEventListener("click", () => sampleDay(sample));
  const line = element("p", "guide-sample");
  line.append(sample, element("span", "note", ` ${tr("Adds four tasks to today, only when nothing is planned yet.")}`));
  body.append(line);
}

// Notifications status: 0 no notification server answered, 1 allowed,
// 2 refused.
const NOTIFY_WORDS = [
  trk("No notification service answered yet, so reminders may not appear."),
  trk("Reminders can appear."),
  trk("Notifications are off for Corvane, so reminders can't appear."),
];

function reminderGroup() {
  const group = element("section", "guide-group");
  const status = element("p", "note");
  status.setAttribute("role", "status");
  const button = element("button", "", tr("Reminder Settings…"));
  button.type = "button";
  let denied = false;
  button.addEventListener("click", () => {
    if (denied) {
      invoke("open_notification_settings").catch(showError);
      return;
    }
    try {
      localStorage.setItem("settingsPane", "notifications");
    } catch {
      // Only a hint for the settings window.
    }
    invoke("open_settings", { pane: "notifications" }).catch(showError);
  });
  invoke("settings").then((s) => {
    const n = s ? Number(s.notifications) : NaN;
    if (!(n in NOTIFY_WORDS)) return;
    status.textContent = tr(NOTIFY_WORDS[n]);
    denied = n === 2;
    if (denied) button.textContent = tr("Open Notification Settings");
  }, () => {});
  group.append(element("h3", "", tr("Reminders")),
    para(tr("Corvane can remind you of a task, and nudge you when nothing is planned. Both are optional.")), status, button);
  return group;
}

function dataGroup() {
  const group = element("section", "guide-group");
  const link = element("a", "", tr("Privacy Policy"));
  link.href = PRIVACY_URL;
  group.append(element("h3", "", tr("Your data")),
    para(tr("Your tasks live on this computer. With sync on, a copy also goes to the place you choose, a folder or your own Google Drive. It is encrypted on this computer before it leaves, and no Corvane server ever holds your tasks.")),
    link);
  return group;
}

function stepTwo(body) {
  $("guide-title").textContent = tr("When you are ready");
  body.append(reminderGroup(), dataGroup());
}

function showStep(n, focus) {
  guide.step = n;
  const state = guideState();
  if (n === 1) guide.key = state;
  $("guide").hidden = false;
  $("guide-count").textContent = tr("Step {n} of {all}", { n: n + 1, all: GUIDE_STEPS });
  $("guide-back").hidden = n === 0;
  $("guide-next").textContent = n === GUIDE_STEPS - 1 ? tr("Done##button") : tr("Next");
  [...$("guide-cane").children].forEach((mark, i) => mark.classList.toggle("done", i <= n));
  const body = $("guide-text");
  const live = $("guide-live");
  // A step drawn again as today's list changes takes away the control the
  // keyboard was on: the keyboard goes to the step's heading instead.
  const lost = body.contains(document.activeElement);
  body.replaceChildren();
  body.classList.toggle("two", n === GUIDE_STEPS - 1);
  live.textContent = "";
  if (n === 0) stepZero(body, live);
  else if (n === 1) stepOne(body, live, state);
  else stepTwo(body);
  const svg = $("guide-panda");
  svg.replaceChildren();
  drawPanda(svgEl("g", { class: "panda" }, svg), n === 1 && state === "done" ? "cheer" : "idle", later("onItems") || []);
  if (focus || lost) $("guide-title").focus();
}

// The button goes away once used: the keyboard it held goes on to what the
// step asks for next, the first sample task or the add field.
async function sampleDay(button) {
  const held = document.activeElement === button;
  button.disabled = true;
  let added;
  try {
    added = await invoke("sample_day", { date: today });
  } catch (error) {
    button.disabled = false;
    if (held) button.focus();
    showError(error);
    return;
  }
  if (added) {
    await openDay(today);
    later("followOwnChange");
    const first = $("preview").querySelector("input.task");
    if (first) first.focus();
    return;
  }
  $("guide-live").textContent = tr("Some days already hold tasks, so nothing was added.");
  button.hidden = true;
  if (held && view === "day" && !editing) $("add-input").focus();
}

async function endGuide() {
  if (!guide.on) return;
  guide.on = false;
  guide.closing = true;
  $("guide").hidden = true;
  try {
    await invoke("set_onboarded", { done: true });
  } catch (error) {
    showError(error);
  } finally {
    guide.closing = false;
  }
  if (view === "day" && !editing) $("add-input").focus();
}

function guideNext() {
  if (guide.step >= GUIDE_STEPS - 1) endGuide();
  else showStep(guide.step + 1, true);
}

// Escape ends the guide unless something else takes it first: a dialog or
// a popover, an input method, or a field that holds what the user typed.
function guideEscape(event) {
  if (!guide.on || event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
  if (dialogOpen() || (typeof openPop !== "undefined" && openPop) || (typeof openPicker !== "undefined" && openPicker)) return;
  const from = event.target;
  if (from instanceof HTMLInputElement || from instanceof HTMLTextAreaElement || from instanceof HTMLSelectElement) {
    if (from.value) return;
  }
  endGuide();
}

function installGuide() {
  $("guide-next").addEventListener("click", guideNext);
  $("guide-back").addEventListener("click", () => showStep(Math.max(0, guide.step - 1), true));
  $("guide-skip").addEventListener("click", endGuide);
  $("guide-title").addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      guideNext();
    }
  });
  document.addEventListener("keydown", guideEscape);
}

installGuide();
