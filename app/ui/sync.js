// The Sync pane of the settings window: the state of sync on this computer,
// the devices that take part, and every flow that turns sync on, joins,
// shows or renews the recovery words, moves the sync, forgets a device,
// turns sync off or deletes the synced copy. The sync commands do the
// work; the page shows their answers, asks before anything destructive,
// and holds the recovery words only while their step is on screen.
//
// From the page's other scripts:
//   common.js: $, element, invoke, isoDate, keepFocus, listen, lost, sinceSeen, tr, when.
"use strict";

// Google is not offered for turning sync on in this build; a computer that
// already syncs through Google keeps its Google controls.
const googleOffered = false;

let sync = null;          // the last view painted
let forgetting = null;    // the id of the device whose Forget is asking
let turn = 0;             // the step on screen; older answers change nothing
let words = null;         // the recovery words of the step on screen
let working = false;      // a step's main action runs
let waitingForBrowser = false;
// While the password prompt of "Show Recovery Words…" is up: closing the
// dialog withdraws it, so that it does not stay on screen unanswered.
let waitingForOwner = false;
let stepMain = null;      // { label, busy, run, done }
let stepAside = null;     // { label, run }
const askTwice = new Map(); // button -> its question while it asks

function said(error) {
  return error && typeof error === "object" && "message" in error ? String(error.message) : String(error);
}

function syncNote(text) {
  $("sync-note").textContent = text || "";
}

// ---- Painting.

function syncWhere(view) {
  if (view.carrier === "google") return tr("On, through Google ({account}).", { account: view.place || "" });
  return tr("On, through the folder {place}.", { place: view.place || "" });
}

function syncWhen(view) {
  const parts = [];
  const today = isoDate(new Date());
  parts.push(view.last ? tr("Last synced {when}.", { when: when(view.last, today) }) : tr("Not synced yet."));
  const waiting = [];
  if (view.waiting_out) waiting.push(tr("{n} changes to send", { n: view.waiting_out }));
  if (view.waiting_in) waiting.push(tr("{n} files still on the way here", { n: view.waiting_in }));
  parts.push(waiting.length ? tr("Waiting: {what}.", { what: waiting.join(", ") }) : tr("Nothing is waiting."));
  return parts.join(" ");
}

function deviceNote(device) {
  if (device.this) return tr("This computer");
  if (lost(device)) return tr("Not seen for {n} days. Forget it if it will not come back.", { n: sinceSeen(device.seen) });
  if (device.seen > 0) return tr("Seen {when}", { when: when(device.seen, isoDate(new Date())) });
  return tr("Not seen yet");
}

function deviceRow(device) {
  const row = element("li", "device");
  row.append(element("b", "", String(device.name)), " ", element("span", "note", deviceNote(device)));
  if (device.this) return row;
  const asking = forgetting === device.id;
  const button = element("button", asking ? "danger" : "", asking ? tr("Really Forget?") : tr("Forget"));
  button.type = "button";
  button.dataset.key = `forget|${device.id}`;
  button.setAttribute("aria-label", tr(asking ? "Really Forget? {device}" : "Forget {device}", { device: String(device.name) }));
  button.addEventListener("click", () => forgetDevice(device, button));
  row.append(" ", button);
  return row;
}

function paintDevices() {
  const list = $("sync-devices");
  const devices = sync && Array.isArray(sync.devices) ? sync.devices : [];
  keepFocus(list, () => list.replaceChildren(...devices.map(deviceRow)));
}

