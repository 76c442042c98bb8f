// Text that sits side by side reads as separate words, and small counts
// keep their contrast on whatever they are drawn on, in light and dark.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

// The WCAG 2 contrast of an element's text against what is painted under
// it: the first backgrounds that are not transparent, blended upwards.
async function contrastOf(locator) {
  return locator.evaluate((node) => {
    const parse = (text) => {
      let m = /^rgba?\(([^)]+)\)$/.exec(text);
      if (m) {
        const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
        return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
      }
      m = /^color\(srgb ([^)]+)\)$/.exec(text);
      if (m) {
        const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
        return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
      }
      throw new Error("colour " + text);
    };
    const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
    // A faded element or one inside it shows its text through the ground
    // under the fading: its opacity thins the ink.
    const layers = [];
    let faded = 1;
    for (let e = node; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
      faded *= Number(getComputedStyle(e).opacity);
    }
    let ground = [255, 255, 255, 1];
    for (const layer of layers.reverse()) ground = over(layer, ground);
    const colour = parse(getComputedStyle(node).color);
    const ink = over([...colour.slice(0, 3), colour[3] * faded], ground);
    const lum = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [a, b] = [lum(ink), lum(ground)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  });
}

// Pixels between the end of one element's text and the start of the next.
async function gapBetween(first, second) {
  return first.evaluate((a, b) => b.getBoundingClientRect().left - a.getBoundingClientRect().right, await second.elementHandle());
}

async function labelled(app) {
  for (const old of await app.host.ask({ cmd: "labels", args: {} })) {
    await app.host.ask({ cmd: "delete_label", args: { name: old.name, strip: false } });
  }
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await app.host.ask({ cmd: "set_label", args: { name: "home", color: "green" } });
  await writeDay(app, TODAY, "- [ ] Report #work\n- [ ] Call #work\n- [x] Shop #home\n- [ ] Laundry #home\n");
}

for (const scheme of ["light", "dark"]) {
  test.describe(`in ${scheme}`, () => {
    test("the day's date and its state chip stand apart", async ({ app }) => {
      await labelled(app);
      await app.moveClock(Date.UTC(2026, 11, 19, 9, 0, 0));
      await writeDay(app, "2026-12-19", "- [ ] a\n- [x] b\n");
      const { page } = await openMain(app);
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate(() => openDay("2026-12-17"));
      await expect(page.locator("#day-title")).toHaveText("Thursday, December 17");
      await expect(page.locator("#day-state")).toHaveText("3 to do, 1 done");
      // The long date is the title itself here, so the line holds only the chip.
      await expect(page.locator("#day-date")).toBeHidden();
      await page.evaluate(() => openDay("2026-12-19"));
      await expect(page.locator("#day-date")).toHaveText("Saturday, December 19");
      await expect(page.locator("#day-state")).toHaveText("1 to do, 1 done");
      expect(await gapBetween(page.locator("#day-date"), page.locator("#day-state"))).toBeGreaterThanOrEqual(8);
      // A chip of its own: a ground of its own and room inside it.
      const chip = await page.locator("#day-state").evaluate((e) => {
        const s = getComputedStyle(e);
        return { ground: s.backgroundColor, pad: parseFloat(s.paddingLeft), round: parseFloat(s.borderTopLeftRadius) };
      });
      expect(chip.ground).not.toBe("rgba(0, 0, 0, 0)");
      expect(chip.pad).toBeGreaterThanOrEqual(6);
      expect(chip.round).toBeGreaterThan(0);
      expect(await contrastOf(page.locator("#day-state"))).toBeGreaterThanOrEqual(4.5);
    });

    test("a sidebar label's name and open count stand apart, the count legible on its chip", async ({ app }) => {
      await labelled(app);
      const { page } = await openMain(app);
      await page.emulateMedia({ colorScheme: scheme });
      for (const [name, open] of [["work", "2"], ["home", "1"]]) {
        const toggle = page.locator(`#label-filter button[data-key="label|${name}"]`);
        await expect(toggle.locator(".count")).toHaveText(open);
        expect(await gapBetween(toggle.locator(".lab-name"), toggle.locator(".count")), name).toBeGreaterThanOrEqual(4);
        expect(await contrastOf(toggle.locator(".count")), name).toBeGreaterThanOrEqual(4.5);
        expect(await contrastOf(toggle.locator(".lab-name")), name).toBeGreaterThanOrEqual(4.5);
      }
    });

    test("the count of the highlighted # suggestion keeps its contrast", async ({ app }) => {
      await labelled(app);
      const { page } = await openMain(app);
      await page.emulateMedia({ colorScheme: scheme });
      await page.locator("#add-input").fill("Plan #");
      const items = page.locator("#add-input-suggest li");
      await expect(items).toHaveCount(2);
      await expect(items.nth(0)).toHaveClass(/active/);
      for (const i of [0, 1]) {
        const count = items.nth(i).locator(".count");
        await expect(count).not.toBeEmpty();
        expect(await contrastOf(count), `item ${i}`).toBeGreaterThanOrEqual(4.5);
      }
      await page.keyboard.press("ArrowDown");
      await expect(items.nth(1)).toHaveClass(/active/);
      expect(await contrastOf(items.nth(1).locator(".count"))).toBeGreaterThanOrEqual(4.5);
    });

    test("the journey's stops not yet reached keep their names and distances legible", async ({ app }) => {
      const { page } = await openMain(app);
      await page.emulateMedia({ colorScheme: scheme });
      await page.locator("#nav-progress").click();
      await page.locator("#home-tab-journey").click();
      const far = page.locator("#stops li.far");
      await expect(far.first()).toBeVisible();
      const count = await far.count();
      expect(count).toBeGreaterThan(0);
      for (let i = 0; i < count; i++) {
        const stop = far.nth(i);
        expect(await contrastOf(stop.locator("b")), `stop ${i}`).toBeGreaterThanOrEqual(4.5);
        expect(await contrastOf(stop.locator(".note-line")), `stop ${i}`).toBeGreaterThanOrEqual(4.5);
      }
    });
  });
}
