// The main window's dialogs measured as they open, at the window's default
// size (980 × 680) and at the smallest it can be made (760 × 520), in
// English, Polish and German: each opens with its heading and its main
// button wholly in view, the buttons that end it on one row.
const { test, expect } = require("./app");
const { TODAY, warsaw, openMain, writeDay } = require("./views");

const EVENING = Date.UTC(2026, 11, 17, 17, 0, 0);
const LANGS = ["en", "pl", "de"];
const SIZES = [[980, 680], [760, 520]];

test.describe.configure({ timeout: 120000 });

const untimed = (n) => Array.from({ length: n }, (_, i) => `- [ ] Untimed errand number ${i + 1}`).join("\n") + "\n";

// Where a dialog's parts are: each part wholly inside the window and the
// dialog's own visible box, and the topmost thing at its centre.
const partsInView = (page, dialog, ids) => page.evaluate(([d, list]) => {
  const frame = document.getElementById(d).getBoundingClientRect();
  const out = {};
  for (const [name, selector] of Object.entries(list)) {
    const e = document.querySelector(selector);
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    out[name] = {
      inside: r.width > 0 && r.height > 0 && r.top >= Math.max(0, frame.top) && r.bottom <= Math.min(innerHeight, frame.bottom) + 0.5
        && r.left >= Math.max(0, frame.left) && r.right <= Math.min(innerWidth, frame.right) + 0.5,
      onTop: !!hit && e.contains(hit),
      height: r.height,
    };
  }
  return out;
}, [dialog, ids]);

// Each dialog as it opens: what must be in view, and the two buttons that
// end it, which stand on one row.
const DIALOGS = [
  { id: "review", open: null, parts: { heading: "#review-h", text: "#review-text", main: "#review-all" }, pair: ["#review-leave", "#review-all"] },
  { id: "task", open: () => openTask(current.tasks[0], date, false), parts: { name: "#t-label", main: "#t-save" }, pair: ["#t-cancel", "#t-save"] },
  { id: "history", open: () => openHistory(), parts: { heading: "#history-h", list: "#history-list", text: "#history-text", main: "#history-restore" }, pair: ["#history-cancel", "#history-restore"] },
  { id: "routine", open: () => openRoutine(null), parts: { heading: "#routine-h", main: "#r-save" }, pair: ["#r-cancel", "#r-save"] },
  { id: "evening", open: () => eveningOpen(), parts: { heading: "#evening-h", text: "#evening-text", main: "#evening-close" }, pair: ["#evening-all", "#evening-close"] },
  { id: "slot", open: () => openSlot(date, 600), parts: { heading: "#slot-h", main: "#slot-form [type=submit]" }, pair: ["#slot-cancel", "#slot-form [type=submit]"] },
];

// Yesterday left open brings the morning review at start; today holds
// enough to make the dialogs long, and earlier versions for History.
async function fill(app) {
  await writeDay(app, "2026-12-16", untimed(6));
  const today = untimed(12) + "- [x] Shop for the weekend\n- [x] Reply to Ann\n- [x] Water the plants\n";
  await writeDay(app, TODAY, today);
  await writeDay(app, TODAY, today + "- [ ] One more thing\n");
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 0, text: "Untimed errand number 1", at: warsaw(TODAY, 19, 0) } });
}

const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

for (const lang of LANGS) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang, clock: EVENING } });

    for (const [width, height] of SIZES) {
      for (const d of DIALOGS) {
        test(`the ${d.id} dialog at ${width} × ${height} in ${lang} opens with its heading and its main button in view`, async ({ app }) => {
          await fill(app);
          const { page, problems } = await openMain(app);
          await page.setViewportSize({ width, height });
          await page.evaluate(() => { window.play = () => {}; });
          await expect(page.locator("#review")).toBeVisible();
          if (d.open) {
            await page.keyboard.press("Escape");
            await expect(page.locator("#review")).toBeHidden();
            await page.evaluate(d.open);
          }
          const dialog = page.locator(`#${d.id}`);
          await expect(dialog).toBeVisible();
          // What arrives after the dialog opens is there before measuring.
          if (d.id === "history") await expect(page.locator("#history-restore")).toBeEnabled();
          if (d.id === "routine") await expect(page.locator("#r-about")).toContainText(/\S/);
          if (d.id === "task") await expect(page.locator("#track-total")).not.toBeEmpty();
          await frames(page);
          const parts = await partsInView(page, d.id, d.parts);
          const [a, b] = await Promise.all(d.pair.map((s) => page.locator(s).boundingBox()));
          const found = {
            parts: Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, v.inside && v.onTop])),
            // On one row: each one's middle within the other's height.
            oneRow: Math.abs((a.y + a.height / 2) - (b.y + b.height / 2)) < Math.min(a.height, b.height) / 2,
          };
          // The version's text gets a pane of its own, not a sliver.
          if (d.id === "history") found.pane = parts.text.height >= 100;
          expect(found).toEqual({
            parts: Object.fromEntries(Object.keys(d.parts).map((k) => [k, true])),
            oneRow: true,
            ...(d.id === "history" ? { pane: true } : {}),
          });
          await page.keyboard.press("Escape");
          await expect(dialog).toBeHidden();
          expect(problems).toEqual([]);
        });
      }
    }
  });
}