function paintSync(view) {
  if (!view || typeof view !== "object") return;
  sync = view;
  const google = view.carrier === "google";
  $("sync-is-off").hidden = !!view.on;
  $("sync-is-on").hidden = !view.on;
  $("sync-old-words").hidden = !view.key;
  $("google-out").hidden = !view.google_ready;
  $("sync-google").hidden = !googleOffered;
  if (!view.on) return;
  $("sync-where").textContent = syncWhere(view);
  $("sync-error").textContent = view.error ? String(view.error)
    : (view.key ? "" : tr("The key is missing from this computer's keyring. Enter your recovery words."));
  $("sync-when").textContent = syncWhen(view);
  const code = typeof view.code === "string" && view.code ? view.code : "";
  $("sync-code").hidden = !code;
  $("sync-code").textContent = code ? tr("This computer's code: {code}", { code }) : "";
  $("sync-sign-in").hidden = !(google && (view.sign_in || !view.google_ready));
  $("sync-again").hidden = !(!view.key || (view.error && !view.sign_in));
  $("sync-words").hidden = !view.key;
  const move = $("sync-move");
  move.textContent = google ? tr("Switch to a Folder…") : tr("Move to Another Folder…");
  move.hidden = false;
  paintDevices();
}

async function loadSync() {
  try {
    paintSync(await invoke("sync_status"));
  } catch (error) {
    syncNote(said(error));
  }
}

// ---- The pane's own buttons.

async function forgetDevice(device, button) {
  if (forgetting !== device.id) {
    forgetting = device.id;
    syncNote(tr("Corvane stops waiting for {device}. If it comes back, it has to join again.", { device: String(device.name) }));
    paintDevices();
    return;
  }
  forgetting = null;
  button.disabled = true;
  try {
    paintSync(await invoke("sync_forget", { device: device.id }));
    syncNote(tr("{device} is forgotten.", { device: String(device.name) }));
  } catch (error) {
    syncNote(said(error));
    paintDevices();
  }
}

// A button that asks once more before it acts, in place.
function asksTwice(button, question, explanation, action) {
  const label = button.textContent;
  button.addEventListener("click", async () => {
    if (!askTwice.has(button)) {
      askTwice.set(button, label);
      button.textContent = tr(question);
      syncNote(tr(explanation));
      return;
    }
    askTwice.delete(button);
    button.textContent = label;
    button.disabled = true;
    try {
      await action();
    } catch (error) {
      syncNote(said(error));
    } finally {
      button.disabled = false;
    }
  });
}

function takeBackQuestions() {
  for (const [button, label] of askTwice) button.textContent = label;
  askTwice.clear();
}

function leftSync() {
  const asked = forgetting !== null || askTwice.size > 0;
  forgetting = null;
  takeBackQuestions();
  if (asked || $("sync-note").textContent) syncNote("");
  if (sync && sync.on) paintDevices();
}

async function turnOff() {
  paintSync(await invoke("sync_off"));
  syncNote(tr("Sync is off. Everything stays on this computer. The synced copy stays as it is."));
  $("sync-folder").focus();
}

async function syncNow() {
  const button = $("sync-now");
  button.disabled = true;
  button.textContent = tr("Syncing…");
  syncNote("");
  try {
    await invoke("save_draft");
    const view = await invoke("sync_now");
    paintSync(view);
    syncNote(view && view.error ? tr("Sync did not work.") : tr("Synced."));
  } catch (error) {
    syncNote(said(error));
  } finally {
    button.disabled = false;
    button.textContent = tr("Sync Now");
    if (document.activeElement === document.body || !document.activeElement) button.focus();
  }
}

async function signOutGoogle() {
  try {
    paintSync(await invoke("google_sign_out"));
    syncNote(tr("Signed out of Google on this computer."));
    $("sync-folder").focus();
  } catch (error) {
    syncNote(said(error));
  }
}

// ---- The step dialog.

const STEP_BODIES = { words: "sync-list", check: "sync-check", join: "sync-join", place: "sync-place", code: "sync-code-form" };

function forgetWords() {
  words = null;
  $("sync-list").replaceChildren();
}

function emptyFields() {
  for (const field of $("sync").querySelectorAll("input, textarea")) field.value = "";
}

