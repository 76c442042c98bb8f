// Start-up does not depend on the order in which the page's scripts finish
// loading: a slow script delays it, but the morning review still shows at
// launch and nothing fails on the way.
const { test, expect } = require("./app");
const { writeDay } = require("./views");

for (const late of ["evening.js", "review.js", "lists.js"]) {
  test(`the morning review shows at launch while ${late} arrives late`, async ({ app }) => {
    await writeDay(app, "2026-12-16", "- [ ] Left over\n- [ ] Another one\n");
    await app.context.route(`**/${late}`, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.fallback();
    });
    const { page, problems } = await app.open("main");
    await expect(page.locator("#review")).toBeVisible({ timeout: 10000 });
    await expect(page.locator("#review-text")).toHaveText("2 tasks are still open from yesterday.");
    await expect(page.locator("#review-all")).toBeFocused();
    expect(problems).toEqual([]);
  });
}

// A change heard while the page is still starting (the window gaining the
// focus, another program's write) waits for the first day to be open: it
// never asks for the day of an empty date, and no error shows at launch.
for (const heard of ["focus", "changed"]) {
  test(`a ${heard} heard between today's date and today's page brings no error`, async ({ app }) => {
    await writeDay(app, "2026-12-17", "- [ ] Water the plants\n");
    // The labels are loaded between reading today's date and opening its
    // page: the change arrives there, and the labels' answer waits for the
    // page's refresh to be due.
    await app.context.addInitScript((kind) => {
      const real = window.__corvaneHost;
      let held = false;
      window.__corvaneHost = async (text) => {
        const message = JSON.parse(text);
        if (message.cmd === "labels" && !held && window.__L10N__ !== undefined && typeof today === "string" && today) {
          held = true;
          if (kind === "focus") window.dispatchEvent(new Event("focus"));
          else window.__corvaneEvent("changed", null);
          await new Promise((resolve) => setTimeout(resolve, 200));
        }
        return real(text);
      };
    }, heard);
    const { page, problems } = await app.open("main");
    await expect(page.locator("#preview input.task")).toHaveCount(1);
    // The refresh the change asked for runs once the day is open.
    await expect.poll(() => app.calls.filter((c) => c.cmd === "get_today").length).toBeGreaterThan(1);
    await expect.poll(() => app.calls.filter((c) => c.cmd === "day").length).toBeGreaterThan(1);
    expect(app.calls.filter((c) => c.cmd === "day").map((c) => c.args.date)).not.toContain("");
    await expect(page.locator("#error")).toBeHidden();
    expect(problems).toEqual([]);
  });
}

// The settings window's first paint comes once all its scripts have run:
// a pane whose script arrives after the settings' answer is painted all
// the same, and nothing fails on the way.
const SETTINGS_LATE = [
  ["ai.js", async (page) => expect(page.locator("#connect")).toContainText("connect claude", { timeout: 10000 })],
  ["appearance.js", async (page) => expect(page.locator("#themes button").first()).toBeAttached({ timeout: 10000 })],
  ["export.js", async (page) => expect(page.locator("#export-from")).toHaveValue(/^\d{4}-\d{2}-\d{2}$/, { timeout: 10000 })],
];
for (const [late, painted] of SETTINGS_LATE) {
  test(`the settings paint every pane at launch while ${late} arrives late`, async ({ app }) => {
    await app.context.route(`**/${late}`, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.fallback();
    });
    const { page, problems } = await app.open("settings");
    await expect(page.locator("#version")).not.toBeEmpty({ timeout: 10000 });
    await painted(page);
    expect(problems).toEqual([]);
  });
}

// The labels and today's page are asked together at launch, not one after
// the other: the labels' answer is held until today's page has been asked
// for (or a long while has passed), and the page still draws the day with
// its labels' colours.
test("at launch today's page is asked for while the labels are still on their way", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "red" } });
  await writeDay(app, "2026-12-17", "- [ ] Water the plants #work\n");
  await app.context.addInitScript(() => {
    const real = window.__corvaneHost;
    let dayAsked = null;
    const asked = new Promise((resolve) => { dayAsked = resolve; });
    window.__labelsHeld = null;
    window.__corvaneHost = async (text) => {
      const message = JSON.parse(text);
      if (message.cmd === "day") dayAsked(true);
      if (message.cmd === "labels" && window.__labelsHeld === null) {
        window.__labelsHeld = "holding";
        window.__labelsHeld = await Promise.race([asked, new Promise((resolve) => setTimeout(() => resolve(false), 3000))]);
      }
      return real(text);
    };
  });
  const { page, problems } = await app.open("main");
  await expect(page.locator("#preview .tools")).toHaveCount(1, { timeout: 10000 });
  expect(await page.evaluate(() => window.__labelsHeld)).toBe(true);
  await expect(page.locator("#preview span.label")).toHaveAttribute("data-color", "red");
  expect(problems).toEqual([]);
});
