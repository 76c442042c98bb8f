// The band over the day and a full day as a screen reader and the keyboard
// meet it: the scene, the bubble beside the panda, petting, stalks growing
// in; a day of twelve tasks with labels, links and notes, compared pixel by
// pixel and checked by axe; the Tab order through each row's tools.
const { test, expect } = require("./app");
const axe = require("axe-core");
const { frames } = require("./views");

const TODAY = "2026-12-17";

async function openMain(app, options) {
  const opened = await app.open("main", options);
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  await expect(opened.page.locator("#grove .panda")).toHaveCount(1);
  return opened;
}

// Twelve tasks: labels, links, a meeting, notes, a plan, a reminder, done ones.
const TWELVE = [
  ["Write the quarterly report #work", "Start with the **numbers**.\n\n- [x] gather\n- [ ] draft", ""],
  ["Call mum #family", "", ""],
  ["Standup #work", "", "https://meet.google.com/abc-defg-hij"],
  ["Buy bamboo shoots #errands", "", ""],
  ["Read the paper on sleep", "Chapter 3 only.", "https://example.org/paper"],
  ["Water the plants", "", ""],
  ["Book the dentist #errands", "", ""],
  ["Review pull requests #work", "", ""],
  ["Stretch for ten minutes", "", ""],
  ["Plan the weekend #family", "Maybe the lake.", ""],
  ["Tidy the desk", "", ""],
  ["Answer Anna's letter", "", ""],
];

async function twelveTasks(app) {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await app.host.ask({ cmd: "set_label", args: { name: "family", color: "pink" } });
  await app.host.ask({ cmd: "set_label", args: { name: "errands", color: "orange" } });
  for (const [text, note, link] of TWELVE) {
    await app.host.ask({ cmd: "add_quick", args: { date: TODAY, text, literal: true, note, link } });
  }
  await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 1, text: "Call mum #family", to: TODAY, start: 17 * 60 + 30, minutes: 20 } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 3, text: "Buy bamboo shoots #errands", at: Date.UTC(2026, 11, 17, 15, 0) / 1000 } });
  for (const i of [5, 8, 10]) {
    await app.host.ask({ cmd: "set_done", args: { date: TODAY, index: i, text: TWELVE[i][0], done: true } });
  }
}

const boxOf = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
}, selector);

test("the bubble sits beside the panda, clear of the header, and moves again when it grows", async ({ app }) => {
  await twelveTasks(app);
  const { page } = await openMain(app, { table: null });
  const says = page.locator("#says");
  for (const width of [980, 1300, 900]) {
    await page.setViewportSize({ width, height: 680 });
    await page.evaluate(() => { $("says").textContent = "Hello there, a short line."; });
    await frames(page);
    const state = await page.evaluate(() => {
      const r = (e) => e.getBoundingClientRect();
      const s = r($("says"));
      const band = r($("band"));
      const panda = r($("grove").querySelector(".panda"));
      const words = ["day-title", "day-date", "day-state"].map((id) => textBox($(id))).filter(Boolean);
      const controls = [...document.querySelectorAll(".day-buttons button, #day-mode")]
        .filter((c) => c.offsetParent !== null).map(r);
      const hits = [...words, ...controls].filter((o) => s.left < o.right + 6 && s.right > o.left - 6 && s.top < o.bottom + 6 && s.bottom > o.top - 6);
      return { hidden: $("says").classList.contains("no-room"), hits: hits.length, top: s.top - band.top, gap: panda.left - s.right,
        fromRight: band.right - s.right, room: band.bottom - s.bottom };
    });
    if (state.hidden) continue;
    expect(state.hits, `width ${width}`).toBe(0);
    expect(state.top).toBeGreaterThanOrEqual(88);
    expect(state.room).toBeGreaterThanOrEqual(13);
    expect(state.fromRight).toBeGreaterThanOrEqual(12);
  }
  // A much longer saying is placed again, or hidden when the band has no room.
  await page.setViewportSize({ width: 980, height: 680 });
  await page.evaluate(() => { $("says").textContent = "word ".repeat(60); });
  await expect.poll(() => page.evaluate(() => {
    const s = $("says").getBoundingClientRect();
    const band = $("band").getBoundingClientRect();
    return $("says").classList.contains("no-room") || band.bottom - s.bottom >= 13;
  })).toBe(true);
  await expect(says).toHaveAttribute("aria-live", "polite");
});

