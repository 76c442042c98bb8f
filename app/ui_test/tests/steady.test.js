// Controls that stay where the pointer left them and panels that are drawn
// whole: the focus chooser is opaque and its Start button inside the
// window, the chosen day of a date picker shows its number when it is
// today, the add form's buttons do not move when the reading of the words
// or an error appears, and the first-run guide's buttons keep their place
// from step to step.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const SIZES = [[980, 680], [760, 520], [1440, 900]];
const AIR = { light: "rgb(250, 252, 247)", dark: "rgb(19, 29, 24)" };

for (const scheme of ["light", "dark"]) {
  test(`the focus chooser is opaque and its buttons stay inside the window (${scheme})`, async ({ app }) => {
    await writeDay(app, TODAY, "- [ ] Write the report\n- [ ] Call Anna\n- [ ] Water the plants\n- [ ] Buy milk\n- [ ] Read\n");
    const { page, problems } = await openMain(app);
    await page.emulateMedia({ colorScheme: scheme });
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.locator("#focus-open").click();
      const panel = page.locator("#focus-choose");
      await expect(panel).toBeVisible();
      expect(await panel.evaluate((p) => getComputedStyle(p).backgroundColor)).toBe(AIR[scheme]);
      const box = await panel.boundingBox();
      expect(box.y + box.height).toBeLessThanOrEqual(height);
      for (const name of ["Start Focus", "Cancel"]) {
        const button = await page.getByRole("button", { name, exact: true }).boundingBox();
        expect(button.y).toBeGreaterThanOrEqual(box.y);
        expect(button.y + button.height).toBeLessThanOrEqual(Math.min(height, box.y + box.height));
      }
      await page.locator("#focus-cancel").click();
      await expect(panel).toBeHidden();
    }
    expect(problems).toEqual([]);
  });
}

test("a date picker's chosen day shows its number on the accent also when it is today", async ({ app }) => {
  const { page } = await openMain(app);
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.locator("#add-date + button.pick").click();
    const day = page.locator(".pick-days button.today");
    await expect(day).toHaveAttribute("aria-pressed", "true");
    const [color, background, accent, onAccent] = await day.evaluate((b) => {
      const s = getComputedStyle(b);
      const probe = document.createElement("span");
      document.body.append(probe);
      probe.style.color = "var(--current)";
      probe.style.backgroundColor = "var(--on-current)";
      const p = getComputedStyle(probe);
      const out = [s.color, s.backgroundColor, p.color, p.backgroundColor];
      probe.remove();
      return out;
    });
    expect(background).toBe(accent);
    expect(color).toBe(onAccent);
    await page.keyboard.press("Escape");
  }
});

test("the add form's buttons stay put when the reading of the words or an error appears; the time face shows the time read", async ({ app }) => {
  const { page, problems } = await openMain(app);
  const add = page.locator("#add-submit");
  const where = async () => (await add.boundingBox()).y;
  const before = await where();
  await expect(page.locator("#add-time + button.pick")).toHaveText("Any time");
  await page.locator("#add-input").fill("Call Anna at 16:00");
  await expect(page.locator("#add-quick")).toBeVisible();
  expect(await where()).toBe(before);
  await expect(page.locator("#add-time + button.pick")).toHaveText("16:00");
  await page.locator("#add-quick-keep").click();
  await expect(page.locator("#add-quick")).toBeHidden();
  await expect(page.locator("#add-time + button.pick")).toHaveText("Any time");
  expect(await where()).toBe(before);
  await page.evaluate(() => showError("The disk is full."));
  await expect(page.locator("#error")).toBeVisible();
  expect(await where()).toBe(before);
  // The banner stays readable over what lies under it.
  expect(await page.locator("#error").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(AIR.light);
  // A time set in the plan bar wins over the words, and the face says so.
  await page.locator("#add-input").fill("");
  await page.locator("#add-input").fill("Call Anna at 16:00");
  await expect(page.locator("#add-quick")).toBeVisible();
  await page.evaluate(() => { $("add-time").value = "09:30"; });
  await expect(page.locator("#add-time + button.pick")).toHaveText("09:30");
  expect(problems).toEqual([]);
});
