// Closing the day and the morning review against the real host, the page
// and host clocks moved together.
const { test, expect } = require("./app");
const { TODAY, openMain, callsOf, lastArgs, writeDay, tasksOf, watchShow, seen } = require("./views");

const EVENING = Date.UTC(2026, 11, 17, 17, 0, 0);   // 18:00 in Warsaw

test("Close the Day is offered from late afternoon, not in the morning", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Laundry\n");
  const { page } = await openMain(app);
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  await expect(page.locator("#close-open")).toBeHidden();
  await app.moveClock(EVENING);
  await page.evaluate(() => refresh());
  await expect(page.locator("#close-open")).toBeVisible();
});

test.describe("in the evening", () => {
  test.use({ appOptions: { clock: EVENING } });

  test("the header asks only whether to offer Close the Day; the dialog asks the whole evening", async ({ app }) => {
    await writeDay(app, TODAY, "- [x] Shop\n- [ ] Laundry\n");
    const { page, problems } = await openMain(app);
    await expect(page.locator("#close-open")).toBeVisible();
    await page.evaluate(() => refresh());
    await expect.poll(() => app.calls.filter((c) => c.cmd === "evening_offer").length).toBeGreaterThan(1);
    expect(app.calls.filter((c) => c.cmd === "evening").length).toBe(0);
    await page.locator("#close-open").click();
    await expect(page.locator("#evening")).toBeVisible();
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Laundry"]);
    expect(app.calls.filter((c) => c.cmd === "evening").length).toBe(1);
    expect(problems).toEqual([]);
  });

  test("Tomorrow, another day and Let Go each answer one task; Escape closes the day", async ({ app }) => {
    await writeDay(app, TODAY, "- [x] Shop #home\n- [ ] Laundry\n- [ ] Taxes\n- [ ] Plants\n");
    const { page, problems } = await openMain(app);
    await page.locator("#close-open").click();
    const dialog = page.locator("#evening");
    await expect(dialog).toBeVisible();
    await expect(page.locator("#evening-close")).toBeFocused();
    await expect(page.locator("#evening-text")).toHaveText(/^1 task finished today\. The grove grew \d+ leaves today\.$/);
    await expect(page.locator("#evening-done")).toHaveText("✓ Shop");
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Laundry", "Taxes", "Plants"]);

    await page.getByRole("button", { name: "Move to Tomorrow: Laundry" }).click();
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Taxes", "Plants"]);
    await expect(page.getByRole("button", { name: "Move to Tomorrow: Taxes" })).toBeFocused();
    expect((await tasksOf(app, "2026-12-18")).map((t) => t.text)).toEqual(["Laundry"]);

    await page.evaluate(() => {
      const field = document.querySelector("#evening-list input[type=date]");
      field.value = "2026-12-24";
      field.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Plants"]);
    expect((await tasksOf(app, "2026-12-24")).map((t) => t.text)).toEqual(["Taxes"]);

    await page.getByRole("button", { name: "Let Go: Plants" }).click();
    await expect(page.locator("#evening-note")).toHaveText("A leaf fell: “Plants”");
    await expect(page.locator("#evening-open-h")).toHaveText("Nothing is left open.");
    await expect(page.locator("#evening-all")).toBeHidden();
    await expect(page.locator("#evening-close")).toBeFocused();

    await watchShow(page);
    await page.keyboard.press("Escape");
    await expect(dialog).toBeHidden();
    await expect.poll(() => callsOf(app, "close_day").length).toBe(1);
    await expect(page.locator("#close-open")).toBeHidden();
    // Closing says that it did.
    await expect.poll(async () => (await seen(page)).toasts).toContainEqual(["The day is closed.", false]);
    expect(problems).toEqual([]);
  });

  test("Move All to Tomorrow with two tasks that cannot move says both sentences in a big toast", async ({ app }) => {
    await writeDay(app, TODAY, "- [ ] One\n- [ ] Two\n- [ ] Three\n");
    const { page } = await openMain(app);
    await watchShow(page);
    await page.evaluate(() => {
      const real = invoke;
      window.invoke = (cmd, args) => (cmd === "close_move" ? Promise.resolve({ moved: 1, left: 2 }) : real(cmd, args));
    });
    await page.locator("#close-open").click();
    await page.locator("#evening-all").click();
    await expect(page.locator("#evening")).toBeHidden();
    await expect.poll(async () => (await seen(page)).toasts).toContainEqual(
      ["Moved 1 task to tomorrow. 2 tasks could not be moved and stay in Unfinished.", true]);
    await expect.poll(() => callsOf(app, "close_day").length).toBe(1);
  });
});

// Yesterday's open tasks, with the clock just after midnight on the next
// day: the window still shows yesterday's date.
const PAST_MIDNIGHT = Date.UTC(2026, 11, 17, 23, 5, 0);   // 00:05 on the 18th in Warsaw

test("just after midnight the review moves to the app's today and says yesterday", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Letter\n- [ ] Bills\n- [ ] Keys\n");
  const { page } = await openMain(app);
  await app.moveClock(PAST_MIDNIGHT);
  await page.evaluate(() => { today = "2026-12-17"; reviewCheck(); });
  const dialog = page.locator("#review");
  await expect(dialog).toBeVisible();
  await expect(page.locator("#review-all")).toBeFocused();
  await expect(page.locator("#review-text")).toHaveText("3 tasks are still open from yesterday.");
  await expect(page.locator("#review-list")).toBeHidden();
  await page.locator("#review-pick").click();
  await expect(page.locator("#review-leave")).toHaveText("Done");
  await expect(page.getByRole("button", { name: "Move to Today: Letter" })).toBeFocused();
  const top = () => dialog.evaluate((d) => Math.round(d.getBoundingClientRect().top));
  const before = await top();
  await page.getByRole("button", { name: "Move to Today: Letter" }).click();
  await expect(page.locator("#review-list .close-text")).toHaveText(["Bills", "Keys"]);
  expect(lastArgs(app, "carry")).toMatchObject({ from: TODAY, to: "2026-12-18", text: "Letter" });
  // The dialog stays where it stood, and the keyboard is on the next task.
  expect(await top()).toBe(before);
  await expect(page.getByRole("button", { name: "Move to Today: Bills" })).toBeFocused();
  await page.getByRole("button", { name: "Move to Today: Keys" }).click();
  await expect(page.locator("#review-list .close-text")).toHaveText(["Bills"]);
  // The last one moved closes the review, which answers it for today.
  await page.getByRole("button", { name: "Move to Today: Bills" }).click();
  await expect(dialog).toBeHidden();
  await expect.poll(() => callsOf(app, "review_done").length).toBe(1);
  expect((await tasksOf(app, "2026-12-18")).map((t) => t.text)).toEqual(["Letter", "Keys", "Bills"]);
});

test("a slow sync before the review stops being waited for after 10 seconds", async ({ app }) => {
  test.setTimeout(60000);
  await writeDay(app, TODAY, "- [ ] Letter\n");
  const { page } = await openMain(app);
  // A sync that never answers.
  await page.evaluate(() => {
    const real = invoke;
    window.invoke = (cmd, args) => (cmd === "sync_now" ? new Promise(() => {}) : real(cmd, args));
  });
  await app.moveClock(PAST_MIDNIGHT);
  const started = Date.now();
  await page.evaluate(() => { reviewCheck(); reviewCheck(); });
  await expect(page.locator("#review")).toBeVisible({ timeout: 20000 });
  const waited = Date.now() - started;
  expect(waited).toBeGreaterThanOrEqual(9500);
  expect(waited).toBeLessThan(18000);
  // The second check found the first one busy and asked nothing.
  expect(callsOf(app, "review").length).toBeLessThanOrEqual(4);
  await page.locator("#review-leave").click();
  await expect.poll(() => callsOf(app, "review_done").length).toBe(1);
});

test.describe("in the evening, sub-tasks", () => {
  test.use({ appOptions: { clock: EVENING } });

  test("sub-tasks stand indented by their depth in the evening dialog, the Unfinished list and the panel, with no custom property in any element's own style", async ({ app }) => {
    await writeDay(app, TODAY, "- [ ] Move\n  - [ ] Pack\n    - [ ] Tape\n");
    const { page, problems } = await openMain(app);
    const indents = (p, selector) => p.evaluate((s) => [...document.querySelectorAll(s)].map((e) => parseFloat(getComputedStyle(e).paddingLeft)), selector);
    const ownCustom = (p) => p.evaluate(() => [...document.querySelectorAll("[style]")].filter((e) => [...e.style].some((name) => name.startsWith("--"))).length);
    const steps = (list) => list.slice(1).map((x, i) => x - list[i]);
    await page.locator("#close-open").click();
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Move", "Pack", "Tape"]);
    expect(steps(await indents(page, "#evening-list .close-row"))).toEqual([18, 18]);
    expect(await ownCustom(page)).toBe(0);
    await page.keyboard.press("Escape");
    await page.locator("#nav-unfinished").click();
    await expect(page.locator("#unfinished-list .row")).toHaveCount(3);
    expect(steps(await indents(page, "#unfinished-list .row"))).toEqual([20, 20]);
    expect(await ownCustom(page)).toBe(0);
    const pop = await app.open("popover");
    await expect(pop.page.locator("#list .pop-row")).toHaveCount(3);
    expect(steps(await indents(pop.page, "#list .pop-row"))).toEqual([16, 16]);
    expect(await ownCustom(pop.page)).toBe(0);
    expect(problems).toEqual([]);
  });
});
