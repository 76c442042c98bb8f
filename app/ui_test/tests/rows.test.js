// A task row's tools take room of their own: in every language and at the
// windows' sizes, no tool lies over the task's name or its label chips, the
// name keeps the width of a few words, and the panel's scene keeps its band
// however long the list below it grows.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const EARLIER = "2026-12-15";
const MEET = "https://meet.google.com/abc-defg-hij";

// Rows with every tool a row can have: a meeting with a label (its chip
// right where the tools begin), a sub-task with a plain link, a reminder,
// a planned start, long names and a finished task.
const BODY = [
  "- [ ] Book flight to Kraków for the conference #travel",
  "- [ ] Standup with the design team #work",
  "  - [ ] Prepare the demo for the standup",
  "- [ ] Call the insurance about the claim",
  "- [ ] Write the quarterly report for the board #work",
  "- [x] Water the plants in the kitchen",
  "",
].join("\n");

async function fill(app, date) {
  await writeDay(app, date, BODY);
  const task = (index, text) => ({ date, index, text });
  const edit = (index, text, link) => app.host.ask({ cmd: "edit_task", args: { ...task(index, text), label: null, note: null, link } });
  await edit(0, "Book flight to Kraków for the conference #travel", MEET);
  await edit(1, "Standup with the design team #work", MEET);
  await edit(2, "Prepare the demo for the standup", "https://example.org/demo");
  await app.host.ask({ cmd: "set_reminder", args: { ...task(3, "Call the insurance about the claim"), at: Date.UTC(2026, 11, 17, 15, 0) / 1000 } });
  await app.host.ask({ cmd: "schedule", args: { from: date, index: 4, text: "Write the quarterly report for the board #work", to: date, start: 17 * 60 + 30, minutes: 45 } });
}

async function labelled(app) {
  for (const old of await app.host.ask({ cmd: "labels", args: {} })) {
    await app.host.ask({ cmd: "delete_label", args: { name: old.name, strip: false } });
  }
  await app.host.ask({ cmd: "set_label", args: { name: "travel", color: "blue" } });
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "green" } });
}

// What each kind of row calls its tools, its name and its chips.
const KINDS = {
  day: { rows: "#preview li:has(> input.task, > p > input.task)", tools: ":scope > .tools, :scope > p > .tools",
    chips: ".label", name: null },
  unfinished: { rows: "#unfinished-list .row", tools: ".tools", chips: ".lab", name: ".task-text" },
  search: { rows: "#search-list .row", tools: ".open-day", chips: ".lab", name: ".task-text" },
  panel: { rows: "#list .pop-row", tools: ".pop-tools, .track, .pop-time", chips: ".dot", name: "bdi" },
};

// For every row: its tools' boxes that lie over any text or chip of the
// list, tools that stick out of the window, and the widest line of its
// name against the width of twelve average characters of the name's font.
function geometry([kind, spec]) {
  const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
  const seen = (r) => r.right - r.left > 0.5 && r.bottom - r.top > 0.5;
  const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const lines = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter(seen).map(box);
  };
  const rows = [...document.querySelectorAll(spec.rows)];
  const list = rows[0] ? rows[0].closest("#preview, #unfinished-list, #search-list, #list") : document.body;
  const inTools = (node) => rows.some((row) => [...row.querySelectorAll(spec.tools)].some((t) => t.contains(node)));
  // Every piece of text in the list that is not a tool's, and every chip.
  const walker = document.createTreeWalker(list, NodeFilter.SHOW_TEXT);
  const words = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.data.trim() || inTools(n)) continue;
    for (const r of lines(n)) words.push({ what: n.data.trim().slice(0, 30), box: r });
  }
  for (const chip of list.querySelectorAll(spec.chips)) {
    if (!inTools(chip) && seen(chip.getBoundingClientRect())) words.push({ what: "chip " + chip.textContent, box: box(chip.getBoundingClientRect()) });
  }
  const canvas = document.createElement("canvas").getContext("2d");
  const sample = "the quick brown fox jumps over the lazy dog";
  return rows.map((row) => {
    const tools = [...row.querySelectorAll(spec.tools)].flatMap((t) => [t, ...t.children])
      .map((t) => ({ what: (t.className || t.tagName) + " " + t.textContent.trim(), box: box(t.getBoundingClientRect()) }))
      .filter((t) => seen(t.box));
    const covered = [];
    for (const t of tools) for (const w of words) if (meet(t.box, w.box)) covered.push(`${t.what} over “${w.what}”`);
    const outside = tools.filter((t) => t.box.right > innerWidth + 0.5 || t.box.left < -0.5).map((t) => t.what);
    let name = spec.name ? row.querySelector(spec.name) : null;
    if (!name) {
      const line = row.querySelector(":scope > p") || row;
      name = [...line.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.trim());
    }
    const style = getComputedStyle(name.nodeType === Node.TEXT_NODE ? name.parentElement : name);
    canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const twelve = (canvas.measureText(sample).width / sample.length) * 12;
    const widest = Math.max(0, ...lines(name).map((r) => r.right - r.left));
    return { row: row.textContent.trim().slice(0, 40), covered, outside, widest: Math.round(widest), twelve: Math.round(twelve) };
  });
}