// Shows one step; `main` is { label, busy, run, done } or null, `aside`
// { label, run } or null. Answers the step's number.
function step(name, title, text, main, aside) {
  turn += 1;
  if (name !== "words") forgetWords();
  for (const [body, id] of Object.entries(STEP_BODIES)) $(id).hidden = body !== name;
  emptyFields();
  $("sync-title").textContent = title;
  $("sync-about").textContent = text;
  $("sync-said").textContent = "";
  stepMain = main;
  stepAside = aside;
  working = false;
  const next = $("sync-next");
  const cancel = $("sync-cancel");
  const side = $("sync-aside");
  cancel.hidden = !!(main && main.done);
  next.hidden = !main;
  next.textContent = main ? main.label : "";
  side.hidden = !aside;
  side.textContent = aside ? aside.label : "";
  for (const b of [next, cancel, side, $("sync-choose")]) b.disabled = false;
  const dialog = $("sync");
  if (!dialog.open) dialog.showModal();
  const body = name && STEP_BODIES[name] ? $(STEP_BODIES[name]) : null;
  const field = body ? body.querySelector("input, textarea") : null;
  // A step taller than the window (large text in the settings window)
  // scrolls: it opens at its top, its title in view, wherever the keyboard
  // goes; WebKit would scroll the focused part to the middle.
  const focus = { preventScroll: true };
  if (field) field.focus(focus);
  else if (name === "words") $("sync-list").focus(focus);
  else if (main) next.focus(focus);
  else $("sync-title").focus(focus);
  dialog.scrollTop = 0;
  return turn;
}

function onScreen(at) {
  return at === turn && $("sync").open;
}

function alertStep(text) {
  $("sync-said").textContent = text;
}

async function pressMain() {
  if (working || !stepMain) return;
  const at = turn;
  const main = stepMain;
  if (main.done) {
    closeStep();
    if (main.after) main.after();
    return;
  }
  if (main.direct) {
    main.run();
    return;
  }
  const next = $("sync-next");
  const buttons = [next, $("sync-cancel"), $("sync-aside"), $("sync-choose")];
  working = true;
  for (const b of buttons) b.disabled = true;
  if (main.busy) next.textContent = main.busy;
  alertStep("");
  let failure = null;
  try {
    await main.run(at);
  } catch (error) {
    failure = said(error);
  }
  if (at !== turn) return;
  working = false;
  for (const b of buttons) b.disabled = false;
  next.textContent = stepMain ? stepMain.label : main.label;
  if (failure !== null && $("sync").open) {
    alertStep(failure);
    const field = [...$("sync").querySelectorAll("form:not([hidden]) input, form:not([hidden]) textarea")][0];
    if (field) field.focus();
  }
}

// The dialog's "close" comes a task later: the words and what was typed
// leave the page as the dialog goes, not after.
function closeStep() {
  closed();
  $("sync").close();
}

function closed() {
  turn += 1;
  working = false;
  forgetWords();
  emptyFields();
  stepMain = null;
  stepAside = null;
  if (waitingForBrowser) {
    waitingForBrowser = false;
    invoke("google_sign_out").catch(() => {});
  }
  if (waitingForOwner) {
    waitingForOwner = false;
    invoke("sync_cancel_words").catch(() => {});
  }
}

function finished(view, text) {
  closeStep();
  paintSync(view);
  syncNote(text);
  if (sync && sync.on) $("sync-now").focus();
}

// A step with no main button while `action` runs; its answer goes on to
// `then`. A failure shows the message and "Try Again", which runs `again`.
async function look(title, text, action, then, again) {
  const at = step("", title, text, null, null);
  let answer;
  try {
    answer = await action();
  } catch (error) {
    if (!onScreen(at)) return;
    step("", title, text, { label: tr("Try Again"), run: () => again() }, null);
    alertStep(said(error));
    return;
  }
  if (onScreen(at)) await then(answer);
}

// A step that fails ends on "Close".
function failedStep(title, text, error) {
  step("", title, text, { label: tr("Close"), done: true }, null);
  alertStep(said(error));
}

// The last keystrokes of the main window go into the database before sync
// reads it; when they cannot, nothing else is done.
async function saveDraft() {
  try {
    await invoke("save_draft");
  } catch (error) {
    throw new Error(tr("Your last edit could not be saved, so nothing was changed. {e}", { e: said(error) }));
  }
}

function trimmed(id) {
  return $(id).value.trim().replace(/\s+/g, " ");
}

