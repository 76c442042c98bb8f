// The Sync pane against the real host: views painted from "sync" events,
// the questions asked in place, and the flows ending on the commands' own
// answers and refusals, on a folder in the test's temporary home.
const fs = require("fs");
const path = require("path");
const { test, expect } = require("./app");
const { Host } = require("./host");
const { callsOf } = require("./views");

const NOW = Date.UTC(2026, 11, 17, 9, 0, 0) / 1000;
const DAY = 86400;

async function openSync(app) {
  await app.host.ask({ host: "owner", answer: 1 });
  const { page, problems } = await app.open("settings");
  await expect(page.locator("#version")).not.toBeEmpty();
  await page.locator("#tab-sync").click();
  await expect(page.locator("#sync-is-off")).toBeVisible();
  return { page, problems };
}

const sendView = (app, view) => app.host.ask({ host: "event", name: "sync", payload: view, window: "settings" });

const ON = {
  on: true, carrier: "folder", place: "/srv/corvane", key: true, google_ready: false, sign_in: false, error: null,
  last: NOW - 3600, waiting_out: 3, waiting_in: 1, code: "1A2B 3C4D 5E6F 7081",
  devices: [
    { id: "me", name: "Desk", seen: NOW, this: true },
    { id: "b", name: "Laptop", seen: NOW - 89 * DAY, this: false },
    { id: "c", name: "Old box", seen: NOW - 90 * DAY, this: false },
    { id: "d", name: "Fresh", seen: 0, this: false },
  ],
};

const PAINTED = [
  ["a running sync", ON, {
    where: "On, through the folder /srv/corvane.", error: "",
    when: "Last synced 09:00. Waiting: 3 changes to send, 1 file still on the way here.",
    again: false, words: true, code: "This computer's code: 1A2B 3C4D 5E6F 7081",
  }],
  ["the key missing", { ...ON, key: false, last: null, waiting_out: 0, waiting_in: 0, code: null }, {
    where: "On, through the folder /srv/corvane.",
    error: "The key is missing from this computer's keyring. Enter your recovery words.",
    when: "Not synced yet. Nothing is waiting.", again: true, words: false, code: null,
  }],
  ["a failed round", { ...ON, error: "Corvane may not use that folder. Check its permissions.", waiting_in: 0, waiting_out: 1 }, {
    where: "On, through the folder /srv/corvane.", error: "Corvane may not use that folder. Check its permissions.",
    when: "Last synced 09:00. Waiting: 1 change to send.", again: true, words: true, code: "This computer's code: 1A2B 3C4D 5E6F 7081",
  }],
  ["a Google sync", { ...ON, carrier: "google", place: "ann@example.com", sign_in: true, google_ready: true }, {
    where: "On, through Google (ann@example.com).", error: "",
    when: "Last synced 09:00. Waiting: 3 changes to send, 1 file still on the way here.",
    again: false, words: true, code: "This computer's code: 1A2B 3C4D 5E6F 7081", signIn: true, move: "Switch to a Folder…",
  }],
];

for (const [name, view, shown] of PAINTED) {
  test(`painting ${name}`, async ({ app }) => {
    const { page, problems } = await openSync(app);
    await sendView(app, view);
    await expect(page.locator("#sync-is-on")).toBeVisible();
    await expect(page.locator("#sync-is-off")).toBeHidden();
    await expect(page.locator("#sync-where")).toHaveText(shown.where);
    await expect(page.locator("#sync-error")).toHaveText(shown.error);
    await expect(page.locator("#sync-when")).toHaveText(shown.when);
    await expect(page.locator("#sync-again")).toBeVisible({ visible: shown.again });
    await expect(page.locator("#sync-words")).toBeVisible({ visible: shown.words });
    await expect(page.locator("#sync-sign-in")).toBeVisible({ visible: !!shown.signIn });
    await expect(page.locator("#sync-move")).toHaveText(shown.move || "Move to Another Folder…");
    if (shown.code) await expect(page.locator("#sync-code")).toHaveText(shown.code);
    else await expect(page.locator("#sync-code")).toBeHidden();
    const rows = page.locator("#sync-devices li");
    await expect(rows.locator(".note")).toHaveText([
      "This computer", /^Seen 19 Sep, 11:00$/, "Not seen for 90 days. Forget it if it will not come back.", "Not seen yet",
    ]);
    await expect(rows.nth(0).getByRole("button")).toHaveCount(0);
    await expect(rows.nth(1).getByRole("button", { name: "Forget Laptop" })).toBeVisible();
    expect(problems).toEqual([]);
  });
}

