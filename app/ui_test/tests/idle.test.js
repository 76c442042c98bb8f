// What a page does and keeps while nobody looks: a hidden panel that hears
// many changes reads and draws its day once when shown, and so does a
// hidden settings window; row glides never pile up;
// the scene stands still once left alone and moves again when touched.
const { test, expect } = require("./app");
const { openFixture } = require("./fixture");
const { TODAY, callsOf, lastArgs, writeDay } = require("./views");

// The page as a hidden one: no frame callbacks run (they wait in
// `heldFrames`) and the document says it is hidden.
function hidePage(page) {
  return page.evaluate(() => {
    window.heldFrames = [];
    window.shownFrame = window.requestAnimationFrame;
    window.shownCancel = window.cancelAnimationFrame;
    window.requestAnimationFrame = (run) => window.heldFrames.push(run);
    window.cancelAnimationFrame = (id) => { if (id > 0) window.heldFrames[id - 1] = null; };
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

// Shows the page again and runs the frames it held; answers how many
// there were.
function showPage(page) {
  return page.evaluate(async () => {
    delete document.hidden;
    delete document.visibilityState;
    window.requestAnimationFrame = window.shownFrame;
    window.cancelAnimationFrame = window.shownCancel;
    const held = window.heldFrames.splice(0).filter(Boolean);
    for (const run of held) run(performance.now());
    document.dispatchEvent(new Event("visibilitychange"));
    // What the frames left for after them runs before this.
    await new Promise((resolve) => setTimeout(resolve, 0));
    return held.length;
  });
}

const day = (n) => Array.from({ length: n }, (_, i) => `- [x] Done ${i}\n`).join("") + "- [ ] Still open\n";

test("a hidden panel reads and draws nothing for the changes it hears, and draws the newest day and its scene once when shown", async ({ app }) => {
  const { page, problems } = await app.open("popover");
  await expect(page.locator("#day-title")).not.toBeEmpty();
  await expect.poll(() => callsOf(app, "world").length).toBe(1);
  const drawn = await page.locator("#list").getAttribute("data-drawn");
  await hidePage(page);
  const before = app.calls.length;
  for (let n = 1; n <= 15; n++) {
    await writeDay(app, TODAY, day(n));
    await page.evaluate(() => window.__corvaneEvent("changed", null));
  }
  // A marker after whatever the changes asked for.
  await page.evaluate(() => invoke("get_today"));
  expect(app.calls.slice(before).map((c) => c.cmd)).toEqual(["get_today"]);
  expect(await page.locator("#list").getAttribute("data-drawn")).toBe(drawn);
  expect(await page.evaluate(() => window.heldFrames.filter(Boolean).length)).toBe(0);
  expect(await showPage(page)).toBe(0);
  await expect(page.locator("#list .pop-task")).toHaveCount(16);
  await expect(page.locator("#grove g.stalk")).toHaveCount(15);
  await page.evaluate(() => invoke("get_today"));
  const marker = app.calls.map((c) => c.cmd).lastIndexOf("get_today");
  const read = app.calls.slice(before, marker).map((c) => c.cmd);
  expect(read.filter((c) => c === "day")).toHaveLength(1);
  expect(read.filter((c) => c === "world")).toHaveLength(1);
  expect(read.filter((c) => c === "game")).toHaveLength(1);
  expect(problems).toEqual([]);
});

test("a hidden main window reads nothing for the changes it hears, and brings the newest day in once when shown", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] First\n");
  const { page, problems } = await app.open("main");
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  await hidePage(page);
  const before = app.calls.length;
  // The changes come apart, as from a program writing now and then (a
  // shown page would bring each of them in).
  for (let n = 1; n <= 15; n++) {
    await writeDay(app, TODAY, day(n));
    await page.evaluate(() => window.__corvaneEvent("changed", null));
    await page.evaluate(() => new Promise((done) => setTimeout(done, 80)));
  }
  await page.evaluate(() => invoke("get_today"));
  expect(app.calls.slice(before).filter((c) => c.cmd === "day")).toEqual([]);
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  await showPage(page);
  await expect(page.locator("#preview input.task")).toHaveCount(16);
  await page.evaluate(() => invoke("get_today"));
  const marker = app.calls.map((c) => c.cmd).lastIndexOf("get_today");
  expect(app.calls.slice(before, marker).filter((c) => c.cmd === "day" && c.args && c.args.date === TODAY)).toHaveLength(1);
  expect(problems).toEqual([]);
});

test("a hidden settings window reads nothing for the changes it hears, and reads the settings and labels once when shown", async ({ app }) => {
  const { page, problems } = await app.open("settings");
  await expect.poll(() => callsOf(app, "labels").length).toBeGreaterThan(0);
  await page.evaluate(() => invoke("get_today"));
  await hidePage(page);
  const before = app.calls.length;
  for (let n = 0; n < 5; n++) await page.evaluate(() => window.__corvaneEvent("changed", null));
  await page.evaluate(() => invoke("get_today"));
  expect(app.calls.slice(before).map((c) => c.cmd).filter((c) => c === "settings" || c === "labels")).toEqual([]);
  await showPage(page);
  await expect.poll(() => app.calls.slice(before).filter((c) => c.cmd === "labels").length).toBe(1);
  expect(app.calls.slice(before).filter((c) => c.cmd === "settings")).toHaveLength(1);
  expect(problems).toEqual([]);
});

test("a change of one task takes out and puts back only its own row in the panel, the others stay in the page", async ({ app }) => {
  const open = Array.from({ length: 20 }, (_, i) => `- [ ] Task ${i}\n`).join("");
  await writeDay(app, TODAY, open);
  const { page, problems } = await app.open("popover");
  await expect(page.locator("#list .pop-task")).toHaveCount(20);
  await page.evaluate(() => {
    window.moves = [];
    new MutationObserver((records) => {
      for (const r of records) for (const node of [...r.addedNodes, ...r.removedNodes]) window.moves.push(node.textContent.trim());
    }).observe($("list"), { childList: true });
  });
  await writeDay(app, TODAY, open.replace("- [ ] Task 3\n", "- [x] Task 3\n"));
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  await expect(page.locator("#list .pop-task").last()).toHaveText("Task 3");
  // Out as an open task, in as a finished one, at the end.
  expect(await page.evaluate(() => window.moves.length)).toBe(2);
  // A finished task moved to the end of the day's text: those after its
  // old place move up one, and keep their rows, which act on them where
  // they now stand.
  await page.evaluate(() => { window.moves = []; });
  const moved = open.replace("- [ ] Task 3\n", "") + "- [x] Task 3\n";
  await writeDay(app, TODAY, moved);
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  await expect(page.locator('#list input.task[data-text="Task 12"]')).toHaveAttribute("data-index", "11");
  // At most the finished task's own row, should its finishing time read anew.
  expect(await page.evaluate(() => window.moves.length)).toBeLessThanOrEqual(2);
  await page.locator('#list input.task[data-text="Task 12"]').check();
  await expect.poll(() => lastArgs(app, "set_done")).toEqual({ date: TODAY, index: 11, text: "Task 12", done: true });
  expect(problems).toEqual([]);
});

// WebKitGTK keeps a script's animation, and its element, for the page's
// life: one that ended lets go of its element.
test("a row glide that ended lets go of its row", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Alpha\n- [ ] Beta\n- [ ] Gamma\n");
  const { page, problems } = await app.open("popover");
  await expect(page.locator("#list .pop-task")).toHaveText(["Alpha", "Beta", "Gamma"]);
  await writeDay(app, TODAY, "- [x] Alpha\n- [ ] Beta\n- [ ] Gamma\n");
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  await expect(page.locator("#list .pop-task")).toHaveText(["Beta", "Gamma", "Alpha"]);
  const held = await page.evaluate(async () => {
    const started = document.getAnimations().filter((a) => a.effect && a.effect.target && a.effect.target.closest("#list"));
    if (!started.length) return "no glide";
    await Promise.all(started.map((a) => a.finished.catch(() => {})));
    await null;
    return started.filter((a) => a.effect !== null).length;
  });
  expect(held).toBe(0);
  expect(problems).toEqual([]);
});