// ---- Turning sync on through a folder.

function chooseFolder() {
  step("place", tr("Sync through a folder"),
    tr("Type the full path of a folder all your computers reach, such as a synced or shared folder. Corvane keeps its encrypted files there."),
    { label: tr("Continue"), busy: tr("Looking…"), run: async () => {
      const place = $("sync-place-field").value.trim();
      await probeFolder(place);
    } }, null);
}

// The system's folder chooser beside the typed path: the chosen folder goes
// into the field and on, as a typed one does when confirmed; cancelling
// leaves the field as it was.
async function pickFolder() {
  if (working || !stepMain) return;
  const at = turn;
  const button = $("sync-choose");
  button.disabled = true;
  let picked = null;
  try {
    picked = await invoke("sync_choose_folder");
  } catch (error) {
    if (onScreen(at)) alertStep(said(error));
    return;
  } finally {
    if (at === turn) button.disabled = false;
  }
  if (!onScreen(at)) return;
  if (typeof picked !== "string" || !picked) {
    $("sync-place-field").focus();
    return;
  }
  $("sync-place-field").value = picked;
  pressMain();
}

async function probeFolder(place) {
  const title = tr("Sync through a folder");
  await look(title, tr("Looking for your other computers…"),
    () => invoke("sync_probe", { carrier: "folder", place }),
    (there) => (there === "unreadable" ? startOver("folder", place)
      : there === "kept" ? joinByCode("folder", place)
      : there ? joinWithWords("folder", place) : createSync("folder", place)),
    () => probeFolder(place));
}

// The sync data there cannot be read by anyone, so there is nothing to
// join: a new sync may take its place, after the user says so twice.
function startOver(carrier, place) {
  const title = carrier === "google" ? tr("Sync through Google") : tr("Sync through a folder");
  let sure = false;
  step("", title,
    tr("The Corvane sync in this place can't be read: its manifest is damaged, and no computer's files are there. Corvane can start a new sync here in its place. Nothing on this computer is changed."),
    { label: tr("Start a New Sync"), run: async () => {
      if (!sure) {
        sure = true;
        stepMain.label = tr("Really Start Over?");
        return;
      }
      await createSync(carrier, place, true);
    } }, null);
}

async function createSync(carrier, place, replace = false) {
  const title = carrier === "google" ? tr("Sync through Google") : tr("Sync through a folder");
  const text = tr("Turning on sync. A backup is made first, then everything goes there, encrypted.");
  const at = step("", title, text, null, null);
  try {
    await saveDraft();
    let fresh = await invoke("sync_new_words");
    if (!onScreen(at)) return;
    const view = await invoke("sync_create", replace ? { carrier, place, words: fresh, replace } : { carrier, place, words: fresh });
    const list = String(fresh).split(/\s+/).filter(Boolean);
    fresh = null;
    if (!onScreen(at)) return;
    paintSync(view);
    syncNote(carrier === "google"
      ? tr("Sync is on. To join from another computer, choose Google there and type the recovery words.")
      : tr("Sync is on. To join from another computer, choose the same folder there and type the recovery words."));
    learnWords(list, carrier);
  } catch (error) {
    if (onScreen(at)) failedStep(title, text, error);
  }
}

// The words of a sync just made: another computer joins with them alone,
// as the key stays out of the place. They are shown here, once, without a
// password, as the reset shows new ones; later only after the password.
function learnWords(list, carrier) {
  showWordList(list, tr("Write down your recovery words"),
    carrier === "google"
      ? tr("Sync is on. To join from another computer, choose Google there and type these words. Keep them on paper or in a password manager: whoever has them and the synced files can read your data.")
      : tr("Sync is on. To join from another computer, choose the same folder there and type these words. Keep them on paper or in a password manager: whoever has them and the synced files can read your data."),
    { label: tr("I Wrote Them Down"), done: true, after: () => { if (sync && sync.on) $("sync-now").focus(); } });
}

