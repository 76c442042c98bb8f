// The planning views as a screen reader meets them: axe's WCAG 2 A and AA
// rules over the week, the month, the routine dialog, the Numbers tab, the
// evening, the review and the guide, in light and dark.
const { test, expect } = require("./app");
const axe = require("axe-core");
const { TODAY, openMain, writeDay } = require("./views");

const EVENING = Date.UTC(2026, 11, 17, 17, 0, 0);

const scan = (page) => page.evaluate(async () => {
  const result = await window.axe.run({ exclude: [["svg[aria-hidden=true]"]] }, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] } });
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
});

test.describe.configure({ timeout: 120000 });
test.use({ appOptions: { clock: EVENING } });

async function fill(app) {
  await writeDay(app, "2026-12-16", "- [ ] Left over\n");
  await writeDay(app, TODAY, "- [x] Shop #home\n- [ ] Laundry\n- [ ] Taxes\n");
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Standup", start: 600, minutes: 15 } });
  await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Walk", rule: { unit: "day", every: 1, start: TODAY }, remind: "08:00", minutes: 30 } });
}

for (const scheme of ["light", "dark"]) {
  test(`no WCAG 2 A or AA violation in the planning views in ${scheme}`, async ({ app }) => {
    await fill(app);
    const { page, problems } = await openMain(app);
    await page.emulateMedia({ colorScheme: scheme });
    await page.evaluate(axe.source);
    const found = {};
    // Yesterday's open task: the morning review opens at start.
    await expect(page.locator("#review")).toBeVisible();
    await page.locator("#review-pick").click();
    found.review = await scan(page);
    await page.keyboard.press("Escape");
    await expect(page.locator("#review")).toBeHidden();
    await page.locator("#nav-calendar").click();
    await expect(page.locator(".cal-block").first()).toBeVisible();
    found.week = await scan(page);
    await page.locator("#cal-month").click();
    await expect(page.locator(".cal-cell")).toHaveCount(42);
    found.month = await scan(page);
    await page.locator("#nav-routines").click();
    await page.getByRole("button", { name: "Edit: Walk" }).click();
    await expect(page.locator("#r-about")).toContainText("Next:");
    found.routine = await scan(page);
    await page.keyboard.press("Escape");
    await page.locator("#nav-progress").click();
    await page.getByRole("tab", { name: "Numbers" }).click();
    await expect(page.locator("#weekly-body")).toBeVisible();
    found.numbers = await scan(page);
    await page.locator("#nav-today").click();
    await page.locator("#close-open").click();
    await expect(page.locator("#evening")).toBeVisible();
    found.evening = await scan(page);
    await page.keyboard.press("Escape");
    await expect(page.locator("#evening")).toBeHidden();
    await app.host.ask({ cmd: "set_onboarded", args: { done: false } });
    await page.evaluate(() => refresh());
    await expect(page.locator("#guide")).toBeVisible();
    found.guide = await scan(page);
    expect(found).toEqual({ review: [], week: [], month: [], routine: [], numbers: [], evening: [], guide: [] });
    expect(problems).toEqual([]);
  });
}

test("Return on a focused block opens its task", async ({ app }) => {
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Standup", start: 600, minutes: 15 } });
  const { page } = await openMain(app);
  await page.evaluate(() => { window.opened = []; window.openTask = (task, day) => window.opened.push([task.text, day]); });
  await page.locator("#nav-calendar").click();
  await page.locator(".cal-block", { hasText: "Standup" }).focus();
  await page.keyboard.press("Enter");
  await expect.poll(() => page.evaluate(() => window.opened)).toEqual([["Standup", TODAY]]);
});
