// The main window's views as a screen reader and a voice user meet them,
// in English, Polish and German: axe's WCAG 2 and best-practice rules, and
// every control named by the words it shows first (so that saying what is
// on the screen reaches it). Left out, as they cannot apply to one app
// window: "bypass" and "skip-link" (no pages to skip through), "region"
// (the window's parts are its landmarks; a toast or a popover stands
// outside them by design), "page-has-heading-one" (a view's heading may be
// for screen readers only, and each view has one).
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");
const axe = require("axe-core");

const OFF = ["bypass", "skip-link", "region", "page-has-heading-one"];

async function violations(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axe.source);
  return page.evaluate(async (off) => {
    const rules = Object.fromEntries(off.map((id) => [id, { enabled: false }]));
    rules["label-content-name-mismatch"] = { enabled: true };
    const result = await window.axe.run({ exclude: [["svg[aria-hidden=true]"]] },
      { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] }, rules });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  }, OFF);
}

for (const lang of ["en", "pl", "de"]) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang } });

    test(`each view's controls are named by the words they show, and its landmarks and headings are in order (${lang})`, async ({ app }) => {
      test.slow();
      await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
      await writeDay(app, TODAY, "- [ ] Call the dentist #work\n- [x] Water the plants\n");
      await app.host.ask({ cmd: "add_quick", args: { date: TODAY, text: "Weekly planning #work", literal: true, note: "", link: "" } });
      const day = await app.host.ask({ cmd: "day", args: { date: TODAY } });
      const planning = day.tasks.find((t) => t.text.startsWith("Weekly planning"));
      await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: planning.index, text: planning.text, to: TODAY, start: 11 * 60, minutes: 45 } });
      await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Stretch for ten minutes", rule: { unit: "day", every: 1, start: TODAY }, remind: "07:30", minutes: 15 } });
      const { page } = await openMain(app);
      await expect(page.locator("#label-filter .lab").first()).toBeVisible();
      expect(await violations(page), "the day").toEqual([]);

      await page.locator("#preview .tools .edit").first().click();
      await expect(page.locator("#task")).toBeVisible();
      expect(await violations(page), "the task dialog").toEqual([]);
      await page.keyboard.press("Escape");
      await expect(page.locator("#task")).toBeHidden();

      await page.locator("#nav-calendar").click();
      await expect(page.locator(".cal-week .cal-headday").first()).toBeVisible();
      expect(await violations(page), "the week").toEqual([]);
      await page.locator("#cal-month").click();
      await expect(page.locator(".cal-chip").first()).toBeVisible();
      expect(await violations(page), "the month").toEqual([]);

      await page.locator("#nav-progress").click();
      for (const tab of ["quests", "journey", "shop", "numbers"]) {
        await page.locator(`#home-tab-${tab}`).click();
        await expect(page.locator(`#tab-${tab}`)).toBeVisible();
        expect(await violations(page), `the panda's ${tab}`).toEqual([]);
      }
    });
  });
}
