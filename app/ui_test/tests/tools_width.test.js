// A day's row whose tools wrap onto two lines or more: the strip takes the
// width of its widest line of tools, not all the room it may have, so the
// task's name beside it keeps the rest. In English, Polish and German, at
// the window's smallest and usual sizes, with ordinary and large text
// (large text makes every CSS pixel bigger: 760 × 520 at one and a half
// times the text is a page of 506 × 346), when the day is drawn, when the
// window changes size, when a row scrolls into sight and when a row is
// added, also far down a long day whose rows get their tools later.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

// Ordinary names; the first is planned, and its time makes the strip wrap
// in a narrow row.
const NAMES = [
  "Write the quarterly report for the board",
  "Call the insurance about the claim",
  "Buy milk and bread on the way home",
  "Ask Ann about the train tickets for Sunday",
];
const BODY = NAMES.map((name) => `- [ ] ${name}`).join("\n") + "\n  - [ ] Print the slides for the talk\n";
const ADDED = "Book a table for Friday evening";

const SIZES = [
  { what: "smallest window", width: 760, height: 520 },
  { what: "usual window", width: 980, height: 680 },
  { what: "smallest window, large text", width: Math.floor(760 / 1.5), height: Math.floor(520 / 1.5) },
  { what: "usual window, large text", width: Math.floor(980 / 1.5), height: Math.floor(680 / 1.5) },
];

test.describe.configure({ timeout: 60000 });

// What a user sees of one row (the `at`th row with a checkbox, sub-tasks
// included): whether its strip is wider than its widest line of tools,
// whether a tool lies over the name or shows less than its words, and how
// many lines the name takes against how many it needs beside the tools.
function rowFit(at) {
  const rows = [...document.querySelectorAll("#preview li:has(> input.task, > p > input.task)")];
  const row = rows[at];
  if (!row) return { missing: at };
  const strip = row.querySelector(":scope > .tools, :scope > p > .tools");
  if (!strip) return { missing: at };
  const seen = (r) => r.width > 0.5 && r.height > 0.5;
  const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const tools = [...strip.children].filter((t) => seen(t.getBoundingClientRect()));
  const boxes = tools.map((t) => t.getBoundingClientRect());
  const widestLine = Math.max(...boxes.map((b) => b.right)) - Math.min(...boxes.map((b) => b.left));
  const stripBox = strip.getBoundingClientRect();
  const line = row.querySelector(":scope > p") || row;
  const name = [...line.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.trim());
  const range = document.createRange();
  range.selectNodeContents(name);
  const pieces = [...range.getClientRects()].filter(seen);
  const lines = new Set(pieces.map((r) => Math.round(r.top))).size;
  // The room beside the tools at the width of their widest line, and the
  // name's width on one line in its own font.
  const style = getComputedStyle(row);
  const content = row.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const room = content - widestLine - parseFloat(getComputedStyle(strip).marginLeft);
  const canvas = document.createElement("canvas").getContext("2d");
  const font = getComputedStyle(name.parentElement);
  canvas.font = `${font.fontStyle} ${font.fontWeight} ${font.fontSize} ${font.fontFamily}`;
  const text = canvas.measureText(name.data.trim()).width;
  // Words wrap whole, so a line may end short by a word: a name up to
  // 1.6 lines' worth of room still takes two.
  const needs = text <= room ? 1 : text <= 1.6 * room ? 2 : null;
  return {
    row: name.data.trim(),
    wide: stripBox.width > widestLine + 1.5 ? `${Math.round(stripBox.width)} px for tools of ${Math.round(widestLine)} px` : null,
    over: tools.filter((t, i) => pieces.some((p) => meet(boxes[i], p))).map((t) => t.textContent),
    cut: tools.filter((t) => t.scrollWidth > t.clientWidth + 1 || t.getBoundingClientRect().height > 30).map((t) => t.textContent),
    outside: stripBox.right > innerWidth + 0.5 || stripBox.left < -0.5,
    lines: needs !== null && lines > needs ? `${lines} lines where ${needs} do` : null,
  };
}

const fits = (fit) => ({ ...fit, wide: null, over: [], cut: [], outside: false, lines: null });

// Each row is brought into sight (where it is laid out) and looked at.
async function checkRows(page, count, where, from = 0) {
  for (let at = from; at < from + count; at++) {
    await page.evaluate((i) => {
      const rows = document.querySelectorAll("#preview li:has(> input.task, > p > input.task)");
      rows[i].scrollIntoView({ block: "nearest" });
    }, at);
    await expect.poll(async () => {
      const fit = await page.evaluate(rowFit, at);
      return JSON.stringify(fit) === JSON.stringify(fits(fit)) ? "fits" : fit;
    }, { message: `${where}, row ${at + 1}` }).toBe("fits");
  }
}

for (const lang of ["en", "pl", "de"]) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang } });

    test(`a row's tools that wrap take the width of their widest line and leave the name the rest (${lang})`, async ({ app }) => {
      await writeDay(app, TODAY, BODY);
      await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 0, text: NAMES[0], to: TODAY, start: 17 * 60 + 30, minutes: 45 } });
      const { page, problems } = await openMain(app);
      const rows = page.locator("#preview li:has(> input.task, > p > input.task)");
      await expect(page.locator("#preview .tools")).toHaveCount(NAMES.length + 1);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await checkRows(page, NAMES.length + 1, `${lang}, ${size.what}`);
      }
      // A row put in while the window is small is fitted as it is drawn.
      await page.setViewportSize(SIZES[0]);
      await page.locator("#add-input").fill(ADDED);
      await page.locator("#add-input").press("Enter");
      await expect(rows).toHaveCount(NAMES.length + 2);
      await expect(page.locator("#preview")).toContainText(ADDED);
      await checkRows(page, NAMES.length + 2, `${lang}, ${SIZES[0].what}, a row added`);
      expect(problems).toEqual([]);
    });

    test(`far down a long day, the rows scrolled to have their tools at the width of their widest line (${lang})`, async ({ app }) => {
      const name = (i) => `Write part ${i + 1} of the quarterly report`;
      await writeDay(app, TODAY, Array.from({ length: 300 }, (_, i) => `- [ ] ${name(i)}\n`).join(""));
      for (let i = 0; i < 300; i += 3) {
        await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: i, text: name(i), to: TODAY, start: 8 * 60 + i, minutes: 45 } });
      }
      const { page, problems } = await openMain(app);
      await expect(page.locator("#preview .tools")).toHaveCount(300);
      await page.setViewportSize(SIZES[0]);
      await page.evaluate(() => document.querySelectorAll("#preview li")[250].scrollIntoView({ block: "center" }));
      await checkRows(page, 10, `${lang}, ${SIZES[0].what}, rows 246 to 255`, 245);
      await page.setViewportSize(SIZES[2]);
      await checkRows(page, 10, `${lang}, ${SIZES[2].what}, rows 246 to 255`, 245);
      expect(problems).toEqual([]);
    });
  });
}