test("the bubble follows the panda when only the window's width changes", async ({ app }) => {
  await twelveTasks(app);
  const { page } = await openMain(app, { table: null });
  await page.evaluate(() => { $("says").textContent = "Next quest: finish 3 tasks."; });
  const gap = () => page.evaluate(() => {
    const s = $("says");
    if (s.hidden || s.classList.contains("no-room")) return "no room";
    return Math.round($("grove").querySelector(".panda").getBoundingClientRect().left - s.getBoundingClientRect().right);
  });
  for (const width of [980, 1920, 1300, 1100]) {
    await page.setViewportSize({ width, height: 680 });
    await expect.poll(gap, `width ${width}`).toBe(4);
  }
});

test("petting: hearts, the pet tune, a pet phrase and a head wiggle; the saying comes back", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await page.evaluate(() => {
    window.tunes = [];
    window.play = (name) => window.tunes.push(name);
    window.petWords = () => "Pet phrase";
    $("says").textContent = "The saying";
  });
  const panda = page.locator("#grove .panda");
  await expect(panda).toHaveAttribute("role", "button");
  await expect(panda).toHaveAttribute("aria-label", /^Pet /);
  await panda.focus();
  await page.keyboard.press("Enter");
  await expect(page.locator("#says")).toHaveText("Pet phrase");
  const wiggle = await page.evaluate(() => $("grove").querySelector(".panda .p-nod").getAnimations()
    .map((a) => a.effect.getKeyframes().map((k) => k.transform)).find((f) => f.includes("rotate(-7deg)")));
  expect(wiggle).toEqual(["rotate(0deg)", "rotate(-7deg)", "rotate(7deg)", "rotate(0deg)"]);
  expect(await page.evaluate(() => window.tunes)).toEqual(["pet"]);
  await page.evaluate(() => { game = { says: "The saying" }; });
  await expect(page.locator("#says")).toHaveText("The saying", { timeout: 5000 });
  // Another day: the bubble goes once the pet phrase has been said.
  await page.evaluate(() => openDay("2026-12-16"));
  await expect(page.locator("#says")).toBeHidden();
});

test("a stalk grows in when its task is ticked; none under reduced motion", async ({ app }) => {
  for (const text of ["twice", "twice", "third"]) await app.host.ask({ cmd: "add", args: { date: TODAY, text } });
  await app.host.ask({ cmd: "set_done", args: { date: TODAY, index: 0, text: "twice", done: true } });
  const { page } = await openMain(app, { table: null });
  const growing = () => page.evaluate(() => [...$("grove").querySelectorAll("g.stalk .sway")]
    .filter((g) => g.getAnimations().some((a) => a.effect.getKeyframes()[0].transform === "scaleY(0)")).length);
  expect(await growing()).toBe(0);
  // The second "twice" is a repeat of a text already grown: it still grows.
  // A click, not check(): the answer redraws the row under the pointer.
  await page.locator('#preview input.task[data-text="twice"]:not(:checked)').click();
  await expect.poll(growing).toBe(1);
  expect(await page.evaluate(() => growStalks($("grove"), date, current.tasks.map((t) => [t.text, t.done])))).toBe(0);
  // The stalks that stay when the scene is drawn again keep their motion:
  // that one ends before the next tick.
  await page.evaluate(() => Promise.all($("grove").getAnimations({ subtree: true }).filter((a) => a.id === GROW_ID).map((a) => a.finished)));

  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.locator('#preview input.task[data-text="third"]').click();
  await expect(page.locator("#preview input.task:checked")).toHaveCount(3);
  // Its stalk is drawn, still.
  await expect(page.locator("#grove g.stalk")).toHaveCount(3);
  expect(await growing()).toBe(0);
});

