// The settings window's panes and the menu-bar panel as drawn, in light
// and dark: axe's WCAG 2 A and AA rules over each pane, and each compared
// by pixels with the pictures checked by eye once. What differs between
// machines or builds (the version, the AI apps found on this computer, the
// grove's chance) is masked or held still.
const axe = require("axe-core");
const { test, expect } = require("./app");
const { TODAY, writeDay } = require("./views");

const SHOT = { maxDiffPixelRatio: 0.01, animations: "disabled", caret: "hide", timeout: 30000 };
const NOW = Date.UTC(2026, 11, 17, 9, 0, 0) / 1000;

test.describe.configure({ timeout: 180000 });

async function steady(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
  await page.evaluate(() => { Math.random = () => 0.5; });
}

async function violations(page, skip = []) {
  await page.evaluate(axe.source);
  return page.evaluate(async (off) => {
    const rules = Object.fromEntries(off.map((id) => [id, { enabled: false }]));
    const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] }, rules });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  }, skip);
}

for (const scheme of ["light", "dark"]) {
  test(`every settings pane in ${scheme}: axe-clean and as drawn`, async ({ app }) => {
    for (const old of await app.host.ask({ cmd: "labels", args: {} })) {
      await app.host.ask({ cmd: "delete_label", args: { name: old.name, strip: false } });
    }
    for (const [name, color] of [["home", "green"], ["work", "blue"], ["errands", "#c2410c"]]) {
      await app.host.ask({ cmd: "set_label", args: { name, color } });
    }
    const { page, problems } = await app.open("settings");
    await expect(page.locator("#version")).not.toBeEmpty();
    await steady(page, scheme);
    const panes = page.locator("main.panes");
    const mask = [page.locator("#version"), page.locator("#ai-apps"), page.locator("#export-from"), page.locator("#export-to")];
    await app.host.ask({ host: "event", name: "sync", window: "settings", payload: {
      on: true, carrier: "folder", place: "/home/ann/Sync/Corvane", key: true, google_ready: false, sign_in: false, error: null,
      last: NOW - 600, waiting_out: 2, waiting_in: 0, code: "1a2b 3c4d 5e6f 7081",
      devices: [
        { id: "a", name: "Desk", seen: NOW, this: true },
        { id: "b", name: "Laptop", seen: NOW - 3 * 86400, this: false },
        { id: "c", name: "Old box", seen: NOW - 120 * 86400, this: false },
      ],
    } });
    for (const pane of ["general", "appearance", "notifications", "labels", "sync", "ai"]) {
      await page.locator(`#tab-${pane}`).click();
      await expect(page.locator(`#pane-${pane}`)).toBeVisible();
      if (pane === "appearance") await expect(page.locator("#themes .choice").first()).toBeVisible();
      if (pane === "labels") await expect(page.locator("#label-list li")).toHaveCount(3);
      if (pane === "sync") await expect(page.locator("#sync-devices li")).toHaveCount(3);
      expect(await violations(page), pane).toEqual([]);
      await expect(panes).toHaveScreenshot(`settings-${pane}-${scheme}.png`, { ...SHOT, mask });
    }
    // The tabs are one stop for Tab, whichever pane is shown.
    await page.locator("#tab-sync").click();
    await page.keyboard.press("Shift+Tab");
    await expect(page.locator("[role=tab]:focus")).toHaveCount(0);
    await page.keyboard.press("Tab");
    await expect(page.locator("#tab-sync")).toBeFocused();
    await page.keyboard.press("Tab");
    await expect(page.locator("[role=tab]:focus")).toHaveCount(0);

    // A step of the sync dialog.
    await page.locator("#sync-reset").click();
    await expect(page.locator("#sync")).toBeVisible();
    expect(await violations(page), "sync dialog").toEqual([]);
    await expect(page.locator("#sync")).toHaveScreenshot(`settings-sync-step-${scheme}.png`, SHOT);
    expect(problems).toEqual([]);
  });

  test(`the menu-bar panel in ${scheme}: axe-clean and as drawn`, async ({ app }) => {
    await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
    await writeDay(app, TODAY, "- [x] Shop\n- [ ] Laundry #work\n- [ ] Taxes\n");
    await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Standup", start: 600, minutes: 15 } });
    const { page, problems } = await app.open("popover");
    await steady(page, scheme);
    await expect(page.locator("#list .pop-task")).toHaveCount(4);
    // The panel's page is transparent and its card is a pseudo-element
    // axe cannot see, so it would measure dark-mode text against white.
    expect(await violations(page, scheme === "dark" ? ["color-contrast"] : [])).toEqual([]);
    await expect(page).toHaveScreenshot(`panel-${scheme}.png`, { ...SHOT, mask: [page.locator("#grove"), page.locator("#says")] });
    expect(problems).toEqual([]);
  });
}