test("the line for a failed round takes room only while it says something: without one the place and the time of the last sync stand one row apart", async ({ app }) => {
  const { page, problems } = await openSync(app);
  const apart = () => page.evaluate(() => {
    const [where, error, when] = ["sync-where", "sync-error", "sync-when"].map((id) => document.getElementById(id).getBoundingClientRect());
    return error.height > 0
      ? { placeToError: Math.round(error.top - where.bottom), errorToTime: Math.round(when.top - error.bottom) }
      : { placeToTime: Math.round(when.top - where.bottom) };
  });
  await sendView(app, { ...ON, error: "Corvane may not use that folder. Check its permissions." });
  await expect(page.locator("#sync-error")).toHaveText("Corvane may not use that folder. Check its permissions.");
  const failed = await apart();
  await sendView(app, ON);
  await expect(page.locator("#sync-error")).toHaveText("");
  expect(await apart()).toEqual({ placeToTime: failed.errorToTime });
  expect(problems).toEqual([]);
});

test("Forget and Turn Off ask once more; showing another pane takes both questions back", async ({ app }) => {
  const { page } = await openSync(app);
  await sendView(app, ON);
  await page.getByRole("button", { name: "Forget Laptop" }).click();
  await expect(page.getByRole("button", { name: "Really Forget? Laptop" })).toBeFocused();
  await expect(page.locator("#sync-note")).toHaveText("Corvane stops waiting for Laptop. If it comes back, it has to join again.");
  await page.locator("#sync-stop").click();
  await expect(page.locator("#sync-stop")).toHaveText("Really Turn Off?");
  await page.locator("#tab-general").click();
  await page.locator("#tab-sync").click();
  await expect(page.locator("#sync-stop")).toHaveText("Turn Off Sync");
  await expect(page.getByRole("button", { name: "Forget Laptop" })).toBeVisible();
  await expect(page.locator("#sync-note")).toHaveText("");
  expect(callsOf(app, "sync_forget")).toEqual([]);
  expect(callsOf(app, "sync_off")).toEqual([]);
  // Asked and answered: the command runs and its refusal is said.
  await page.getByRole("button", { name: "Forget Laptop" }).click();
  await page.getByRole("button", { name: "Really Forget? Laptop" }).click();
  await expect.poll(() => callsOf(app, "sync_forget").map((c) => c.args)).toEqual([{ device: "b" }]);
  await expect(page.locator("#sync-note")).not.toHaveText(/stops waiting|^$/);
});

async function turnOnThrough(page, place) {
  await page.locator("#sync-folder").click();
  await expect(page.locator("#sync-place-field")).toBeFocused();
  await page.locator("#sync-place-field").fill(place);
  await page.locator("#sync-place-field").press("Enter");
}

// The words a new sync shows once it is on; "I Wrote Them Down" ends the
// dialog. Answers the words.
async function wroteDown(page) {
  await expect(page.locator("#sync-title")).toHaveText("Write down your recovery words");
  await expect(page.locator("#sync-about")).toHaveText("Sync is on. To join from another computer, choose the same folder there and type these words. Keep them on paper or in a password manager: whoever has them and the synced files can read your data.");
  await expect(page.locator("#sync-list li")).toHaveCount(14);
  await expect(page.locator("#sync-list")).toBeFocused();
  await expect(page.locator("#sync-cancel")).toBeHidden();
  const words = await page.locator("#sync-list li").allTextContents();
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync")).toBeHidden();
  return words;
}

