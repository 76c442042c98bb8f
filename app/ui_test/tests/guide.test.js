// The first-run guide against the real host: a new database shows it.
const { test, expect } = require("./app");
const { TODAY, openMain, callsOf, lastArgs, writeDay, tasksOf } = require("./views");

test.use({ appOptions: { guide: true } });

test("a new database shows the guide; the sample day adds four tasks and step two follows the list", async ({ app }) => {
  const { page, problems } = await openMain(app);
  const card = page.locator("#guide");
  await expect(card).toBeVisible();
  await expect(page.locator("#guide-title")).toHaveText("Your day, in plain markdown");
  await expect(page.locator("#guide-title")).toBeFocused();
  await expect(page.locator("#guide-count")).toHaveText("Step 1 of 3");
  await expect(page.locator("#guide-back")).toBeHidden();
  await page.keyboard.press("Enter");
  await expect(page.locator("#guide-title")).toHaveText("Your first task");
  await expect(page.locator("#guide-live")).toHaveText("One is enough to start.");
  await page.locator("#guide-sample").click();
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.length)).toBe(4);
  await expect(page.locator("#preview input.task").first()).toBeFocused();
  await expect(page.locator("#guide-live")).toHaveText("I'm watching.");
  await page.locator("#preview input.task").first().check();
  await expect(page.locator("#guide-live")).toHaveText("Delicious. Thank you!");
  await expect(card).toBeVisible();
  await page.locator("#guide-next").click();
  await expect(page.locator("#guide-title")).toHaveText("When you are ready");
  await expect(page.locator("#guide-next")).toHaveText("Done");
  await page.locator("#guide-next").click();
  await expect(card).toBeHidden();
  expect(lastArgs(app, "set_onboarded")).toEqual({ done: true });
  await expect(page.locator("#add-input")).toBeFocused();
  expect(problems).toEqual([]);
});

test("on a database holding any day, the sample day adds nothing and says so", async ({ app }) => {
  await app.host.ask({ cmd: "set_onboarded", args: { done: false } });
  await writeDay(app, "2025-03-02", "old notes\n");
  const { page } = await openMain(app);
  await expect(page.locator("#guide")).toBeVisible();
  await page.locator("#guide-next").click();
  await page.locator("#guide-sample").click();
  await expect(page.locator("#guide-live")).toHaveText("Some days already hold tasks, so nothing was added.");
  await expect(page.locator("#guide-sample")).toBeHidden();
  expect(await tasksOf(app, TODAY)).toEqual([]);
});

test("by keyboard, the sample day that adds nothing hands the keyboard to the add field, not to the button it hid", async ({ app }) => {
  await app.host.ask({ cmd: "set_onboarded", args: { done: false } });
  await writeDay(app, "2025-03-02", "old notes\n");
  const { page, problems } = await openMain(app);
  await expect(page.locator("#guide-title")).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(page.locator("#guide-count")).toHaveText("Step 2 of 3");
  await expect(page.locator("#guide-title")).toBeFocused();
  const sample = page.locator("#guide-sample");
  for (let i = 0; i < 6 && !(await sample.evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press("Tab");
  await expect(sample).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(page.locator("#guide-live")).toHaveText("Some days already hold tasks, so nothing was added.");
  await expect(sample).toBeHidden();
  await expect(page.locator("#add-input")).toBeFocused();
  // The step's own words say what to do there: a typed task is added.
  await page.keyboard.type("First one");
  await page.keyboard.press("Enter");
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.map((x) => x.text))).toEqual(["First one"]);
  expect(problems).toEqual([]);
});

test("a task added elsewhere while the keyboard is on the sample day button leaves the keyboard on the step's heading", async ({ app }) => {
  const { page, problems } = await openMain(app);
  await expect(page.locator("#guide-title")).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(page.locator("#guide-count")).toHaveText("Step 2 of 3");
  const sample = page.locator("#guide-sample");
  for (let i = 0; i < 6 && !(await sample.evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press("Tab");
  await expect(sample).toBeFocused();
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "From the panel" } });
  await page.evaluate(() => refresh());
  await expect(page.locator("#guide-live")).toHaveText("I'm watching.");
  await expect(page.locator("#guide-title")).toBeFocused();
  // Tab goes on from there, to a control of the card.
  await page.keyboard.press("Tab");
  expect(await page.evaluate(() => !!document.activeElement.closest("#guide"))).toBe(true);
  expect(problems).toEqual([]);
});