// Another computer already syncs there and keeps its key in the place: its
// code lets this one join without words. No code, or one that is refused,
// leads to the words.
function joinByCode(carrier, place) {
  step("code", tr("Join the sync in this place"),
    tr("Another computer already syncs here. Type the code shown in its Sync settings, or join with the recovery words instead."),
    { label: tr("Join"), busy: tr("Joining…"), run: async (at) => {
      const code = trimmed("sync-code-field");
      if (!code) {
        joinWithWords(carrier, place);
        return;
      }
      await saveDraft();
      let view;
      try {
        view = await invoke("sync_join_shared", { carrier, place, code });
      } catch (error) {
        if (!onScreen(at)) return;
        joinWithWords(carrier, place);
        alertStep(said(error));
        return;
      }
      if (onScreen(at)) finished(view, tr("Sync is on. Both sides are merged."));
    } },
    { label: tr("Use the Recovery Words"), run: () => joinWithWords(carrier, place) });
}

function joinWithWords(carrier, place, own = false) {
  const title = own ? tr("Enter your recovery words") : tr("Join the sync in this place");
  const text = own
    ? tr("The words of the sync this computer takes part in. If it was reset on another computer, the new ones.")
    : tr("Another computer already syncs here. Type or paste its recovery words. Corvane makes a backup, then merges what is here with what is there. Nothing is replaced.");
  step("join", title, text, {
    label: own ? tr("Use These Words") : tr("Join and Merge"),
    busy: own ? tr("Checking…") : tr("Joining…"),
    run: async (at) => {
      const typed = trimmed("sync-typed");
      if (!typed) throw new Error(tr("Enter the recovery words first."));
      await saveDraft();
      let view;
      try {
        view = await invoke("sync_join", { carrier, place, words: typed });
      } catch (error) {
        if (own || said(error) !== tr(REPAIRABLE)) throw error;
        if (onScreen(at)) repairAndJoin(carrier, place, typed);
        return;
      }
      if (onScreen(at)) finished(view, own ? tr("The words are right.") : tr("Sync is on. Both sides are merged."));
    },
  }, null);
}

// The join's answer when the place's manifest is damaged but the typed
// words open the computers' files beside it.
const REPAIRABLE = "The manifest in this place is damaged, but this recovery key opens the devices' files there. Corvane can write a new manifest and join: nothing here or there is lost.";

// A new manifest of the words' key takes the damaged one's place, after
// the user says so twice; then the join goes on as any other.
function repairAndJoin(carrier, place, typed) {
  let sure = false;
  step("", tr("Join the sync in this place"), tr(REPAIRABLE), {
    label: tr("Write a New Manifest and Join"),
    busy: tr("Joining…"),
    run: async (at) => {
      if (!sure) {
        sure = true;
        stepMain.label = tr("Really Write It?");
        return;
      }
      await saveDraft();
      const view = await invoke("sync_join", { carrier, place, words: typed, replace: true });
      if (onScreen(at)) finished(view, tr("Sync is on. Both sides are merged."));
    },
  }, null);
}

// ---- The recovery words.

function showWordList(list, title, text, main) {
  words = list;
  const at = step("words", title, text, main, { label: tr("Copy"), run: () => copyWords(at) });
  $("sync-list").replaceChildren(...list.map((w) => element("li", "", w)));
  return at;
}

async function copyWords(at) {
  if (!words) return;
  try {
    await invoke("sync_copy_words", { words: words.join(" ") });
    if (onScreen(at)) $("sync-aside").textContent = tr("Copied for 2 minutes");
  } catch (error) {
    if (onScreen(at)) alertStep(said(error));
  }
}

async function showWords() {
  const title = tr("Recovery words");
  const text = tr("Enter your password to see the words…");
  const at = step("", title, text, null, null);
  let fetched;
  waitingForOwner = true;
  try {
    fetched = await invoke("sync_show_words");
  } catch (error) {
    if (onScreen(at)) {
      waitingForOwner = false;
      failedStep(title, text, error);
    }
    return;
  } finally {
    if (onScreen(at)) waitingForOwner = false;
  }
  // A dialog closed meanwhile never gets the words.
  if (!onScreen(at)) return;
  showWordList(String(fetched).split(/\s+/).filter(Boolean), title,
    tr("With these words another computer joins this sync: choose the same place there and type them. Keep them somewhere safe: whoever has them and the synced files can read your data."),
    { label: tr("Done##button"), done: true });
  fetched = null;
}