test("turning on through a folder creates the sync and shows its words, which join another computer; Turn Off then asks once and turns it off", async ({ app }) => {
  test.slow();
  const { page, problems } = await openSync(app);
  const place = path.join(app.host.folder, "shared", "corvane");
  await turnOnThrough(page, place);
  const words = await wroteDown(page);
  await expect(page.locator("#sync-note")).toHaveText("Sync is on. To join from another computer, choose the same folder there and type the recovery words.");
  await expect(page.locator("#sync-code")).toBeHidden();
  await expect.poll(() => wordsInPage(page, words)).toEqual([]);
  // The second computer: the same folder leads it to the words, and the
  // words shown here join it.
  const other = new Host({ clock: app.clock });
  try {
    expect(await other.ask({ cmd: "sync_probe", args: { carrier: "folder", place } })).toBe(true);
    const joined = await other.ask({ cmd: "sync_join", args: { carrier: "folder", place, words: words.join(" ") } });
    // Words that do not open the sync there are refused; these join.
    expect(joined.on).toBe(true);
    expect(joined.key).toBe(true);
  } finally {
    await other.close();
  }
  await expect(page.locator("#sync-where")).toHaveText(`On, through the folder ${place}.`);
  await expect(page.locator("#sync-devices .note")).toHaveText(["This computer"]);
  await expect(page.locator("#sync-now")).toBeFocused();
  expect(callsOf(app, "save_draft").length).toBeGreaterThan(0);
  expect(callsOf(app, "sync_create").map((c) => [c.args.carrier, c.args.place])).toEqual([["folder", place]]);
  await page.locator("#sync-stop").click();
  await page.locator("#sync-stop").click();
  await expect(page.locator("#sync-note")).toHaveText("Sync is off. Everything stays on this computer. The synced copy stays as it is.");
  await expect(page.locator("#sync-folder")).toBeFocused();
  expect(problems).toEqual([]);
});

test("a folder whose sync nobody can read offers a new sync in its place, asking twice", async ({ app }) => {
  const { page, problems } = await openSync(app);
  const place = path.join(app.host.folder, "damaged");
  fs.mkdirSync(place, { recursive: true });
  fs.writeFileSync(path.join(place, "manifest.cvn"), Buffer.alloc(70, 0xa5));
  await turnOnThrough(page, place);
  await expect(page.locator("#sync-about")).toHaveText("The Corvane sync in this place can't be read: its manifest is damaged, and no computer's files are there. Corvane can start a new sync here in its place. Nothing on this computer is changed.");
  await expect(page.locator("#sync-next")).toHaveText("Start a New Sync");
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync-next")).toHaveText("Really Start Over?");
  expect(callsOf(app, "sync_create")).toEqual([]);
  await page.locator("#sync-next").click();
  await wroteDown(page);
  await expect(page.locator("#sync-note")).toHaveText("Sync is on. To join from another computer, choose the same folder there and type the recovery words.");
  expect(callsOf(app, "sync_create").map((c) => [c.args.place, c.args.replace])).toEqual([[place, true]]);
  expect(fs.readFileSync(path.join(place, "manifest.cvn")).equals(Buffer.alloc(70, 0xa5))).toBe(false);
  expect(problems).toEqual([]);
});

test("flows end on the commands' refusals: Try Again for a look, Close for a create", async ({ app }) => {
  const { page } = await openSync(app);
  await turnOnThrough(page, "relative/folder");
  await expect(page.locator("#sync-said")).toHaveText("Choose a folder for sync first.");
  await expect(page.locator("#sync-next")).toHaveText("Try Again");
  await page.locator("#sync-next").click();
  await expect.poll(() => callsOf(app, "sync_probe").length).toBe(2);
  await expect(page.locator("#sync-said")).toHaveText("Choose a folder for sync first.");
  await page.keyboard.press("Escape");
  await expect(page.locator("#sync")).toBeHidden();

  // A place the folder cannot be made in: creating fails and ends on Close.
  await turnOnThrough(page, "/proc/corvane-cannot-be-here");
  await expect(page.locator("#sync-said")).not.toBeEmpty();
  await expect(page.locator("#sync-next")).toHaveText("Close");
  await expect(page.locator("#sync-cancel")).toBeHidden();
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync")).toBeHidden();
  await expect(page.locator("#sync-is-off")).toBeVisible();
});

test("a failed save_draft stops the flow before its command", async ({ app }) => {
  const { page } = await openSync(app);
  await page.evaluate(() => {
    const real = invoke;
    window.invoke = (cmd, args) => (cmd === "save_draft" ? Promise.reject(new Error("The disk is full.")) : real(cmd, args));
  });
  await turnOnThrough(page, path.join(app.host.folder, "place"));
  await expect(page.locator("#sync-said")).toHaveText("Your last edit could not be saved, so nothing was changed. The disk is full.");
  await expect(page.locator("#sync-next")).toHaveText("Close");
  expect(callsOf(app, "sync_create")).toEqual([]);
  expect(callsOf(app, "sync_new_words")).toEqual([]);
});

