// The frames as a screen reader meets them: axe's WCAG 2 A and AA rules
// over each page as it loads, every control named.
const { test, expect, PAGE_OF } = require("./app");
const axe = require("axe-core");

for (const label of Object.keys(PAGE_OF)) {
  test(`${label}: no WCAG 2 A or AA violation in the frame`, async ({ app }) => {
    const { page } = await app.open(label);
    // Evaluated by the test, not loaded by the page: the policy would
    // rightly refuse a script from elsewhere.
    await page.evaluate(axe.source);
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] } });
      return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
    });
    expect(violations).toEqual([]);
  });
}
