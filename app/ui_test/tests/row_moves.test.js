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