test("an answer arriving after the dialog closed changes nothing", async ({ app }) => {
  const { page } = await openSync(app);
  await app.host.ask({ host: "delay", cmd: "sync_probe", ms: 1500 });
  await turnOnThrough(page, path.join(app.host.folder, "place"));
  await expect(page.locator("#sync-about")).toHaveText("Looking for your other computers…");
  await page.keyboard.press("Escape");
  await expect(page.locator("#sync")).toBeHidden();
  await expect.poll(() => callsOf(app, "sync_probe").length).toBe(1);
  // The late answer reaches the page, which has a frame to act on it.
  await expect.poll(() => app.answered.filter((c) => c.cmd === "sync_probe").length, { timeout: 15000 }).toBe(1);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await expect(page.locator("#sync")).toBeHidden();
  expect(callsOf(app, "sync_new_words")).toEqual([]);
  expect(callsOf(app, "sync_create")).toEqual([]);
  await expect(page.locator("#sync-is-off")).toBeVisible();
});

test("joining a folder that already syncs asks for the words, which join", async ({ app }) => {
  // Two hosts: slow on a loaded machine.
  test.slow();
  const place = path.join(app.host.folder, "shared");
  const other = new Host({ clock: app.clock * 1 });
  try {
    const words = await other.ask({ cmd: "sync_new_words", args: {} });
    await other.ask({ cmd: "sync_create", args: { carrier: "folder", place, words } });
    const { page, problems } = await openSync(app);
    await turnOnThrough(page, place);
    await expect(page.locator("#sync-title")).toHaveText("Join the sync in this place");
    await expect(page.locator("#sync-typed")).toBeFocused();
    await expect(page.locator("#sync-code-field")).toBeHidden();
    await page.locator("#sync-typed").press("Enter");
    await expect(page.locator("#sync-said")).toHaveText("Enter the recovery words first.");
    await page.locator("#sync-typed").fill(`  ${words.split(" ").join("\n ")}  `);
    await page.locator("#sync-next").click();
    await expect(page.locator("#sync-note")).toHaveText("Sync is on. Both sides are merged.");
    expect(callsOf(app, "sync_join").map((c) => c.args)).toEqual([{ carrier: "folder", place, words }]);
    expect(callsOf(app, "sync_join_shared")).toEqual([]);
    await expect(page.locator("#sync-where")).toHaveText(`On, through the folder ${place}.`);
    expect(problems).toEqual([]);
  } finally {
    await other.close();
  }
});

test("joining a folder whose manifest is damaged beside the computers' files writes a new one after asking twice", async ({ app }) => {
  // Two hosts and a round: slow on a loaded machine.
  test.slow();
  const place = path.join(app.host.folder, "shared");
  const other = new Host({ clock: app.clock });
  try {
    const words = await other.ask({ cmd: "sync_new_words", args: {} });
    await other.ask({ cmd: "sync_create", args: { carrier: "folder", place, words } });
    await other.ask({ cmd: "sync_now", args: {} });
    expect(fs.readdirSync(path.join(place, "devices"))).not.toHaveLength(0);
    const noise = Buffer.alloc(70, 0xa5);
    fs.writeFileSync(path.join(place, "manifest.cvn"), noise);
    const { page, problems } = await openSync(app);
    await turnOnThrough(page, place);
    await page.locator("#sync-typed").fill(words);
    await page.locator("#sync-next").click();
    await expect(page.locator("#sync-about")).toHaveText("The manifest in this place is damaged, but this recovery key opens the devices' files there. Corvane can write a new manifest and join: nothing here or there is lost.");
    await expect(page.locator("#sync-next")).toHaveText("Write a New Manifest and Join");
    await page.locator("#sync-next").click();
    await expect(page.locator("#sync-next")).toHaveText("Really Write It?");
    expect(fs.readFileSync(path.join(place, "manifest.cvn")).equals(noise)).toBe(true);
    await page.locator("#sync-next").click();
    await expect(page.locator("#sync-note")).toHaveText("Sync is on. Both sides are merged.");
    expect(callsOf(app, "sync_join").map((c) => !!c.args.replace)).toEqual([false, true]);
    expect(fs.readFileSync(path.join(place, "manifest.cvn")).equals(noise)).toBe(false);
    await expect(page.locator("#sync-where")).toHaveText(`On, through the folder ${place}.`);
    expect(problems).toEqual([]);
  } finally {
    await other.close();
  }
});