test("row glides a newer change overtook are let go, and a panel shown again starts none", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Alpha\n- [ ] Beta\n- [ ] Gamma\n");
  const { page, problems } = await app.open("popover");
  await expect(page.locator("#list .pop-task")).toHaveText(["Alpha", "Beta", "Gamma"]);
  // The page's clock stands, as a hidden page's does: a glide started
  // never ends by itself.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
  const glides = () => page.evaluate(() => document.getAnimations().filter((a) => a.effect && a.effect.target && a.effect.target.closest("#list")).length);
  const orders = [["- [x] Alpha\n- [ ] Beta\n- [ ] Gamma\n", ["Beta", "Gamma", "Alpha"]], ["- [ ] Alpha\n- [ ] Beta\n- [ ] Gamma\n", ["Alpha", "Beta", "Gamma"]]];
  for (let round = 0; round < 6; round++) {
    const [body, shown] = orders[round % 2];
    await writeDay(app, TODAY, body);
    await page.evaluate(() => window.__corvaneEvent("changed", null));
    await expect(page.locator("#list .pop-task")).toHaveText(shown);
    expect(await glides()).toBeLessThanOrEqual(3);
  }
  expect(await glides()).toBeGreaterThan(0);
  await hidePage(page);
  await writeDay(app, TODAY, orders[0][0]);
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  await showPage(page);
  await expect(page.locator("#list .pop-task")).toHaveText(orders[0][1]);
  expect(await glides()).toBe(0);
  expect(problems).toEqual([]);
});

test.describe("the scene", () => {
  const running = (page) => page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").length);

  test("stands still ten seconds after it was drawn, moves again when the window is touched, and stands still again", async ({ page }) => {
    const problems = await openFixture(page, { body: '<svg id="scene" class="grove" style="width: 900px; height: 240px"></svg>', timers: true });
    await page.bringToFront();
    await page.evaluate(() => drawWorld($("scene"), { tasks: [["Write", true], ["Read", true], ["Walk", false]] }));
    expect(await page.evaluate(() => document.hasFocus() && !document.body.classList.contains("settled"))).toBe(true);
    expect(await running(page)).toBeGreaterThan(3);
    await page.clock.runFor(9000);
    expect(await running(page)).toBeGreaterThan(3);
    await page.clock.runFor(1500);
    await expect(page.locator("body")).toHaveClass(/\bsettled\b/);
    expect(await running(page)).toBe(0);
    await page.mouse.move(40, 40);
    await expect(page.locator("body")).not.toHaveClass(/\bsettled\b/);
    expect(await running(page)).toBeGreaterThan(3);
    await page.clock.runFor(10500);
    await expect(page.locator("body")).toHaveClass(/\bsettled\b/);
    expect(problems).toEqual([]);
  });

  test.describe("under reduced motion", () => {
    test.use({ reducedMotion: "reduce" });
    test("never moves", async ({ page }) => {
      const problems = await openFixture(page, { body: '<svg id="scene" class="grove" style="width: 900px; height: 240px"></svg>', timers: true });
      await page.evaluate(() => drawWorld($("scene"), { tasks: [["Write", true]] }));
      expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
      expect(problems).toEqual([]);
    });
  });
});
