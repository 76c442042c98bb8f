// The panel shown again and again after changes from outside keeps
// nothing of the drawings before: the page's nodes and its listeners stay
// where they stood after the first rounds.
const { test, expect } = require("./app");
const { TODAY, writeDay } = require("./views");

const ROUNDS = 40;

// Today's page with `n` tasks, the outside one of round `round` finished
// among them and a timed one, as another program would leave it.
function dayOf(round, n = 30) {
  const lines = [];
  for (let i = 0; i < n; i++) lines.push(`- [${i % 3 === 0 ? "x" : " "}] Errand ${i} #home`);
  lines.push("- [ ] Call Anna at 16:00");
  lines.push(`- [x] Outside ${round}`);
  return `${lines.join("\n")}\n`;
}

// The nodes the page keeps that are no longer in it (what a drawing left
// behind), and its listeners. What the page shows may rightly grow: the
// panda's world draws what the finished tasks earned.
async function counts(page, cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const dom = await cdp.send("Memory.getDOMCounters");
  const [shown, list] = await page.evaluate(() => [document, $("list")].map((root) => {
    let n = 1;
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_ALL);
    while (walk.nextNode()) n++;
    return n;
  }));
  return { kept: dom.nodes - shown, list, listeners: dom.jsEventListeners };
}

test("the panel shown after changes from outside keeps no nodes or listeners of the drawings before", async ({ app }) => {
  const opened = await app.open("popover");
  const { page, problems } = opened;
  await expect(page.locator("#day-title")).not.toBeEmpty();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.enable");
  const round = async (n) => {
    await writeDay(app, TODAY, dayOf(n));
    // Hidden, the panel only notes the change; shown, it reads the day.
    await page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      window.__corvaneEvent("changed", null);
      delete document.hidden;
      window.__corvaneEvent("popover-shown", null);
    });
    // The same script every round: the page keeps each new one.
    await page.waitForFunction((text) => {
      const boxes = [...$("list").querySelectorAll("input.task")];
      return boxes.some((b) => b.dataset.text === text[0] && b.checked) && !boxes.some((b) => b.dataset.text === text[1]);
    }, [`Outside ${n}`, `Outside ${n - 1}`]);
  };
  for (let n = 0; n < 5; n++) await round(n);
  const before = await counts(page, cdp);
  for (let n = 5; n < 5 + ROUNDS; n++) await round(n);
  const after = await counts(page, cdp);
  // The engine may still hold one drawing of the list a while (not one
  // for each round): a leak of ten nodes a round goes past that bound.
  expect(after.kept).toBeLessThanOrEqual(before.kept + after.list + 20);
  expect(after.listeners).toBeLessThanOrEqual(before.listeners);
  expect(problems).toEqual([]);
});