// Two different positions of n, in ascending order.
function twoPositions(n) {
  const a = Math.floor(Math.random() * n);
  const b = (a + 1 + Math.floor(Math.random() * (n - 1))) % n;
  return [Math.min(a, b), Math.max(a, b)];
}

function resetSync() {
  step("", tr("Reset sync"),
    tr("For a lost or stolen computer. Corvane makes a new key with new words and writes the synced copy again with it. The old words stop working, and every other computer has to join again. Your tasks stay."),
    { label: tr("Make New Words"), run: () => makeNewWords() }, null);
}

async function makeNewWords() {
  const title = tr("Reset sync");
  const text = tr("Making the key…");
  const at = step("", title, text, null, null);
  let fresh;
  try {
    fresh = await invoke("sync_reset_words");
  } catch (error) {
    if (onScreen(at)) failedStep(title, text, error);
    return;
  }
  if (!onScreen(at)) return;
  teachWords(String(fresh).split(/\s+/).filter(Boolean));
  fresh = null;
}

function teachWords(list) {
  showWordList(list, tr("Write down your recovery words"),
    tr("Your other computers need these words to join again. Keep them on paper or in a password manager. Corvane cannot recover them for you."),
    { label: tr("I Wrote Them Down"), run: async () => checkWords(list) });
}

function checkWords(list) {
  const [a, b] = twoPositions(list.length);
  let sure = false;
  step("check", tr("Type two of the words"),
    tr("Nothing has been reset yet. Other computers keep what they have, but have to join again with the new words."),
    { label: tr("Reset Sync"), busy: tr("Resetting…"), run: async (at) => {
      const typed = [$("sync-check-a").value, $("sync-check-b").value].map((v) => v.trim().toLowerCase());
      if (typed[0] !== list[a].toLowerCase() || typed[1] !== list[b].toLowerCase()) {
        throw new Error(tr("That is not what was shown. Look at your notes, or go back and read the words again."));
      }
      if (!sure) {
        sure = true;
        stepMain.label = tr("Really Reset?");
        return;
      }
      await saveDraft();
      const view = await invoke("sync_reset", { words: list.join(" ") });
      if (onScreen(at)) finished(view, tr("Sync was reset. Join again from your other computers with the new words."));
    } },
    { label: tr("Show the Words Again"), run: () => teachWords(list) });
  words = list;
  $("sync-check-a-label").textContent = tr("Word {at}", { at: a + 1 });
  $("sync-check-b-label").textContent = tr("Word {at}", { at: b + 1 });
}

// ---- Moving and deleting the synced copy.

function moveSync() {
  const fromGoogle = sync && sync.carrier === "google";
  const title = fromGoogle ? tr("Switch to a folder") : tr("Move to another folder");
  step("place", title,
    fromGoogle
      ? tr("Corvane copies everything to the folder you type here, checks it, and only then switches. The copy in Google Drive stays as it is. Your other computers have to be switched too. The recovery words stay the same.")
      : tr("Corvane copies everything to the folder you type here, checks it, and only then switches. The copy in the old folder stays as it is. Your other computers have to be moved too. The recovery words stay the same."),
    { label: tr("Copy and Switch"), busy: tr("Copying…"), run: async (at) => {
      const place = $("sync-place-field").value.trim();
      await saveDraft();
      const view = await invoke("sync_switch", { carrier: "folder", place });
      if (onScreen(at)) finished(view, tr("Sync goes through the folder {place} now.", { place }));
    } }, null);
}

