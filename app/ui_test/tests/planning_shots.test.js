// The planning views as drawn, in light and dark: the week, the month, the
// routines and a routine's dialog, the Numbers tab, the evening, the
// morning review and the guide, each compared by pixels with the pictures
// checked by eye once. The page clock stands still at 18:00 in Warsaw,
// chance is fixed and motion reduced, so each picture is the same every run.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const EVENING = Date.UTC(2026, 11, 17, 17, 0, 0);
const SHOT = { maxDiffPixelRatio: 0.01, animations: "disabled", caret: "hide", timeout: 30000 };

test.describe.configure({ timeout: 180000 });
test.use({ appOptions: { clock: EVENING } });

async function fill(app) {
  for (const [name, color] of [["home", "green"], ["work", "blue"]]) await app.host.ask({ cmd: "set_label", args: { name, color } });
  await writeDay(app, "2026-12-15", "- [x] Dentist\n- [x] Read a chapter\n- [x] Water the plants\n");
  await writeDay(app, "2026-12-16", "- [x] Call the bank #work\n- [ ] Left over\n");
  await writeDay(app, TODAY, "- [x] Shop #home\n- [ ] Laundry #home\n- [ ] Taxes\n- [x] Reply to Ann #work\n");
  await writeDay(app, "2026-12-18", "- [ ] Pack for the trip\n");
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Standup #work", start: 600, minutes: 15 } });
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Review the plan", start: 605, minutes: 10 } });
  await app.host.ask({ cmd: "add_at", args: { date: "2026-12-18", text: "Lunch with Eva", start: 750, minutes: 60 } });
  await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Walk", rule: { unit: "day", every: 1, start: TODAY }, remind: "08:00", minutes: 30 } });
  await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Plan the week", rule: { unit: "week", every: 1, start: TODAY, weekdays: [1] }, remind: "09:00", minutes: 20 } });
}

// Everything that moves or speaks by chance held still.
async function steady(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
  await page.evaluate(() => { Math.random = () => 0.5; });
}

for (const scheme of ["light", "dark"]) {
  test(`the planning views in ${scheme}, as drawn`, async ({ app }) => {
    await fill(app);
    const { page, problems } = await openMain(app);
    await steady(page, scheme);
    const content = page.locator("main.content");

    // Yesterday's open task: the morning review opens at start.
    await expect(page.locator("#review")).toBeVisible();
    await expect(page.locator("#review")).toHaveScreenshot(`review-${scheme}.png`, SHOT);
    await page.keyboard.press("Escape");
    await expect(page.locator("#review")).toBeHidden();

    await page.locator("#nav-calendar").click();
    await expect(page.locator(".cal-block", { hasText: "Standup" })).toBeVisible();
    await page.evaluate(() => { const s = $("cal-body").querySelector(".cal-scroll"); if (s) s.scrollTop = 7 * 60; });
    await expect(content).toHaveScreenshot(`week-${scheme}.png`, SHOT);
    await page.locator("#cal-month").click();
    await expect(page.locator(".cal-cell")).toHaveCount(42);
    await expect(content).toHaveScreenshot(`month-${scheme}.png`, SHOT);

    await page.locator("#nav-routines").click();
    await expect(page.getByRole("button", { name: "Edit: Walk" })).toBeVisible();
    await expect(content).toHaveScreenshot(`routines-${scheme}.png`, SHOT);
    await page.getByRole("button", { name: "Edit: Walk" }).click();
    await expect(page.locator("#r-about")).toContainText("Next:");
    await expect(page.locator("#routine")).toHaveScreenshot(`routine-dialog-${scheme}.png`, SHOT);
    await page.keyboard.press("Escape");
    await expect(page.locator("#routine")).toBeHidden();

    await page.locator("#nav-progress").click();
    await page.getByRole("tab", { name: "Numbers" }).click();
    await expect(page.locator("#weekly-body")).toBeVisible();
    await expect(content).toHaveScreenshot(`numbers-${scheme}.png`, SHOT);

    await page.locator("#nav-today").click();
    await page.locator("#close-open").click();
    await expect(page.locator("#evening")).toBeVisible();
    await expect(page.locator("#evening")).toHaveScreenshot(`evening-${scheme}.png`, SHOT);
    await page.keyboard.press("Escape");
    await expect(page.locator("#evening")).toBeHidden();

    await app.host.ask({ cmd: "set_onboarded", args: { done: false } });
    await page.evaluate(() => refresh());
    await expect(page.locator("#guide")).toBeVisible();
    await expect(page.locator("#guide")).toHaveScreenshot(`guide-${scheme}.png`, SHOT);
    expect(problems).toEqual([]);
  });
}