// A computer that keeps the key in the place leaves "account.key" there;
// only then is a code offered, and no code or a refused one leads to the
// words.
test("joining a folder that holds a kept key: no code or a refused one leads to the words, which join", async ({ app }) => {
  // Two hosts and two flows: slow on a loaded machine.
  test.slow();
  const place = path.join(app.host.folder, "shared");
  const other = new Host({ clock: app.clock * 1 });
  try {
    const words = await other.ask({ cmd: "sync_new_words", args: {} });
    await other.ask({ cmd: "sync_create", args: { carrier: "folder", place, words } });
    fs.writeFileSync(path.join(place, "account.key"), "0".repeat(64));
    const { page, problems } = await openSync(app);

    // A code the place's key does not have is refused, and the words step says why.
    await turnOnThrough(page, place);
    await expect(page.locator("#sync-code-field")).toBeFocused();
    await page.locator("#sync-code-field").fill("0000 0000 0000 0000");
    await page.locator("#sync-code-field").press("Enter");
    await expect(page.locator("#sync-typed")).toBeVisible();
    await expect(page.locator("#sync-said")).not.toBeEmpty();
    expect(callsOf(app, "sync_join_shared").map((c) => c.args)).toEqual([{ carrier: "folder", place, code: "0000 0000 0000 0000" }]);
    await page.locator("#sync-cancel").click();

    // No code: straight to the words. The code step comes once the place
    // is probed, so the key waits for it.
    await turnOnThrough(page, place);
    await expect(page.locator("#sync-code-field")).toBeFocused();
    await page.locator("#sync-code-field").press("Enter");
    await expect(page.locator("#sync-typed")).toBeFocused();
    await page.locator("#sync-typed").press("Enter");
    await expect(page.locator("#sync-said")).toHaveText("Enter the recovery words first.");
    await page.locator("#sync-typed").fill(`  ${words.split(" ").join("\n ")}  `);
    await page.locator("#sync-next").click();
    await expect(page.locator("#sync-note")).toHaveText("Sync is on. Both sides are merged.");
    expect(callsOf(app, "sync_join").map((c) => c.args)).toEqual([{ carrier: "folder", place, words }]);
    await expect(page.locator("#sync-where")).toHaveText(`On, through the folder ${place}.`);
    expect(callsOf(app, "sync_join_shared")).toHaveLength(1);
    expect(problems).toEqual([]);
  } finally {
    await other.close();
  }
});

// No command of this build keeps the key at the place, so the host refuses
// every code; the page's side of a code that is taken is played here by
// the answer a taken code gives.
test("joining with the code a synced computer shows needs no words", async ({ app }) => {
  // Two hosts and two flows: slow on a loaded machine.
  test.slow();
  const place = path.join(app.host.folder, "shared");
  const other = new Host({ clock: app.clock });
  try {
    const words = await other.ask({ cmd: "sync_new_words", args: {} });
    const made = await other.ask({ cmd: "sync_create", args: { carrier: "folder", place, words } });
    // The host keeps no key at the place, so it shows no code; the code of
    // a computer that does is played here.
    expect(made.code).toBe(null);
    const view = { ...made, code: "1a2b 3c4d 5e6f 7a8b" };
    fs.writeFileSync(path.join(place, "account.key"), "0".repeat(64));
    const { page, problems } = await openSync(app);
    await page.evaluate((joined) => {
      const real = invoke;
      window.invoke = (cmd, args) => (cmd === "sync_join_shared" && args.code === joined.code
        ? Promise.resolve(joined) : real(cmd, args));
    }, { ...view, devices: [{ id: "me", name: "Here", seen: 0, this: true }] });
    await turnOnThrough(page, place);
    await page.locator("#sync-code-field").fill(` ${view.code} `);
    await page.locator("#sync-code-field").press("Enter");
    await expect(page.locator("#sync-note")).toHaveText("Sync is on. Both sides are merged.");
    expect(callsOf(app, "sync_join")).toEqual([]);
    await expect(page.locator("#sync-code")).toHaveText(`This computer's code: ${view.code}`);
    expect(problems).toEqual([]);
  } finally {
    await other.close();
  }
});

async function syncOn(app, page) {
  const place = path.join(app.host.folder, "place");
  await turnOnThrough(page, place);
  await wroteDown(page);
  await expect(page.locator("#sync-is-on")).toBeVisible();
  return place;
}