function deleteCopy() {
  const google = sync && sync.carrier === "google";
  const text = [
    google ? tr("Corvane deletes its own files in Google Drive, and nothing else there, then turns sync off on this computer.")
      : tr("Corvane deletes its own files in the sync folder, and nothing else there, then turns sync off on this computer."),
    google ? tr("It also removes Corvane from your Google Account's connected apps, which signs your other computers out of Google.") : "",
    tr("Everything stays on this computer. Your other computers stop syncing: they keep everything they have, and say that the synced copy is gone."),
  ].filter(Boolean).join(" ");
  let sure = false;
  step("", tr("Delete the synced copy"), text, { label: tr("Delete Synced Copy"), busy: tr("Deleting…"), run: async (at) => {
    if (!sure) {
      sure = true;
      stepMain.label = tr("Really Delete?");
      return;
    }
    await saveDraft();
    const view = await invoke("sync_delete_cloud");
    if (onScreen(at)) finished(view, tr("The synced copy is deleted and sync is off. Everything stays on this computer."));
  } }, null);
}

// ---- Google sign-in.

function signInFirst(then) {
  if (sync && sync.google_ready && !sync.sign_in) {
    then();
    return;
  }
  const title = tr("Sign in to Google");
  const text = tr("Google asks in your browser. Corvane can only see its own hidden folder in your Drive, and everything in it is encrypted.");
  // Pressed directly, not as a step action, so Escape keeps working while
  // the browser has the word.
  step("", title, text, { label: tr("Open Browser"), direct: true, run: async () => {
    const waiting = step("", title, tr("Finish in your browser, then come back here. Cancel stops waiting."), null, null);
    waitingForBrowser = true;
    try {
      await invoke("google_sign_in");
    } catch (error) {
      if (waiting !== turn) return;
      waitingForBrowser = false;
      signInFirst(then);
      alertStep(said(error));
      return;
    }
    if (waiting !== turn) return;
    waitingForBrowser = false;
    await loadSync();
    if (waiting === turn) then();
  } }, null);
}

function signInAgain() {
  signInFirst(() => finished(sync, tr("Signed in to Google.")));
}

// ---- Setting up.

function syncKeys(event) {
  const dialog = $("sync");
  if (event.key === "Escape" && working) {
    event.preventDefault();
    return;
  }
  const field = event.target;
  if (event.key === "Enter" && !event.isComposing && field instanceof Element && field.matches("#sync input, #sync textarea")) {
    event.preventDefault();
    if (dialog.open) pressMain();
  }
}

function installSync() {
  if (!$("sync-now")) return;
  $("sync-folder").addEventListener("click", chooseFolder);
  $("sync-google").addEventListener("click", () => signInFirst(() => createSync("google", "")));
  $("sync-now").addEventListener("click", syncNow);
  $("sync-sign-in").addEventListener("click", signInAgain);
  $("sync-again").addEventListener("click", () => joinWithWords(sync.carrier, sync.place, true));
  $("sync-words").addEventListener("click", showWords);
  $("sync-old-words").addEventListener("click", showWords);
  $("sync-move").addEventListener("click", moveSync);
  $("sync-reset").addEventListener("click", resetSync);
  $("sync-delete").addEventListener("click", deleteCopy);
  $("google-out").addEventListener("click", signOutGoogle);
  asksTwice($("sync-stop"), "Really Turn Off?",
    "Everything stays on this computer, and the key stays in its keyring. The synced copy stays too, for your other computers.", turnOff);
  $("sync-next").addEventListener("click", pressMain);
  $("sync-choose").addEventListener("click", pickFolder);
  $("sync-aside").addEventListener("click", () => { if (stepAside && !working) stepAside.run(); });
  $("sync-cancel").addEventListener("click", () => closeStep());
  for (const form of $("sync").querySelectorAll("form")) {
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      pressMain();
    });
  }
  $("sync").addEventListener("keydown", syncKeys);
  // Escape is refused while an action runs: half way there is nothing to go back to.
  $("sync").addEventListener("cancel", (event) => { if (working) event.preventDefault(); });
  $("sync").addEventListener("close", closed);
  // Links inside the dialog open in the browser, never here.
  $("sync").addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    event.preventDefault();
    invoke("open_url", { url: link.href }).catch((error) => alertStep(said(error)));
  });
  listen("sync", (event) => paintSync(event.payload));
}

installSync();