test("Escape while typing in the add field does not end the guide; on an empty field it does", async ({ app }) => {
  const { page } = await openMain(app);
  await expect(page.locator("#guide")).toBeVisible();
  await page.locator("#add-input").fill("Buy");
  await page.locator("#add-input").press("Escape");
  await expect(page.locator("#guide")).toBeVisible();
  await page.locator("#add-input").fill("");
  await page.locator("#add-input").press("Escape");
  await expect(page.locator("#guide")).toBeHidden();
  await expect.poll(() => callsOf(app, "set_onboarded").length).toBe(1);
});

test("the evening and the review never open over the guide; Show the Guide Again starts at step 0", async ({ app }) => {
  await writeDay(app, "2026-12-16", "- [ ] Left over\n");
  await app.host.ask({ cmd: "set_onboarded", args: { done: false } });
  const { page } = await openMain(app);
  await expect(page.locator("#guide")).toBeVisible();
  await page.evaluate(() => Promise.all([reviewCheck(), eveningOpen()]));
  await expect(page.locator("dialog[open]")).toHaveCount(0);
  expect(callsOf(app, "review")).toEqual([]);
  await page.locator("#guide-next").click();
  await page.locator("#guide-skip").click();
  await expect(page.locator("#guide")).toBeHidden();
  // The settings window asks for the guide again; the next refresh shows it.
  await app.host.ask({ cmd: "set_onboarded", args: { done: false } });
  await page.evaluate(() => refresh());
  await expect(page.locator("#guide")).toBeVisible();
  await expect(page.locator("#guide-count")).toHaveText("Step 1 of 3");
  // After the guide, the next focus checks the review. The guide is over
  // once its end is stored: a focus while that is on its way still finds
  // the guide in the way.
  await page.locator("#guide-skip").click();
  await expect(page.locator("#guide")).toBeHidden();
  await expect.poll(() => page.evaluate(() => guide.closing)).toBe(false);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(page.locator("#review")).toBeVisible();
});

test("after the sample day the panda no longer asks for a first task", async ({ app }) => {
  const { page, problems } = await openMain(app);
  await page.locator("#guide-next").click();
  await expect(page.locator("#says")).toHaveText("I'm hungry! Add today's first task.");
  await page.locator("#guide-sample").click();
  await expect(page.locator("#guide-live")).toHaveText("I'm watching.");
  const says = (await app.host.ask({ cmd: "game" })).says;
  expect(says).not.toBe("I'm hungry! Add today's first task.");
  await expect(page.locator("#says")).toHaveText(says);
  expect(problems).toEqual([]);
});

for (const [width, height] of [[980, 680], [760, 520], [1440, 900]]) {
  test(`Next, Back and Skip keep their place from step to step and when today's list changes (${width}×${height})`, async ({ app }) => {
    const { page, problems } = await openMain(app);
    await page.setViewportSize({ width, height });
    const card = page.locator("#guide");
    const places = async () => {
      const top = (await card.boundingBox()).y;
      const out = [];
      for (const id of ["guide-next", "guide-skip"]) {
        const b = await page.locator(`#${id}`).boundingBox();
        out.push([Math.round(b.y - top), Math.round(b.x + b.width)]);
      }
      return out;
    };
    const first = await places();
    for (const step of [1, 2, 1, 0]) {
      await page.locator(step < (await page.evaluate(() => guide.step)) ? "#guide-back" : "#guide-next").click();
      await expect.poll(() => page.evaluate(() => guide.step)).toBe(step);
      expect(await places()).toEqual(first);
    }
    await page.locator("#guide-next").click();
    await page.locator("#guide-sample").click();
    await expect(page.locator("#guide-live")).toHaveText("I'm watching.");
    expect(await places()).toEqual(first);
    await page.locator("#preview input.task").first().check();
    await expect(page.locator("#guide-live")).toHaveText("Delicious. Thank you!");
    expect(await places()).toEqual(first);
    expect(problems).toEqual([]);
  });
}
