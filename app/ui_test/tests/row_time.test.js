// A task's row tells a screen reader its time after its own words: the
// checkbox is named by the task and described by its planned hours and
// its reminder (or when it was finished), in the day view and the panel.
const { test, expect } = require("./app");
const { TODAY, warsaw, openMain, writeDay } = require("./views");

const ROWS = [
  // [task, its name begins with, its description]
  ["Call the dentist", "Call the dentist", "21:00 to 21:45"],
  ["Buy bamboo shoots", "Buy bamboo shoots", "Reminder 19:45"],
  ["Pay the rent", "Pay the rent", "20:00 to 20:30, Reminder 19:50"],
  ["Water the plants", "Water the plants", ""],
];

async function plan(app) {
  await writeDay(app, TODAY, "- [ ] Call the dentist\n- [ ] Buy bamboo shoots\n- [ ] Pay the rent\n- [ ] Water the plants\n");
  await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 0, text: "Call the dentist", to: TODAY, start: 21 * 60, minutes: 45 } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 1, text: "Buy bamboo shoots", at: warsaw(TODAY, 19, 45) } });
  await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 2, text: "Pay the rent", to: TODAY, start: 20 * 60, minutes: 30 } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 2, text: "Pay the rent", at: warsaw(TODAY, 19, 50) } });
}

async function checkRows(boxes) {
  await expect(boxes).toHaveCount(ROWS.length);
  for (const [i, [, name, description]] of ROWS.entries()) {
    const box = boxes.nth(i);
    await expect(box).toHaveAccessibleName(new RegExp(`^${name}`));
    await expect(box).toHaveAccessibleDescription(description);
  }
}

test("the day view's rows say their planned time and reminder after their words", async ({ app }) => {
  await plan(app);
  const { page } = await openMain(app);
  await checkRows(page.locator("#preview input.task"));
});

test("the panel's rows say their planned time and reminder after their words", async ({ app }) => {
  await plan(app);
  const { page } = await app.open("popover");
  await checkRows(page.locator("#list input.task"));
  // The time beside a planned row names a start, not a reminder.
  await expect(page.locator("#list .pop-row").first().locator(".pop-time")).toHaveAccessibleName("Starts 21:00");
});

test("a row whose time is taken away says no time, and a finished one says when", async ({ app }) => {
  await plan(app);
  const { page } = await openMain(app);
  const box = (text) => page.locator(`#preview input.task[data-text="${text}"]`);
  await expect(box("Call the dentist")).toHaveAccessibleDescription("21:00 to 21:45");
  await expect(box("Buy bamboo shoots")).toHaveAccessibleDescription("Reminder 19:45");
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 1, text: "Buy bamboo shoots", at: null } });
  await box("Call the dentist").check();
  await expect(box("Call the dentist")).toBeChecked();
  await expect(box("Call the dentist")).toHaveAccessibleDescription(/^Finished \d\d:\d\d$/);
  await expect(box("Buy bamboo shoots")).toHaveAccessibleDescription("");
});
