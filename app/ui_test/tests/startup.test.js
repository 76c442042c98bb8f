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
