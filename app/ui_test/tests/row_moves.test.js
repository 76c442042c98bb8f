// WebKitGTK keeps memory for every element taken out of a page and put
// back, so a change on the shown day must leave the rows it did not touch
// in the page, even when it comes before a long day's rows were keyed.
const { test, expect } = require("./app");
const { TODAY, lastArgs, openMain, writeDay } = require("./views");

// Rows (and nested lists of rows) taken out of or put into the day's list
// since the watch began.
function watchRows(page) {
  return page.evaluate(() => {
    window.rowMoves = [];
    const rows = (node) => (node.nodeType !== Node.ELEMENT_NODE ? []
      : [...(node.tagName === "LI" ? [node] : []), ...node.querySelectorAll("li")]);
    const named = (li) => (li.querySelector("input.task") || {}).dataset?.text || li.textContent;
    window.rowWatch = new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) for (const li of rows(node)) window.rowMoves.push(["in", named(li)]);
        for (const node of r.removedNodes) for (const li of rows(node)) window.rowMoves.push(["out", named(li)]);
      }
    });
    window.rowWatch.observe($("preview"), { childList: true, subtree: true });
  });
}
const rowMoves = (page) => page.evaluate(() => window.rowMoves);

test("a long day's first change right after it is opened leaves every other row in the page", async ({ app }) => {
  const long = Array.from({ length: 260 }, (_, i) => `- [ ] Long ${i}\n`).join("");
  await writeDay(app, TODAY, long);
  await writeDay(app, "2026-12-18", "- [ ] Tomorrow\n");
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview input.task")).toHaveCount(260);
  await page.evaluate(() => openDay("2026-12-18"));
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  await watchRows(page);
  // Today again, and a tick before any frame runs (they wait in
  // `heldFrames`), so the rows are not keyed yet when its answer comes.
  await page.evaluate(async (day) => {
    window.heldFrames = [];
    window.shownFrame = window.requestAnimationFrame;
    window.requestAnimationFrame = (run) => window.heldFrames.push(run);
    await openDay(day);
    window.rowWatch.takeRecords();
    window.rowMoves = [];
    $("preview").querySelector("input.task[data-text='Long 100']").click();
  }, TODAY);
  await expect.poll(() => lastArgs(app, "set_done")).toEqual({ date: TODAY, index: 100, text: "Long 100", done: true });
  await expect.poll(() => page.evaluate(() => current.tasks.find((t) => t.text === "Long 100").done)).toBe(true);
  const moves = await rowMoves(page);
  await page.evaluate(() => {
    window.requestAnimationFrame = window.shownFrame;
    for (const run of window.heldFrames.splice(0)) run(performance.now());
  });
  await expect(page.locator("#preview .tools")).toHaveCount(260);
  expect(moves.filter(([, text]) => text !== "Long 100")).toEqual([]);
  expect(problems).toEqual([]);
});

// Elements (with all they hold) taken out of the day's list since the
// watch began.
function watchTakenOut(page) {
  return page.evaluate(() => {
    window.takenOut = 0;
    window.outWatch = new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.removedNodes) {
          if (node.nodeType === Node.ELEMENT_NODE) window.takenOut += 1 + node.querySelectorAll("*").length;
        }
      }
    });
    window.outWatch.observe($("preview"), { childList: true, subtree: true });
  });
}
const takenOut = (page) => page.evaluate(() => {
  window.outWatch.takeRecords().forEach(() => {});
  return window.takenOut;
});

test("another day is drawn in the rows already there: only what it has less of is taken out", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  const rows = (day, n) => Array.from({ length: n }, (_, i) => `- [${i % 4 === 0 ? "x" : " "}] ${day} ${i}${i % 3 === 1 ? " #work" : ""}\n`).join("");
  await writeDay(app, TODAY, `# Thursday\n\n${rows("Today", 40)}`);
  await writeDay(app, "2026-12-18", `# Friday\n\n${rows("Friday", 40)}`);
  await writeDay(app, "2026-12-19", `# Saturday\n\n${rows("Saturday", 30)}`);
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(40);
  await watchTakenOut(page);
  for (const [day, first, count] of [["2026-12-18", "Friday 0", 40], [TODAY, "Today 0", 40], ["2026-12-18", "Friday 0", 40]]) {
    await page.evaluate((d) => openDay(d), day);
    await expect(page.locator("#preview input.task").first()).toHaveAttribute("data-text", first);
    await expect(page.locator("#preview .tools")).toHaveCount(count);
    expect(await takenOut(page), day).toBe(0);
  }
  // Ten rows fewer: at most those ten rows, each with its checkbox, its
  // label and its tools.
  const perRow = await page.evaluate(() => Math.max(...[...$("preview").querySelectorAll("li")].map((li) => li.querySelectorAll("*").length + 1)));
  await page.evaluate((d) => openDay(d), "2026-12-19");
  await expect(page.locator("#preview .tools")).toHaveCount(30);
  const out = await takenOut(page);
  expect(out).toBeGreaterThan(0);
  expect(out).toBeLessThanOrEqual(10 * perRow);
  // The rows kept act on the day shown.
  await page.locator("#preview input.task[data-text='Saturday 5']").check();
  await expect.poll(() => lastArgs(app, "set_done")).toEqual({ date: "2026-12-19", index: 5, text: "Saturday 5", done: true });
  expect(problems).toEqual([]);
});
