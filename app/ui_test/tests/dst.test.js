// Times a clock change skips or doubles: the add form's reminder and the
// task dialog's reminder give the instant the core's rule gives (the later
// of a doubled time, a skipped one moved on by an hour), whatever the
// page's own Date would have made of them. Host and pages in each zone.
const { test, expect } = require("./app");
const { openMain, lastArgs, writeDay, tasksOf } = require("./views");

const CASES = [
  // zone, day, time of day, the instant (UTC), what it is
  ["Europe/Warsaw", "2026-10-25", "02:30", "2026-10-25T01:30:00Z", "doubled: the second 02:30, in CET"],
  ["Europe/Warsaw", "2026-03-29", "02:30", "2026-03-29T01:30:00Z", "skipped: 03:30 CEST"],
  ["America/New_York", "2026-11-01", "01:30", "2026-11-01T06:30:00Z", "doubled: the second 01:30, in EST"],
  ["America/New_York", "2026-03-08", "02:30", "2026-03-08T07:30:00Z", "skipped: 03:30 EDT"],
  ["Australia/Lord_Howe", "2026-10-04", "02:15", "2026-10-03T16:15:00Z", "skipped by half an hour: 03:15 at +11"],
  ["Australia/Lord_Howe", "2026-04-05", "01:45", "2026-04-04T15:15:00Z", "doubled by half an hour: 01:45 at +10:30"],
];

// The clock stands an hour and three quarters before the instant: on the
// same local day in every case, so the day shown is the one of the time.
const before = (instant) => Date.parse(instant) - 105 * 60000;

for (const [tz, day, time, instant, what] of CASES) {
  test.describe(`${tz} ${day} ${time} (${what})`, () => {
    test.use({ appOptions: { tz, clock: before(instant) } });
    const expected = Date.parse(instant) / 1000;

    test("the core's rule names the instant", async ({ app }) => {
      expect(await app.host.ask({ cmd: "resolve_time", args: { date: day, time } })).toBe(expected);
    });

    test("the add form's reminder is that instant", async ({ app }) => {
      const { page, problems } = await openMain(app);
      await page.evaluate(([d, t]) => {
        $("add-date").value = d;
        $("add-time").value = t;
        $("add-remind").checked = true;
        $("add-input").value = "Night train";
        $("add-form").requestSubmit();
      }, [day, time]);
      await expect.poll(() => tasksOf(app, day).then((tasks) => tasks.length)).toBe(1);
      expect(lastArgs(app, "add_task").remind).toBe(expected);
      expect((await tasksOf(app, day))[0].remind_at).toBe(expected);
      expect(problems).toEqual([]);
    });

    test("the task dialog's reminder is that instant", async ({ app }) => {
      await writeDay(app, day, "- [ ] Night train\n");
      const { page, problems } = await openMain(app);
      await expect(page.locator("#day-date")).toContainText(String(Number(day.slice(8))));
      const dialog = page.locator("#task");
      await expect(async () => {
        if (!(await dialog.isVisible())) await page.locator('#preview input.task[data-text="Night train"] ~ .tools .edit').click({ timeout: 3000 });
        await expect(dialog).toBeVisible({ timeout: 2000 });
      }).toPass({ timeout: 20000 });
      // The field as its picker leaves it once a day and time are chosen.
      await page.evaluate((v) => {
        const field = $("remind-at");
        field.value = v;
        field.dispatchEvent(new Event("input", { bubbles: true }));
        field.dispatchEvent(new Event("change", { bubbles: true }));
      }, `${day}T${time}`);
      await page.locator("#t-save").click();
      await expect(dialog).toBeHidden();
      expect(lastArgs(app, "set_reminder").at).toBe(expected);
      expect((await tasksOf(app, day))[0].remind_at).toBe(expected);
      expect(problems).toEqual([]);
    });
  });
}
