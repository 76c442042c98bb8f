// The panda's world as drawn, compared pixel by pixel with pictures checked
// by eye once: every landscape under every sky, the hero with each worn
// thing, and the shop, in light and dark, at a fixed clock with
// Math.random seeded.
const { test, expect } = require("./app");
const { openFixture } = require("./fixture");

const SCHEMES = ["light", "dark"];
const SKIES = ["dawn", "day", "dusk", "night"];
const WORN = ["flower", "straw", "leafcap", "towel", "beanie", "crown", "glasses", "shades", "scarf", "bow", "bell"];
// Eight whole scenes take a while to capture on a loaded machine.
const SHOT = { maxDiffPixelRatio: 0.01, animations: "disabled", timeout: 30000 };
test.describe.configure({ timeout: 90000 });
// The test page's own layout: bands stacked, heroes in a grid.
const CSS = "body { display: block; overflow: visible; } #shots { width: 860px; display: grid; gap: 4px; } " +
  ".shot-grid { grid-template-columns: repeat(5, 122px); grid-auto-rows: 134px; } .shot { width: 860px; height: 120px; }";

const bands = Array.from({ length: 8 }, (_, r) => `<svg id="band-${r}" class="grove shot"></svg>`).join("");
const heroes = ["none", ...WORN].map((id) => `<svg id="hero-${id}" class="hero-panda" viewBox="-1 -14 122 134"></svg>`).join("");

for (const scheme of SCHEMES) {
  test.describe(`in ${scheme}`, () => {
    test.use({ colorScheme: scheme, viewport: { width: 900, height: 1100 } });

    for (const sky of SKIES) {
      test(`eight landscapes at ${sky}, with stalks, shoots, fallen leaves and garden things`, async ({ page }) => {
        const problems = await openFixture(page, { scripts: ["common.js", "grove.js", "scene.js"], body: `<div id="shots">${bands}</div>`, css: CSS });
        await page.evaluate((sky) => {
          const tasks = [["Write the report", true], ["Call mum", false], ["Buy bamboo", true], ["Water the plants", true], ["Tidy up", false]];
          const things = [["pond", "tea"], ["lantern", "stones"], ["blossom", "fireflies"], ["kite"], ["snowpanda"], ["telescope"], [], ["fireflies", "lantern"]];
          for (let r = 0; r < 8; r++) {
            drawWorld($(`band-${r}`), { region: r, sky, tasks, dry: r % 2 === 1, fallen: r, things: things[r], wear: r % 3 ? [] : ["straw", "scarf"] });
          }
        }, sky);
        await expect(page.locator("#shots")).toHaveScreenshot(`band-${sky}-${scheme}.png`, SHOT);
        expect(problems).toEqual([]);
      });
    }

    test("the hero with each worn thing, and asleep and cheering", async ({ page }) => {
      await openFixture(page, { scripts: ["common.js", "grove.js", "scene.js"], body: `<div id="shots" class="shot-grid">${heroes}` +
        '<svg id="hero-sleep" class="hero-panda" viewBox="-1 -14 122 134"></svg><svg id="hero-cheer" class="hero-panda" viewBox="-1 -14 122 134"></svg></div>', css: CSS });
      await page.evaluate((worn) => {
        drawPanda(svgEl("g", { class: "panda" }, $("hero-none")), "idle", []);
        for (const id of worn) drawPanda(svgEl("g", { class: "panda" }, $(`hero-${id}`)), "idle", [id]);
        drawPanda(svgEl("g", { class: "panda" }, $("hero-sleep")), "sleep", ["beanie"]);
        drawPanda(svgEl("g", { class: "panda" }, $("hero-cheer")), "cheer", ["crown", "shades", "bow"]);
      }, WORN);
      await expect(page.locator("#shots")).toHaveScreenshot(`hero-${scheme}.png`, SHOT);
    });
  });
}

for (const scheme of SCHEMES) {
  test(`the shop in ${scheme}`, async ({ app }) => {
    const { page, problems } = await app.open("main");
    await page.emulateMedia({ colorScheme: scheme });
    await page.setViewportSize({ width: 980, height: 1800 });
    await page.evaluate(async () => {
      await refreshGame();
      $("view-day").hidden = true;
      $("view-progress").hidden = false;
      pickTab("shop");
    });
    await expect(page.locator("#tab-shop")).toHaveScreenshot(`shop-${scheme}.png`, SHOT);
    expect(problems).toEqual([]);
  });
}
