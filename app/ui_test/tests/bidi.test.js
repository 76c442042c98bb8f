// A task's name is laid out on its own: a right-to-left override written
// into a name turns that name around, and nothing that stands after it in
// the sentence or on the row.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const RLO = "\u202E";

// Every visible character under `root` with its place on screen, and
// whether it belongs to `name` (found in the text, whatever the markup).
async function glyphs(root, name) {
  return root.evaluate((node, wanted) => {
    const texts = [];
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) texts.push(t);
    const from = texts.map((t) => t.data).join("").indexOf(wanted);
    const out = [];
    let at = 0;
    for (const t of texts) {
      for (let i = 0; i < t.data.length; i++, at++) {
        if (/\s|\u202E/.test(t.data[i])) continue;
        const range = document.createRange();
        range.setStart(t, i);
        range.setEnd(t, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) {
          out.push({ c: t.data[i], x: box.left, y: Math.round(box.top), name: from >= 0 && at >= from && at < from + wanted.length });
        }
      }
    }
    return out;
  }, name);
}

// Whatever follows the name in the text follows it on screen too: every
// such glyph is on a later line, or on the name's last line right of all
// of the name there.
function after(shown, tail) {
  const name = shown.filter((g) => g.name);
  const rest = shown.filter((g) => !g.name);
  expect(name.length).toBeGreaterThan(0);
  const lastLine = Math.max(...name.map((g) => g.y));
  const end = Math.max(...name.filter((g) => g.y === lastLine).map((g) => g.x));
  const want = tail.replace(/\s/g, "");
  const later = rest.slice(rest.length - want.length);
  expect(later.map((g) => g.c).join("")).toBe(want);
  for (const g of later) {
    expect(g.y, `${g.c} above the name's last line`).toBeGreaterThanOrEqual(lastLine);
    if (g.y === lastLine) expect(g.x, `${g.c} after the name`).toBeGreaterThan(end);
  }
}

test.beforeEach(async ({ app }) => {
  await app.host.ask({ cmd: "set_setting", args: { key: "review", on: false } });
});

test("the undo message closes its quote and offers Undo after a removed name holding an override", async ({ app }) => {
  await writeDay(app, TODAY, `- [x] Pay ${RLO}bill now\n- [ ] Call ${RLO}dad\n`);
  const { page } = await openMain(app);
  await page.locator("#preview .remove").first().click();
  const toast = page.locator("#toast");
  await expect(toast).toContainText("Removed “Pay");
  await expect(toast).toHaveText(`Removed “Pay ${RLO}bill now” Undo Ctrl+Z`);
  after(await glyphs(toast, `Pay ${RLO}bill now`), "” Undo Ctrl+Z");
});

test("the panel's undo bar closes its quote after the name", async ({ app }) => {
  await writeDay(app, TODAY, `- [ ] Call ${RLO}dad now\n`);
  const { page } = await app.open("popover");
  await expect(page.locator("#list .pop-task")).toHaveCount(1);
  await page.locator("#list .remove").click();
  const bar = page.locator("#undo-text");
  await expect(bar).toHaveText(`A leaf fell: “Call ${RLO}dad now”`);
  after(await glyphs(bar, `Call ${RLO}dad now`), "”");
});

test("the slept banner's question goes on after the name as written", async ({ app }) => {
  const { page } = await openMain(app);
  const from = Math.floor(app.clock / 1000) - 7200;
  await page.evaluate((o) => offerSleep(o), { from, to: from + 3600, text: `Write ${RLO}report` });
  const line = page.locator("#slept p");
  await expect(line).toContainText("was being timed");
  after(await glyphs(line, `Write ${RLO}report`), "” was being timed. Take these 1:00:00 out?");
});

test("names in rows, chips and calendar blocks are isolated for direction", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await writeDay(app, TODAY, `- [ ] Pay ${RLO}bill now #work\n`);
  await writeDay(app, "2026-12-15", `- [ ] Old ${RLO}thing #work\n`);
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: `Stand${RLO}up call`, start: 600, minutes: 60 } });
  const { page } = await openMain(app);
  const isolated = async (selector) => {
    const found = await page.locator(selector).evaluateAll((all) => all.map((e) => getComputedStyle(e).unicodeBidi));
    expect(found.length, selector).toBeGreaterThan(0);
    for (const u of found) expect(["isolate", "plaintext"], selector).toContain(u);
  };
  await isolated("#label-filter .lab-name");
  await isolated("#preview .label");
  await page.locator("#nav-unfinished").click();
  await expect(page.locator("#unfinished-list .task-text").first()).toBeVisible();
  await isolated("#unfinished-list .task-text");
  await isolated("#unfinished-list .lab");
  await page.locator("#nav-calendar").click();
  await expect(page.locator(".cal-block .cal-text").first()).toBeVisible();
  await isolated(".cal-block .cal-text");
  await isolated(".cal-chip");
  const pop = await app.open("popover");
  await expect(pop.page.locator("#list .pop-task")).toHaveCount(2);
  const names = await pop.page.locator("#list .pop-task bdi").allTextContents();
  expect(names).toEqual([`Pay ${RLO}bill now`, `Stand${RLO}up call`]);
});