async function wordsInPage(page, words) {
  return page.evaluate((list) => {
    const html = document.documentElement.outerHTML;
    const values = [...document.querySelectorAll("input, textarea")].map((e) => e.value).join(" ");
    // A word as a word: four random letters may well stand inside a
    // longer code or id the page shows.
    const whole = (text, w) => new RegExp(`(^|[^A-Za-z0-9])${w}($|[^A-Za-z0-9])`).test(text);
    return list.filter((w) => whole(html, w) || whole(values, w));
  }, words);
}

test("reset: two ascending positions, capitals pass, a second press resets, and no word stays in the page", async ({ app }) => {
  const { page } = await openSync(app);
  await syncOn(app, page);
  await page.locator("#sync-reset").click();
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync-list li")).toHaveCount(14);
  await expect(page.locator("#sync-list")).toBeFocused();
  const words = await page.locator("#sync-list li").allTextContents();
  // A seeded draw, so the positions are known.
  await page.evaluate(() => { const draws = [0.9, 0.5]; Math.random = () => draws.shift(); });
  await page.locator("#sync-next").click();
  const [a, b] = [Math.min(12, (12 + 1 + 6) % 14), Math.max(12, (12 + 1 + 6) % 14)];
  await expect(page.locator("#sync-check-a-label")).toHaveText(`Word ${a + 1}`);
  await expect(page.locator("#sync-check-b-label")).toHaveText(`Word ${b + 1}`);
  await page.locator("#sync-check-a").fill("nope");
  await page.locator("#sync-check-b").fill(words[b]);
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync-said")).toHaveText("That is not what was shown. Look at your notes, or go back and read the words again.");
  await page.locator("#sync-check-a").fill(words[a].toLowerCase());
  await page.locator("#sync-check-b").fill(` ${words[b].toUpperCase()} `);
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync-next")).toHaveText("Really Reset?");
  expect(callsOf(app, "sync_reset")).toEqual([]);
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync-note")).toHaveText("Sync was reset. Join again from your other computers with the new words.");
  expect(callsOf(app, "sync_reset").map((c) => c.args)).toEqual([{ words: words.join(" ") }]);
  await expect.poll(() => wordsInPage(page, words)).toEqual([]);
  expect(await page.evaluate(() => words)).toBe(null);
});

test("the two checked positions always differ and ascend", async ({ app }) => {
  const { page } = await openSync(app);
  const pairs = await page.evaluate(() => {
    let seed = 7;
    Math.random = () => { seed = (seed * 16807) % 2147483647; return (seed - 1) / 2147483646; };
    return Array.from({ length: 500 }, (_, i) => [2 + (i % 20), twoPositions(2 + (i % 20))]);
  });
  for (const [n, [a, b]] of pairs) {
    expect(a).toBeLessThan(b);
    expect(a).toBeGreaterThanOrEqual(0);
    expect(b).toBeLessThan(n);
  }
  expect(new Set(pairs.map(([, p]) => p.join()))).not.toHaveProperty("size", 1);
});

test("words shown, copied, and gone from the page when the step closes; closing while they are fetched keeps them out", async ({ app }) => {
  const { page } = await openSync(app);
  await syncOn(app, page);
  await page.locator("#sync-words").click();
  await expect(page.locator("#sync-list li")).toHaveCount(14);
  const words = await page.locator("#sync-list li").allTextContents();
  await page.locator("#sync-aside").click();
  await expect(page.locator("#sync-aside")).toHaveText("Copied for 2 minutes");
  expect(callsOf(app, "sync_copy_words").map((c) => c.args)).toEqual([{ words: words.join(" ") }]);
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync")).toBeHidden();
  await expect.poll(() => wordsInPage(page, words)).toEqual([]);

  await app.host.ask({ host: "delay", cmd: "sync_show_words", ms: 1200 });
  const shown = app.answered.filter((c) => c.cmd === "sync_show_words").length;
  await page.locator("#sync-words").click();
  await page.keyboard.press("Escape");
  // Closing the dialog while the password prompt is up withdraws the prompt.
  await expect.poll(() => callsOf(app, "sync_cancel_words").length).toBe(1);
  // The words fetched before the close reach the page after it.
  await expect.poll(() => app.answered.filter((c) => c.cmd === "sync_show_words").length, { timeout: 15000 }).toBe(shown + 1);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await expect(page.locator("#sync")).toBeHidden();
  await expect.poll(() => wordsInPage(page, words)).toEqual([]);
  expect(await page.evaluate(() => words)).toBe(null);

  // The owner refuses: the step says so and ends on Close.
  await app.host.ask({ host: "delay", cmd: "sync_show_words", ms: 0 });
  await app.host.ask({ host: "owner", answer: 0 });
  await page.locator("#sync-words").click();
  await expect(page.locator("#sync-said")).toHaveText("The words are shown only after you enter your password.");
  await expect(page.locator("#sync-next")).toHaveText("Close");
  // A check that has answered has no prompt left to withdraw.
  await page.locator("#sync-next").click();
  await expect(page.locator("#sync")).toBeHidden();
  expect(callsOf(app, "sync_cancel_words").length).toBe(1);
});