// WebKitGTK keeps an endless motion the page once held, and its element,
// after the drawing is taken out: the page never asks for the scene's.
test("a tick, a redraw while a stalk grows in and other days opened never ask for the scene's animations; a still scene's eyes are open", async ({ app }) => {
  for (const text of ["Sow", "Reap"]) await app.host.ask({ cmd: "add", args: { date: TODAY, text } });
  const { page } = await openMain(app, { table: null });
  await page.evaluate(() => {
    window.asked = 0;
    window.drawn = 0;
    for (const kind of [Element, Document]) {
      const own = kind.prototype.getAnimations;
      kind.prototype.getAnimations = function (...args) {
        window.asked += 1;
        return own.apply(this, args);
      };
    }
    const draw = drawScene;
    window.drawScene = (...args) => {
      window.drawn += 1;
      return draw(...args);
    };
  });
  // The page's clock stands until the redraw was asked for: however busy the
  // machine, the stalk is still growing in then.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
  await page.locator('#preview input.task[data-text="Sow"]').click();
  await expect.poll(() => page.evaluate(() => stalksGrowing.size)).toBe(1);
  // A redraw waits for the stalk to have grown in, then draws.
  const [before, waited] = await page.evaluate(async () => {
    const drawn = window.drawn;
    redrawScene();
    for (let i = 0; i < 5; i++) await null;
    return [drawn, window.drawn === drawn];
  });
  expect(waited).toBe(true);
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 1 });
  await page.evaluate(() => Promise.all([...stalksGrowing].map((a) => a.finished)));
  await expect.poll(() => page.evaluate(() => window.drawn)).toBeGreaterThan(before);
  expect(await page.evaluate(() => stalksGrowing.size)).toBe(0);
  await page.evaluate(async () => { await openDay("2026-12-16"); await openDay(today); });
  await page.evaluate(() => refreshGame());
  expect(await page.evaluate(() => window.asked)).toBe(0);

  const blink = () => page.evaluate(() => getComputedStyle($("grove").querySelector(".p-eyes")).animationName);
  await page.evaluate(() => document.body.classList.remove("settled"));
  expect(await blink()).toBe("p-blink");
  await page.evaluate(() => document.body.classList.add("settled"));
  expect(await blink()).toBe("none");
});

test("Tab comes from the add field into the list on one row: its box, then its tools in order, then out", async ({ app }) => {
  await twelveTasks(app);
  const { page } = await openMain(app, { table: null });
  await page.locator("#add-input").focus();
  const stops = [];
  for (let i = 0; i < 120; i++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(() => {
      const e = document.activeElement;
      const row = e.closest("#preview li");
      return { inPreview: !!row, key: e.matches("input.task") ? `box:${e.dataset.text}` : `${e.className}:${e.getAttribute("aria-label") || e.textContent}` };
    });
    if (stops.length && !stop.inPreview && stops.at(-1).inPreview) break;
    stops.push(stop);
  }
  const inPreview = stops.filter((s) => s.inPreview).map((s) => s.key);
  // The list is one stop: the first row's box, then that row's own tools
  // in the page's order, and no other row's.
  const expected = await page.evaluate(() => {
    const row = document.querySelector("#preview li");
    return [...row.querySelectorAll("input, button, a[href], [tabindex]")]
      .filter((e) => e.closest("li") === row && e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0)
      .map((e) => (e.matches("input.task") ? `box:${e.dataset.text}` : `${e.className}:${e.getAttribute("aria-label") || e.textContent}`));
  });
  expect(inPreview).toEqual(expected);
  expect(inPreview.filter((k) => k.startsWith("box:"))).toEqual([`box:${TWELVE[0][0]}`]);
  const first = inPreview.findIndex((k) => k === `box:${TWELVE[0][0]}`);
  expect(first).toBe(0);
  const rowOne = inPreview.map((k) => k.split(":")[0]);
  const at = (name) => rowOne.findIndex((c) => c.split(" ").includes(name));
  expect(at("edit")).toBeGreaterThan(0);
  expect(at("edit")).toBeLessThan(at("remove"));
  expect(at("remove")).toBeLessThan(at("plan"));
});

for (const scheme of ["light", "dark"]) {
  test.describe(`a day of twelve tasks in ${scheme}`, () => {
    test.use({ colorScheme: scheme });
    test.describe.configure({ timeout: 60000 });

    test("as drawn, and with no WCAG 2 A or AA violation, in view and edit mode", async ({ app }) => {
      await twelveTasks(app);
      const { page, problems } = await openMain(app, { table: null });
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.evaluate(() => { Math.random = () => 0.5; $("says").textContent = "Twelve things, one at a time."; placeBubble(); });
      await expect(page.locator("#preview input.task")).toHaveCount(12);
      const shot = { maxDiffPixelRatio: 0.01, animations: "disabled", caret: "hide", timeout: 30000 };
      await expect(page.locator("main.content")).toHaveScreenshot(`twelve-${scheme}.png`, shot);
      await page.evaluate(axe.source);
      const violations = () => page.evaluate(async () => {
        const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] } });
        return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      });
      expect(await violations()).toEqual([]);
      await page.locator("#mode-edit").click();
      await expect(page.locator("#editor")).toBeFocused();
      await page.evaluate(() => { $("editor").setSelectionRange(0, 0); $("editor").scrollTop = 0; });
      await expect(page.locator("main.content")).toHaveScreenshot(`twelve-edit-${scheme}.png`, shot);
      expect(await violations()).toEqual([]);
      expect(problems).toEqual([]);
    });
  });
}
