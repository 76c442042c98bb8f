// A page that stays open while the time zone changes writes every time and
// date in the new zone. The page's zone is moved through the browser's own
// override (the app's web engine follows the system's zone the same way),
// then the page hears "changed", as the app sends after it noticed.
const { test, expect } = require("./app");
const { TODAY, openMain, warsaw } = require("./views");

test.use({ appOptions: { movingZone: true } });

async function moveZone(app, page, zone) {
  await app.moveZone(zone);
  expect(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone)).toBe(zone);
}

test("a reminder's time follows the zone the page is in now", async ({ app }) => {
  await app.host.ask({ cmd: "add_task", args: { date: TODAY, text: "Call Anna", remind: warsaw(TODAY, 11, 0), note: "", link: "" } });
  const { page, problems } = await openMain(app);
  const plan = page.locator("#preview .plan");
  await expect(plan).toHaveText("Reminder 11:00");
  await moveZone(app, page, "Asia/Tokyo");
  await expect(plan).toHaveText("Reminder 19:00");
  const pop = await app.open("popover");
  await expect(pop.page.locator("#list .pop-row")).toContainText("19:00");
  await moveZone(app, pop.page, "America/New_York");
  await expect(pop.page.locator("#list .pop-row")).toContainText("05:00");
  expect(problems).toEqual([]);
});

test("the heading and the panel's title name the day shown after a change of zone", async ({ app }) => {
  const { page, problems } = await openMain(app);
  const pop = await app.open("popover");
  await expect(page.locator("#day-date")).toHaveText("Thursday, December 17");
  await expect(pop.page.locator("#day-title")).toHaveText("Thursday,\u00a0December\u00a017");
  // Noon of the 17th at +14 is still the 16th in Warsaw: a formatter left
  // from the old zone would write the wrong day.
  await moveZone(app, page, "Pacific/Kiritimati");
  await page.evaluate(() => refresh());
  await expect(page.locator("#day-date")).toHaveText("Thursday, December 17");
  await expect(pop.page.locator("#day-title")).toHaveText("Thursday,\u00a0December\u00a017");
  expect(await page.evaluate(() => fmt("2026-12-17", { day: "numeric" }))).toBe("17");
  expect(problems).toEqual([]);
});