test("Sync Now saves the draft first and says the command's answer, also when this build cannot sync yet", async ({ app }) => {
  const { page } = await openSync(app);
  await syncOn(app, page);
  await page.locator("#sync-now").click();
  await expect(page.locator("#sync-note")).not.toBeEmpty();
  await expect(page.locator("#sync-now")).toHaveText("Sync Now");
  await expect(page.locator("#sync-now")).toBeEnabled();
  const order = app.calls.map((c) => c.cmd).filter((c) => c === "save_draft" || c === "sync_now");
  expect(order.slice(-2)).toEqual(["save_draft", "sync_now"]);
  const said = await page.locator("#sync-note").textContent();
  expect(["Synced.", "Sync did not work.", "Sync is not available in this version of Corvane."]).toContain(said);
});

test.describe("the folder chooser beside the typed path", () => {
  test.use({ appOptions: { syncFolder: "chosen" } });

  test("Choose… puts the chosen folder in the field and goes on with it as with a typed one", async ({ app }) => {
    const { page, problems } = await openSync(app);
    const place = path.join(app.host.folder, "chosen");
    await page.locator("#sync-folder").click();
    await expect(page.locator("#sync-place-field")).toBeFocused();
    await expect(page.locator("#sync-choose")).toHaveText("Choose…");
    await expect(page.locator("#sync-choose")).toBeVisible();
    await page.locator("#sync-choose").click();
    await wroteDown(page);
    await expect(page.locator("#sync-where")).toHaveText(`On, through the folder ${place}.`);
    expect(callsOf(app, "sync_choose_folder").length).toBe(1);
    expect(callsOf(app, "sync_probe").map((c) => c.args)).toEqual([{ carrier: "folder", place }]);
    expect(callsOf(app, "sync_create").map((c) => [c.args.carrier, c.args.place])).toEqual([["folder", place]]);
    expect(problems).toEqual([]);
  });

  test("a chosen folder is checked as a typed one: one whose sync nobody can read offers a new sync", async ({ app }) => {
    const { page } = await openSync(app);
    const place = path.join(app.host.folder, "chosen");
    fs.mkdirSync(place, { recursive: true });
    fs.writeFileSync(path.join(place, "manifest.cvn"), Buffer.alloc(70, 0xa5));
    await page.locator("#sync-folder").click();
    await page.locator("#sync-choose").click();
    await expect(page.locator("#sync-about")).toHaveText("The Corvane sync in this place can't be read: its manifest is damaged, and no computer's files are there. Corvane can start a new sync here in its place. Nothing on this computer is changed.");
    expect(callsOf(app, "sync_create")).toEqual([]);
  });
});

test("cancelling the folder chooser leaves the typed path as it was and looks nowhere", async ({ app }) => {
  const { page } = await openSync(app);
  await page.locator("#sync-folder").click();
  await page.locator("#sync-place-field").fill("/srv/typed");
  await page.locator("#sync-choose").click();
  await expect.poll(() => callsOf(app, "sync_choose_folder").length).toBe(1);
  await expect(page.locator("#sync-place-field")).toBeFocused();
  await expect(page.locator("#sync-place-field")).toHaveValue("/srv/typed");
  await expect(page.locator("#sync-title")).toHaveText("Sync through a folder");
  await expect(page.locator("#sync-choose")).toBeEnabled();
  expect(callsOf(app, "sync_probe")).toEqual([]);
});

for (const [lang, label] of [["pl", "Wybierz…"], ["de", "Auswählen…"]]) {
  test.describe(`the folder chooser's button in ${lang}`, () => {
    test.use({ appOptions: { lang } });
    test(`reads ${label}`, async ({ app }) => {
      const { page } = await openSync(app);
      await page.locator("#sync-folder").click();
      await expect(page.locator("#sync-choose")).toHaveText(label);
    });
  });
}
