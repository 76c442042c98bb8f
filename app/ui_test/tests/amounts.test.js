// A number field and its unit ("30 min") stay on one line at every width
// the window's rows wrap at, in English, Polish and German: the unit never
// wraps alone onto a line of its own.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const EVENING = Date.UTC(2026, 11, 17, 17, 0, 0);
const LANGS = ["en", "pl", "de"];
// From the window's default width down past its smallest at large text
// (760 / 1.5).
const WIDTHS = Array.from({ length: 34 }, (_, i) => 980 - i * 20);

test.describe.configure({ timeout: 120000 });

const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// The unit's middle lies within the height of its field's stepper, and the
// unit stands to the right of it.
const together = (page, field) => page.evaluate((id) => {
  const input = document.getElementById(id);
  const group = input.closest(".stepper") || input;
  const unit = group.nextElementSibling;
  const g = group.getBoundingClientRect();
  const u = unit.getBoundingClientRect();
  const middle = (u.top + u.bottom) / 2;
  return { text: unit.textContent, sameLine: middle >= g.top && middle <= g.bottom && u.left >= g.right };
}, field);

const OPENERS = [
  { name: "the task dialog", field: "t-minutes", open: () => openTask(current.tasks[0], date, false), close: () => $("task").close() },
  { name: "a new task at a time", field: "slot-minutes", open: () => openSlot(date, 600), close: () => $("slot").close() },
];

for (const lang of LANGS) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang, clock: EVENING } });

    for (const { name, field, open, close } of OPENERS) {
      test(`in ${name}, the minutes and their unit share a line at every width (${lang})`, async ({ app }) => {
        await writeDay(app, TODAY, "- [ ] Write the report at 10:00\n");
        const { page, problems } = await openMain(app);
        await expect(page.locator("#preview input.task")).toHaveCount(1);
        await page.evaluate(open);
        await expect(page.locator(`#${field}`)).toBeVisible();
        const apart = [];
        for (const width of WIDTHS) {
          await page.setViewportSize({ width, height: 520 });
          await frames(page);
          const seen = await together(page, field);
          if (!seen.sameLine) apart.push(`${width}: ${seen.text}`);
        }
        expect(apart).toEqual([]);
        await page.evaluate(close);
        expect(problems).toEqual([]);
      });
    }

    test(`in the focus chooser, the minutes and their unit share a line at every width (${lang})`, async ({ app }) => {
      await writeDay(app, TODAY, "- [ ] Write the report\n");
      const { page, problems } = await openMain(app);
      await expect(page.locator("#preview input.task")).toHaveCount(1);
      await page.locator("#focus-open").click();
      await expect(page.locator("#focus-minutes")).toBeVisible();
      const apart = [];
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: 520 });
        await frames(page);
        const seen = await together(page, "focus-minutes");
        if (!seen.sameLine) apart.push(`${width}: ${seen.text}`);
      }
      expect(apart).toEqual([]);
      expect(problems).toEqual([]);
    });
  });
}
