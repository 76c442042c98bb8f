// The style sheet: its tokens in each appearance, label colours, the
// page-wide layout, and the fixture page of shared controls as it looks
// and as a screen reader meets it in light, dark and increased contrast.
const { test, expect } = require("./app");
const axe = require("axe-core");

const FIXTURE = "fixture/kit.html";

const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;

test("window colours per appearance; increased contrast draws lines in the text colour", async ({ app }) => {
  const { page, problems } = await app.open("main");
  const look = () => page.evaluate(() => {
    const body = getComputedStyle(document.body);
    const side = getComputedStyle(document.querySelector(".sidebar"));
    const field = getComputedStyle($("search"));
    return [body.backgroundColor, body.color, side.borderRightColor, field.borderTopColor];
  });
  expect(await look()).toEqual([rgb("#fafcf7"), rgb("#15241a"), rgb("#c5d8bf"), rgb("#72877a")]);
  await page.emulateMedia({ colorScheme: "dark" });
  expect(await look()).toEqual([rgb("#131d18"), rgb("#e6f1e4"), rgb("#2a4131"), rgb("#5b7763")]);
  await page.emulateMedia({ colorScheme: "light", contrast: "more" });
  expect(await look()).toEqual([rgb("#fafcf7"), rgb("#15241a"), rgb("#15241a"), rgb("#15241a")]);
  expect(problems).toEqual([]);
});

test("label chips: named colours, gray for the unknown, custom tints; a theme setting --air leaves them alone", async ({ app }) => {
  const { page } = await app.open("main", { page: FIXTURE, table: null });
  const chip = () => page.evaluate(() => {
    const make = (color) => {
      const e = document.createElement("span");
      e.className = "lab";
      e.textContent = "x";
      tint(e, color);
      document.body.append(e);
      const s = getComputedStyle(e);
      return [s.backgroundColor, s.color];
    };
    const fur = getComputedStyle(document.documentElement).getPropertyValue("--fur").trim();
    return { teal: make("teal"), odd: make("mauve"), custom: make("#2f9e44"), tints: customTints("#2f9e44"), fur };
  });
  const light = await chip();
  expect(light.teal).toEqual([rgb("#daf1ef"), rgb("#0b5753")]);
  expect(light.odd).toEqual([rgb("#eceef0"), rgb("#464a51")]);
  expect(light.custom).toEqual([rgb(light.tints["--bg-l"]), rgb(light.tints["--fg-l"])]);
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await chip();
  expect(dark.teal).toEqual([rgb("#133938"), rgb("#97e3df")]);
  expect(dark.custom).toEqual([rgb(dark.tints["--bg-d"]), rgb(dark.tints["--fg-d"])]);
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate(() => paintTheme("plain", ':root[data-theme="plain"] {\n  --air: #000000;\n}'));
  const themed = await chip();
  expect(themed.teal).toEqual([rgb("#daf1ef"), rgb("#0b5753")]);
  expect(themed.fur).toBe("#ffffff");
  expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(rgb("#000000"));
  // Increased contrast: every chip gets a rim of its text colour.
  await page.emulateMedia({ colorScheme: "light", contrast: "more" });
  expect(await page.evaluate(() => getComputedStyle(document.querySelector(".lab")).boxShadow)).toContain(rgb("#1b5e29"));
});

test("layout: the sidebar narrows at 899 pixels, the document never scrolls, hidden beats display", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  const width = () => page.evaluate(() => Math.round(document.querySelector(".sidebar").getBoundingClientRect().width));
  await page.setViewportSize({ width: 900, height: 680 });
  expect(await width()).toBe(264);
  await page.setViewportSize({ width: 899, height: 680 });
  expect(await width()).toBe(220);
  const got = await page.evaluate(() => {
    const grid = document.createElement("div");
    grid.className = "pane";
    grid.hidden = true;
    document.body.append(grid);
    const tall = document.createElement("div");
    tall.style.height = "5000px";
    $("view-day").append(tall);
    return [getComputedStyle(grid).display, getComputedStyle(document.body).overflow,
      document.scrollingElement.scrollHeight <= innerHeight, $("view-day").parentElement.scrollHeight > innerHeight];
  });
  expect(got).toEqual(["none", "hidden", true, true]);
});

test("motion: meters glide, and jump under reduced motion", async ({ app }) => {
  const { page } = await app.open("main", { page: FIXTURE, table: null });
  const duration = () => page.evaluate(() => getComputedStyle($("meter-fill")).transitionDuration);
  expect(await duration()).toBe("0.4s");
  await page.emulateMedia({ reducedMotion: "reduce" });
  expect(await duration()).toBe("0s");
});

const THEMES = {
  light: { colorScheme: "light", contrast: "no-preference" },
  dark: { colorScheme: "dark", contrast: "no-preference" },
  contrast: { colorScheme: "light", contrast: "more" },
};

for (const [name, media] of Object.entries(THEMES)) {
  test(`shared controls in ${name}: as drawn, and no WCAG 2 A or AA violation`, async ({ app }) => {
    const { page, problems } = await app.open("main", { page: FIXTURE });
    await page.emulateMedia(media);
    await expect(page).toHaveScreenshot(`controls-${name}.png`, { fullPage: true, maxDiffPixelRatio: 0.01 });
    await page.evaluate(axe.source);
    const scan = () => page.evaluate(async () => {
      const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] } });
      return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
    });
    expect(await scan()).toEqual([]);
    // With a box open: the calendar and the clock.
    await page.locator("#p-both + button.pick").click();
    await expect(page.locator(".pick-box")).toBeVisible();
    await expect(page.locator(".pick-box")).toHaveScreenshot(`picker-${name}.png`, { maxDiffPixelRatio: 0.01 });
    expect(await scan()).toEqual([]);
    expect(problems).toEqual([]);
  });
}
