// A main page loaded again in its window (as the app does when the page's
// web process ended) gets back the task that was being typed, and only
// that: a task sent is not typed any more; and the day that was open,
// scrolled where it was.
const { test, expect } = require("./app");
const { TODAY, openMain, tasksOf, writeDay } = require("./views");

test("the task being typed comes back into the add field after the page is loaded again, until it is added", async ({ app }) => {
  const { page, problems } = await openMain(app);
  await page.locator("#add-input").fill("Call the plumber");
  await page.reload();
  await expect(page.locator("#day-title")).not.toBeEmpty();
  await expect(page.locator("#add-input")).toHaveValue("Call the plumber");
  await page.locator("#add-input").press("Enter");
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.map((x) => x.text))).toEqual(["Call the plumber"]);
  await expect(page.locator("#add-input")).toHaveValue("");
  await page.reload();
  await expect(page.locator("#day-title")).not.toBeEmpty();
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  await expect(page.locator("#add-input")).toHaveValue("");
  expect(problems).toEqual([]);
});

test("the day that was open comes back after the page is loaded again, with the row at the top where it stood; a window on today comes back to today", async ({ app }) => {
  const DAY = "2026-12-08";
  const rows = Array.from({ length: 120 }, (_, i) => `- [${i % 3 ? " " : "x"}] Row ${i + 1}${i % 7 ? "" : " with a longer name that wraps onto a second line in a narrow window"}\n`);
  await writeDay(app, DAY, `# Tuesday\n\n${rows.join("")}`);
  const OTHER = "2026-12-09";
  await writeDay(app, OTHER, `# Wednesday\n\n${rows.join("")}`);
  const { page, problems } = await openMain(app);
  await page.evaluate((day) => openDay(day), DAY);
  await expect(page.locator("#preview input.task")).toHaveCount(120);
  // Row 70 at the top of the window, 10 pixels under its edge.
  const place = () => page.evaluate(() => {
    const scroller = $("view-day").parentElement;
    const row = [...document.querySelectorAll("#preview input.task")].find((b) => b.dataset.text.startsWith("Row 70")).closest("li");
    return Math.round(row.getBoundingClientRect().top - scroller.getBoundingClientRect().top);
  });
  // Rows drawn as they come into sight take their own heights: the row is
  // put there again until it stands.
  await expect(async () => {
    await page.evaluate(() => {
      const scroller = $("view-day").parentElement;
      const row = [...document.querySelectorAll("#preview input.task")].find((b) => b.dataset.text.startsWith("Row 70")).closest("li");
      scroller.scrollTop += row.getBoundingClientRect().top - scroller.getBoundingClientRect().top - 10;
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await place()).toBe(10);
  }).toPass();
  // Where the reader is is kept once the scrolling rests: what is kept
  // tells the window as it stands. The rows that came near the window take
  // their own heights a frame or more after it was scrolled, and the
  // browser's own anchoring may then move the row by a few pixels: where
  // the row stands is read once what is kept tells it and it has stood
  // still between two looks.
  let stood = null;
  await expect.poll(async () => {
    const now = await page.evaluate(() => {
      const scroller = $("view-day").parentElement;
      const top = scroller.getBoundingClientRect().top;
      const kept = JSON.parse(sessionStorage.getItem("shownDay") || "{}");
      const mark = kept.at > 0 ? readingMarks()[kept.at] : null;
      const row = [...document.querySelectorAll("#preview input.task")].find((b) => b.dataset.text.startsWith("Row 70")).closest("li");
      return {
        kept: mark ? Math.round(mark.getBoundingClientRect().top - top - kept.off) : null,
        row: Math.round(row.getBoundingClientRect().top - top),
      };
    });
    const still = now.kept === 0 && now.row === stood;
    stood = now.row;
    return still;
  }).toBe(true);
  expect(Math.abs(stood - 10)).toBeLessThan(200);

  await page.reload();
  await expect.poll(() => page.evaluate(() => (typeof date === "string" ? date : ""))).toBe(DAY);
  await expect(page.locator("#preview input.task")).toHaveCount(120);
  await expect.poll(place).toBe(stood);
  // What arrives after the rows stood (the scene redrawn, a banner, the
  // list drawn again) still leaves the row where it was, in an engine
  // that does not anchor the scrolling by itself either. Twenty frames
  // are more than the rows take to stand.
  await page.evaluate(() => new Promise((r) => {
    $("view-day").parentElement.style.overflowAnchor = "none";
    let n = 20;
    const step = () => (--n > 0 ? requestAnimationFrame(step) : r());
    requestAnimationFrame(step);
  }));
  await page.evaluate(() => { $("band").style.paddingTop = "148px"; });
  await expect.poll(place).toBe(stood);
  await page.evaluate(() => {
    const preview = $("preview");
    preview.replaceChildren(...[...preview.children].map((c) => c.cloneNode(true)));
  });
  await expect.poll(place).toBe(stood);
  await page.evaluate(() => { $("band").style.paddingTop = ""; });
  await expect.poll(place).toBe(stood);
  // Another day opened starts at its top and stays there: the place kept
  // was the other day's, though its rows are drawn into the same elements.
  await page.evaluate((day) => openDay(day), OTHER);
  await expect.poll(() => page.evaluate(() => date)).toBe(OTHER);
  await page.evaluate(() => new Promise((r) => {
    $("band").style.paddingTop = "148px";
    let n = 20;
    const step = () => (--n > 0 ? requestAnimationFrame(step) : r());
    requestAnimationFrame(step);
  }));
  expect(await page.evaluate(() => $("view-day").parentElement.scrollTop)).toBe(0);
  await page.evaluate(() => { $("band").style.paddingTop = ""; });

  await page.evaluate((day) => openDay(day), TODAY);
  await page.reload();
  await expect.poll(() => page.evaluate(() => (typeof date === "string" ? date : ""))).toBe(TODAY);
  expect(await page.evaluate(() => $("view-day").parentElement.scrollTop)).toBe(0);
  expect(problems).toEqual([]);
});
