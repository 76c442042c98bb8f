// The task dialog and the lists as they look and as a screen reader meets
// them, in light and dark: the dialog on a planned and reminded task, a
// tracked one and a done one; Unfinished; search; the history dialog; the
// label popover. Compared pixel by pixel and checked by axe.
const { test, expect } = require("./app");
const axe = require("axe-core");
const { frames } = require("./views");

const TODAY = "2026-12-17";
const at = (h, m) => Date.UTC(2026, 11, 17, h, m) / 1000;
const SHOT = { maxDiffPixelRatio: 0.01, animations: "disabled", caret: "hide", timeout: 30000 };

// A few days of tasks: today's planned, reminded, tracked and done ones,
// two open ones left on earlier days, and a second version of today.
async function fill(app) {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await app.host.ask({ cmd: "set_label", args: { name: "home", color: "green" } });
  for (const [date, text] of [["2026-12-14", "Renew the library card #home"], ["2026-12-15", "Draft the budget #work"]]) {
    await app.host.ask({ cmd: "add", args: { date, text } });
  }
  await app.host.ask({ cmd: "add_quick", args: { date: TODAY, text: "Write the report #work", literal: true,
    note: "Start with the **numbers**.\n\n- figures\n- outlook", link: "https://meet.google.com/abc-defg-hij" } });
  await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 0, text: "Write the report #work", to: TODAY, start: 14 * 60, minutes: 45 } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 0, text: "Write the report #work", at: at(12, 45) } });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Sort the photos" } });
  await app.host.ask({ cmd: "start_tracking", args: { date: TODAY, index: 1, text: "Sort the photos" } });
  await app.moveClock(Date.UTC(2026, 11, 17, 9, 42, 10));
  await app.host.ask({ cmd: "stop_tracking", args: {} });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Water the plants #home" } });
  await app.host.ask({ cmd: "set_done", args: { date: TODAY, index: 2, text: "Water the plants #home", done: true } });
}

async function openMain(app) {
  const opened = await app.open("main", { table: null });
  const { page } = opened;
  await expect(page.locator("#day-title")).not.toBeEmpty();
  // Days left open in the past bring the morning review first.
  await page.waitForFunction(() => $("review").open);
  await page.evaluate(() => $("review").close());
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.evaluate(() => { Math.random = () => 0.5; });
  await expect(page.locator("#preview input.task")).toHaveCount(3);
  return opened;
}

async function violations(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axe.source);
  return page.evaluate(async () => {
    const result = await window.axe.run({ exclude: [["svg[aria-hidden=true]"]] }, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] } });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

async function openOn(app, page, text) {
  const asked = app.calls.length;
  const answered = app.answered.length;
  await page.locator(`#preview input.task[data-text="${text}"] ~ .tools .edit`).click();
  await expect(page.locator("#task")).toBeVisible();
  await expect(page.locator("#task-title")).toHaveText(text);
  // The stretches and the notifications' state arrive after the dialog opens.
  const late = (list) => list.filter((c) => c.cmd === "stretches" || c.cmd === "settings").length;
  await expect.poll(() => late(app.calls.slice(asked)) > 0 && late(app.answered.slice(answered)) === late(app.calls.slice(asked))).toBe(true);
  await frames(page);
  await page.evaluate(() => { $("task").scrollTop = 0; });
}

for (const scheme of ["light", "dark"]) {
  test.describe(`in ${scheme}`, () => {
    test.use({ colorScheme: scheme });
    test.describe.configure({ timeout: 120000 });

    test("the task dialog: planned and reminded, tracked, done", async ({ app }) => {
      await fill(app);
      const { page, problems } = await openMain(app);
      // Tall enough for the whole dialog, footer included.
      await page.setViewportSize({ width: 980, height: 1200 });
      for (const [name, text] of [["planned", "Write the report #work"], ["tracked", "Sort the photos"], ["done", "Water the plants #home"]]) {
        await openOn(app, page, text);
        if (name === "tracked") await expect(page.locator("#stretches li")).toHaveCount(1);
        await expect(page.locator("#task")).toHaveScreenshot(`dialog-${name}-${scheme}.png`, SHOT);
        expect(await violations(page), name).toEqual([]);
        await page.locator("#t-cancel").click();
        await expect(page.locator("#task")).toBeHidden();
      }
      expect(problems).toEqual([]);
    });

    test("Unfinished, search, history and the label popover", async ({ app }) => {
      await fill(app);
      const { page, problems } = await openMain(app);
      const content = page.locator("main.content");

      await page.locator("#nav-unfinished").click();
      await expect(page.locator("#unfinished-list .row")).toHaveCount(4);
      await page.locator("#unfinished-sub").click();
      await expect(content).toHaveScreenshot(`unfinished-${scheme}.png`, SHOT);
      expect(await violations(page), "unfinished").toEqual([]);

      await page.locator("#search").fill("the");
      await expect(page.locator("#search-list .row")).toHaveCount(6);
      await expect(content).toHaveScreenshot(`search-${scheme}.png`, SHOT);
      expect(await violations(page), "search").toEqual([]);
      await page.locator("#search").fill("");
      await expect(page.locator("#view-day")).toBeVisible();

      await page.locator("#history-open").click();
      await expect(page.locator("#history-text")).not.toBeEmpty();
      await expect(page.locator("#history-restore")).toBeEnabled();
      // The versions are stamped by the wall clock, not the test's: their
      // words are checked, their pixels masked.
      const options = await page.locator("#history-list option").allTextContents();
      for (const option of options) expect(option).toMatch(/^\d{1,2} \S+, \d\d:\d\d:\d\d(, version \d+)?$/);
      // Versions saved within one second still read apart.
      expect(new Set(options).size).toBe(options.length);
      await expect(page.locator("#history")).toHaveScreenshot(`history-${scheme}.png`, { ...SHOT, mask: [page.locator("#history-list option")] });
      expect(await violations(page), "history").toEqual([]);
      await page.locator("#history-cancel").click();

      await page.locator('#preview .tools button[aria-label="Labels for Sort the photos"]').click();
      await expect(page.locator("#labeler")).toBeVisible();
      await expect(page.locator("#labeler")).toHaveScreenshot(`labeler-${scheme}.png`, SHOT);
      expect(await violations(page), "labeler").toEqual([]);
      expect(problems).toEqual([]);
    });
  });
}