async function check(page, kind, where) {
  const rows = await page.evaluate(geometry, [kind, KINDS[kind]]);
  expect(rows.length, where).toBeGreaterThan(0);
  for (const r of rows) {
    expect.soft(r.covered, `${where}: ${r.row}`).toEqual([]);
    expect.soft(r.outside, `${where}: ${r.row}`).toEqual([]);
    expect.soft(r.widest, `${where}: ${r.row}, the name's widest line`).toBeGreaterThanOrEqual(r.twelve);
  }
}

const SIZES = [[980, 680], [760, 520], [1440, 900]];

for (const lang of ["en", "pl", "de"]) {
  test.describe(`in ${lang}`, () => {
    test.use({ appOptions: { lang } });

    test("the day's rows: the tools never lie over a name or a chip, and names keep their width", async ({ app }) => {
      await labelled(app);
      await fill(app, TODAY);
      const { page } = await openMain(app);
      await expect(page.locator("#preview .tools")).toHaveCount(6);
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await check(page, "day", `${lang} ${width}×${height}`);
        // A row that holds the pointer shows every tool it has.
        await page.locator("#preview li").first().hover();
        await check(page, "day", `${lang} ${width}×${height}, hovered`);
      }
    });

    test("each tool of a day's row is named with the words it shows", async ({ app }) => {
      await labelled(app);
      await fill(app, TODAY);
      await app.host.ask({ cmd: "set_setting", args: { key: "tracking", on: true } });
      const { page } = await openMain(app);
      await expect(page.locator("#preview .tools")).toHaveCount(6);
      await expect(page.locator("#preview .tools button.track").first()).toBeAttached();
      const named = await page.locator("#preview .tools button").evaluateAll((all) => all
        .map((b) => ({ shown: b.textContent.replace(/\s+/g, " ").trim(), name: (b.getAttribute("aria-label") || "").replace(/\s+/g, " ") }))
        .filter((b) => /[\p{L}\p{N}]/u.test(b.shown) && b.name));
      expect(named.length).toBeGreaterThan(10);
      // Words first where the name is the words and its task; a link's
      // name says what opens and where.
      for (const b of named) expect.soft(b.name.includes(b.shown), `${lang}: “${b.name}” for “${b.shown}”`).toBe(true);
    });

    test("Unfinished and search rows: the tools never lie over a name or a chip, and names keep their width", async ({ app }) => {
      await labelled(app);
      await fill(app, EARLIER);
      // Straight to the lists, without the morning review of those days.
      await app.host.ask({ cmd: "set_setting", args: { key: "review", on: false } });
      const { page } = await openMain(app);
      await page.locator("#nav-unfinished").click();
      await expect(page.locator("#unfinished-list .row")).toHaveCount(5);
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await check(page, "unfinished", `unfinished, ${lang} ${width}×${height}`);
      }
      await page.locator("#search").fill("the");
      await expect(page.locator("#search-list .row")).toHaveCount(6);
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await check(page, "search", `search, ${lang} ${width}×${height}`);
      }
    });

    test("the panel's rows: the tools never lie over a name or a dot, and names keep their width", async ({ app }) => {
      await labelled(app);
      await fill(app, TODAY);
      const { page } = await app.open("popover");
      await page.setViewportSize({ width: 340, height: 440 });
      await expect(page.locator("#list .pop-row")).toHaveCount(6);
      // A row comes in at a guessed height until it is first laid out, and
      // the panel fits its list to the rows in a later frame: on a busy
      // machine the first look can come before that.
      await expect.poll(() => page.evaluate(geometry, ["panel", KINDS.panel]).then((rows) => rows.flatMap((r) => r.covered))).toEqual([]);
      await check(page, "panel", `panel, ${lang}`);
    });

    test("the panel's scene keeps its band over a list of forty tasks", async ({ app }) => {
      const body = Array.from({ length: 40 }, (_, i) => `- [${i % 3 ? " " : "x"}] Task number ${i + 1} of a long day`).join("\n") + "\n";
      await writeDay(app, TODAY, body);
      const { page } = await app.open("popover");
      await page.setViewportSize({ width: 340, height: 440 });
      await expect(page.locator("#list .pop-row")).toHaveCount(40);
      const sizes = () => page.evaluate(() => {
        const r = (id) => $(id).getBoundingClientRect();
        return { grove: r("grove").height, top: r("grove").top, field: r("add-input").height };
      });
      const before = await sizes();
      expect(before.grove).toBeCloseTo(100, 0);
      expect(before.field).toBeGreaterThan(20);
      // The list scrolls inside itself down to its last row (rows coming
      // into sight are laid out as they come), the scene and the add field
      // staying where they were.
      await expect.poll(() => page.evaluate(() => {
        const list = $("list");
        list.scrollTop = list.scrollHeight;
        const last = list.lastElementChild.getBoundingClientRect();
        return last.bottom <= list.getBoundingClientRect().bottom + 0.5 && last.bottom <= innerHeight;
      })).toBe(true);
      const after = await sizes();
      expect(after.grove).toBeCloseTo(100, 0);
      expect(after.top).toBeCloseTo(before.top, 0);
      await expect(page.locator("#add-input")).toBeInViewport();
    });
  });
}
