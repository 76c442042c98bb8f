// Dialogs that show a day and are answered after midnight act on the day
// they showed. The page's and the host's clocks are held and moved
// together across midnight while the dialog stays open.
const { test, expect } = require("./app");
const { openMain, callsOf, lastArgs, writeDay, tasksOf } = require("./views");

const DAY = "2026-12-14";
const NEXT = "2026-12-15";
const AFTER = "2026-12-16";
const LATE = Date.UTC(2026, 11, 14, 22, 59, 0);          // 23:59 on the 14th in Warsaw
const PAST = Date.UTC(2026, 11, 14, 23, 0, 5);           // 00:00:05 on the 15th
const texts = (tasks) => tasks.map((t) => t.text);

test.describe("the evening dialog opened at 23:59", () => {
  test.use({ appOptions: { clock: LATE } });

  test("Move All pressed at 00:00:05 moves and closes the day it listed", async ({ app }) => {
    await writeDay(app, DAY, "- [ ] Laundry\n- [ ] Taxes\n");
    await writeDay(app, NEXT, "- [ ] Swim\n");
    const { page, problems } = await openMain(app);
    await page.locator("#close-open").click();
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Laundry", "Taxes"]);
    await app.moveClock(PAST);
    await page.locator("#evening-all").click();
    await expect(page.locator("#evening")).toBeHidden();
    await expect.poll(() => callsOf(app, "close_day").length).toBe(1);
    expect(lastArgs(app, "close_move")).toEqual({ date: DAY });
    expect(lastArgs(app, "close_day")).toEqual({ date: DAY });
    expect(texts(await tasksOf(app, DAY))).toEqual([]);
    expect(texts(await tasksOf(app, NEXT))).toEqual(["Swim", "Laundry", "Taxes"]);
    expect(texts(await tasksOf(app, AFTER))).toEqual([]);
    // The 14th is closed; the 15th's evening is still to come.
    expect((await app.host.ask({ cmd: "evening", args: { date: DAY } })).closed).toBe(true);
    expect((await app.host.ask({ cmd: "evening", args: {} })).closed).toBe(false);
    expect(problems).toEqual([]);
  });

  test("a task answered after midnight redraws the day it listed, and closing closes that day", async ({ app }) => {
    await writeDay(app, DAY, "- [ ] Laundry\n- [ ] Taxes\n");
    await writeDay(app, NEXT, "- [ ] Swim\n");
    const { page, problems } = await openMain(app);
    await page.locator("#close-open").click();
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Laundry", "Taxes"]);
    await app.moveClock(PAST);
    await page.getByRole("button", { name: "Move to Tomorrow: Laundry" }).click();
    await expect(page.locator("#evening-list .close-text")).toHaveText(["Taxes"]);
    expect(lastArgs(app, "evening")).toEqual({ date: DAY });
    await page.locator("#evening-close").click();
    await expect(page.locator("#evening")).toBeHidden();
    await expect.poll(() => callsOf(app, "close_day").length).toBe(1);
    expect(lastArgs(app, "close_day")).toEqual({ date: DAY });
    expect(texts(await tasksOf(app, DAY))).toEqual(["Taxes"]);
    expect(texts(await tasksOf(app, NEXT))).toEqual(["Swim", "Laundry"]);
    expect((await app.host.ask({ cmd: "evening", args: {} })).closed).toBe(false);
    expect(problems).toEqual([]);
  });

  test("the commands without a day still act on today", async ({ app }) => {
    await writeDay(app, NEXT, "- [ ] Swim\n");
    await app.moveClock(PAST);
    const moved = await app.host.ask({ cmd: "close_move", args: {} });
    expect(moved.moved).toBe(1);
    expect(texts(await tasksOf(app, AFTER))).toEqual(["Swim"]);
    expect((await app.host.ask({ cmd: "evening", args: {} })).closed).toBe(true);
  });
});

test.describe("the morning review shown at 23:59", () => {
  test.use({ appOptions: { clock: Date.UTC(2026, 11, 15, 22, 59, 0) } });   // 23:59 on the 15th

  test("Move All pressed after midnight moves to the day it was shown for", async ({ app }) => {
    await writeDay(app, DAY, "- [ ] Letter\n");
    await writeDay(app, NEXT, "- [ ] Swim\n");
    const { page, problems } = await openMain(app);
    await page.evaluate(() => reviewCheck());
    await expect(page.locator("#review")).toBeVisible();
    await expect(page.locator("#review-text")).toHaveText("1 task is still open from yesterday.");
    await app.moveClock(Date.UTC(2026, 11, 15, 23, 0, 5));   // 00:00:05 on the 16th
    await page.locator("#review-all").click();
    await expect(page.locator("#review")).toBeHidden();
    await expect.poll(() => callsOf(app, "review_done").length).toBe(1);
    expect(lastArgs(app, "review_move")).toEqual({ today: NEXT });
    expect(lastArgs(app, "review_done")).toEqual({ today: NEXT });
    expect(texts(await tasksOf(app, DAY))).toEqual([]);
    expect(texts(await tasksOf(app, NEXT))).toEqual(["Swim", "Letter"]);
    expect(texts(await tasksOf(app, AFTER))).toEqual([]);
    // The 16th's own review, of the 15th, is still to come.
    expect((await app.host.ask({ cmd: "review", args: {} })).date).toBe(NEXT);
    expect(problems).toEqual([]);
  });
});

// The slept offer names the day of each moment that is not on the day it
// is read on; it comes at the wake, before the window may have heard of
// the new day.
test.describe("the slept offer after a suspend", () => {
  const WOKE = Date.UTC(2026, 11, 15, 22, 59, 0);   // 23:59 on the 15th in Warsaw
  test.use({ appOptions: { clock: WOKE } });
  const at = (hh, mm, day) => Date.UTC(2026, 11, day, hh - 1, mm) / 1000;
  const CASES = [
    // the window's today, slept from, to, the words
    ["2026-12-15", at(22, 0, 15), at(23, 59, 15), "from 22:00 to 23:59"],
    ["2026-12-14", at(22, 0, 15), at(23, 59, 15), "from 22:00 to 23:59"],
    ["2026-12-14", at(23, 59, 14), at(23, 59, 15), "from 14 Dec, 23:59 to 15 Dec, 23:59"],
    ["2026-12-15", at(23, 59, 14), at(23, 59, 15), "from 14 Dec, 23:59 to 15 Dec, 23:59"],
    ["2026-12-15", at(9, 0, 13), at(10, 0, 13), "from 13 Dec, 09:00 to 10:00"],
  ];

  test("each moment not on the day read on carries its date", async ({ app }) => {
    const { page, problems } = await openMain(app);
    for (const [today, from, to, words] of CASES) {
      const said = await page.evaluate(([t, o]) => {
        const kept = today;
        today = t;
        const text = sleptWords(o).map((n) => n.textContent).join("");
        today = kept;
        return text;
      }, [today, { from, to, text: "Report" }]);
      expect(said, `${today} ${from} ${to}`).toContain(`The computer slept ${words} while “Report” was being timed.`);
    }
    expect(problems).toEqual([]);
  });
});
