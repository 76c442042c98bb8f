// A main page loaded again in its window (as the app does when the page's
// web process ended) gets back the task that was being typed, and only
// that: a task sent is not typed any more.
const { test, expect } = require("./app");
const { TODAY, openMain, tasksOf } = require("./views");

test("the task being typed comes back into the add field after the page is loaded again, until it is added", async ({ app }) => {
  const { page, problems } = await openMain(app);
  await page.locator("#add-input").fill("Call the plumber");
  await page.reload();
  await expect(page.locator("#day-title")).not.toBeEmpty();
  await expect(page.locator("#add-input")).toHaveValue("Call the plumber");
  await page.locator("#add-input").press("Enter");
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.map((x) => x.text))).toEqual(["Call the plumber"]);
  await expect(page.locator("#add-input")).toHaveValue("");
  await page.reload();
  await expect(page.locator("#day-title")).not.toBeEmpty();
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  await expect(page.locator("#add-input")).toHaveValue("");
  expect(problems).toEqual([]);
});
