// The Sync pane's step dialog with large text in the settings window
// (620 × 560 at one and a half times the text is a page of 413 × 373 CSS
// pixels), in English, Polish and German: a step too tall for the window
// scrolls as a whole, and it opens at its top, its heading wholly in
// view, whatever part of it takes the keyboard.
const path = require("path");
const { test, expect } = require("./app");
const { Host } = require("./host");

const LANGS = ["en", "pl", "de"];
const LARGE = { width: Math.floor(620 / 1.5), height: Math.floor(560 / 1.5) };

test.describe.configure({ timeout: 120000 });

const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// The heading inside the dialog's visible box and the window, the dialog
// at its top, and where the keyboard is.
const opening = (page) => page.evaluate(() => {
  const dialog = document.getElementById("sync");
  const frame = dialog.getBoundingClientRect();
  const r = document.getElementById("sync-title").getBoundingClientRect();
  return {
    heading: r.height > 0 && r.top >= Math.max(0, frame.top) - 0.5 && r.bottom <= Math.min(innerHeight, frame.bottom) + 0.5,
    atTop: dialog.scrollTop === 0,
    focused: document.activeElement ? document.activeElement.id : "",
  };
});

async function openSync(app) {
  const { page, problems } = await app.open("settings");
  await page.setViewportSize(LARGE);
  await expect(page.locator("#version")).not.toBeEmpty();
  await page.locator("#tab-sync").click();
  await expect(page.locator("#sync-is-off")).toBeVisible();
  return { page, problems };
}

async function chooseFolder(page, place) {
  await page.locator("#sync-folder").click();
  await expect(page.locator("#sync-place-field")).toBeFocused();
  await page.locator("#sync-place-field").fill(place);
  await page.locator("#sync-place-field").press("Enter");
}

for (const lang of LANGS) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang } });

    test(`with large text the new sync's words open with their heading in view, the list taking the keyboard (${lang})`, async ({ app }) => {
      const { page, problems } = await openSync(app);
      await chooseFolder(page, path.join(app.host.folder, "shared", "corvane"));
      await expect(page.locator("#sync-list li")).toHaveCount(14);
      await frames(page);
      // Too tall for the window: it scrolls, from its top.
      expect(await page.locator("#sync").evaluate((d) => d.scrollHeight > d.clientHeight)).toBe(true);
      expect(await opening(page)).toEqual({ heading: true, atTop: true, focused: "sync-list" });
      await page.locator("#sync-next").click();
      await expect(page.locator("#sync")).toBeHidden();
      expect(problems).toEqual([]);
    });

    test(`with large text joining opens with its heading in view, the words' field taking the keyboard (${lang})`, async ({ app }) => {
      test.slow();
      const place = path.join(app.host.folder, "shared");
      const other = new Host({ clock: app.clock * 1 });
      try {
        const words = await other.ask({ cmd: "sync_new_words", args: {} });
        await other.ask({ cmd: "sync_create", args: { carrier: "folder", place, words } });
        const { page, problems } = await openSync(app);
        await chooseFolder(page, place);
        await expect(page.locator("#sync-typed")).toBeVisible();
        await frames(page);
        expect(await opening(page)).toEqual({ heading: true, atTop: true, focused: "sync-typed" });
        // The field keeps the height of its rows inside its form, above the
        // buttons: the dialog scrolls instead of squeezing the form.
        expect(await page.evaluate(() => {
          const field = document.getElementById("sync-typed").getBoundingClientRect();
          const form = document.getElementById("sync-join").getBoundingClientRect();
          const foot = document.querySelector("#sync footer").getBoundingClientRect();
          return { inForm: field.bottom <= form.bottom + 0.5, aboveButtons: field.bottom <= foot.top + 0.5 };
        })).toEqual({ inForm: true, aboveButtons: true });
        await page.locator("#sync-cancel").click();
        await expect(page.locator("#sync")).toBeHidden();
        expect(problems).toEqual([]);
      } finally {
        await other.close();
      }
    });
  });
}
