// The calendar against the real host on a temporary database; the page and
// host clocks stand on Thursday 17 December 2026, 10:00 in Europe/Warsaw.
const { test, expect } = require("./app");
const { TODAY, warsaw, openMain, callsOf, lastArgs, writeDay, tasksOf, watchShow, seen } = require("./views");

async function openWeek(page) {
  await page.locator("#nav-calendar").click();
  await expect(page.locator("#view-calendar")).toBeVisible();
  await expect(page.locator(".cal-col")).toHaveCount(7);
}

// Where the page would put a pointer `minutes` after midnight in a column.
async function pointAt(page, day, minutes) {
  return page.evaluate(([d, m]) => {
    const col = document.querySelector(`.cal-col[data-date="${d}"]`);
    const box = col.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + (m / 60) * HOUR_PX };
  }, [day, minutes]);
}

test("blocks stand side by side where they overlap, counting at least 20 minutes each", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  const cases = [
    // Two 10-minute blocks 15 minutes apart overlap as 20-minute blocks.
    [[[600, 10], [615, 10]], [[0, 2], [1, 2]]],
    // 20 minutes apart they do not.
    [[[600, 10], [620, 10]], [[0, 1], [0, 1]]],
    // A long block holds its column; the second and third share the other.
    [[[540, 120], [560, 30], [600, 30]], [[0, 2], [1, 2], [1, 2]]],
    // At equal starts the longer comes first.
    [[[540, 30], [540, 90]], [[1, 2], [0, 2]]],
    // A block after the group's end starts a new group.
    [[[540, 30], [555, 30], [700, 30]], [[0, 2], [1, 2], [0, 1]]],
  ];
  const got = await page.evaluate((all) => all.map(([blocks]) => {
    const list = blocks.map(([start, minutes], i) => ({ start, minutes, i }));
    layoutBlocks(list);
    return list.map((b) => [b.col, b.cols]);
  }), cases);
  expect(got).toEqual(cases.map((c) => c[1]));
});

test("a reminder-only task at 23:50 is a soft block of 10 minutes; a planned one keeps its plan", async ({ app }) => {
  await app.host.ask({ cmd: "add_task", args: { date: TODAY, text: "Late call", start: null, minutes: null, remind: warsaw(TODAY, 23, 50), note: "", link: "" } });
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Standup", start: 600, minutes: 10 } });
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Review", start: 615, minutes: 10 } });
  const { page, problems } = await openMain(app);
  await openWeek(page);
  const late = page.locator(".cal-block", { hasText: "Late call" });
  await expect(late).toHaveClass(/soft/);
  await expect(late.locator(".cal-time")).toHaveText("23:50 to 00:00");
  const boxes = await page.locator(".cal-block").evaluateAll((all) => all.map((b) => [b.textContent, b.style.left, b.style.width]));
  expect(boxes.find((b) => b[0].startsWith("Standup")).slice(1)).toEqual(["0%", "calc(50% - 2px)"]);
  expect(boxes.find((b) => b[0].startsWith("Review")).slice(1)).toEqual(["50%", "calc(50% - 2px)"]);
  await expect(page.locator(".cal-block", { hasText: "Standup" })).toHaveAttribute("aria-label", "Standup, Thursday, December 17, 2026, 10:00 to 10:10");
  expect(problems).toEqual([]);
});

test("mouse drags: a click opens the task, a block stops at the bottom, a length stops at midnight, Escape puts it back", async ({ app }) => {
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Write", start: 1200, minutes: 60 } });
  await app.host.ask({ cmd: "add_at", args: { date: "2026-12-18", text: "Read", start: 1290, minutes: 30 } });
  const { page } = await openMain(app);
  await page.evaluate(() => { window.opened = []; window.openTask = (task, day) => window.opened.push([task.text, day]); });
  await openWeek(page);
  // The season strip is drawn after the grid, which then fits the window.
  await expect(page.locator("#season-line")).not.toBeEmpty();
  await page.evaluate(() => { document.querySelector(".cal-scroll").scrollTop = 99999; });
  const block = (text) => page.locator(".cal-block", { hasText: text });
  // A drawing replaces the blocks: measure one only once it is drawn.
  const boxOf = async (text) => {
    let box = null;
    await expect.poll(async () => {
      box = await block(text).boundingBox().catch(() => null);
      return box !== null;
    }).toBe(true);
    return box;
  };
  const floor = await page.locator(".cal-scroll").boundingBox().then((b) => Math.min(b.y + b.height, 680) - 2);
  expect(await page.evaluate(() => { const s = document.querySelector(".cal-scroll"); return s.scrollTop + s.clientHeight >= s.scrollHeight - 1; })).toBe(true);

  // Less than 4 px: a click, which opens the task and plans nothing.
  let box = await boxOf("Write");
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + 12, box.y + 12);
  await page.mouse.up();
  await expect.poll(() => page.evaluate(() => window.opened)).toEqual([["Write", TODAY]]);
  expect(callsOf(app, "schedule")).toEqual([]);

  // Dragged to the grid's end and past it: it stops at 1440 minus its length.
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + 10, box.y + 40, { steps: 3 });
  await page.mouse.move(box.x + 10, floor, { steps: 3 });
  await page.mouse.move(box.x + 10, floor + 200, { steps: 3 });
  await page.mouse.up();
  await expect.poll(() => tasksOf(app, TODAY).then((t) => [t[0].start, t[0].minutes])).toEqual([1380, 60]);
  expect(await page.evaluate(() => window.opened.length)).toBe(1);
  await expect(block("Write").locator(".cal-time")).toHaveText("23:00 to 00:00");

  // The grip dragged past midnight: the length stops at 1440 minus the start.
  box = await boxOf("Read");
  await page.mouse.move(box.x + 10, box.y + box.height - 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 10, box.y + box.height + 20, { steps: 3 });
  await page.mouse.move(box.x + 10, floor + 200, { steps: 3 });
  await page.mouse.up();
  await expect.poll(() => tasksOf(app, "2026-12-18").then((t) => [t[0].start, t[0].minutes])).toEqual([1290, 150]);

  // Escape during a drag: nothing is sent and the block is drawn back.
  const sent = callsOf(app, "schedule").length;
  await expect(block("Read").locator(".cal-time")).toHaveText("21:30 to 00:00");
  box = await boxOf("Write");
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + 10, box.y - 100, { steps: 4 });
  await expect(block("Write").locator(".cal-time")).not.toHaveText("23:00 to 00:00");
  await page.keyboard.press("Escape");
  await page.mouse.up();
  await expect(block("Write")).not.toHaveClass(/dragged/);
  await expect(block("Write").locator(".cal-time")).toHaveText("23:00 to 00:00");
  expect(callsOf(app, "schedule").length).toBe(sent);
  expect(await page.evaluate(() => window.opened.length)).toBe(1);
});

test("a chip dropped on a month cell keeps its time; dropped on Any time it loses it", async ({ app }) => {
  await app.host.ask({ cmd: "add_at", args: { date: TODAY, text: "Dentist", start: 540, minutes: 45 } });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Call mum" } });
  const { page } = await openMain(app);
  await openWeek(page);
  await page.locator("#cal-month").click();
  await expect(page.locator(".cal-cell")).toHaveCount(42);
  const chip = page.locator(".cal-chip", { hasText: "Dentist" });
  await chip.dragTo(page.locator('.cal-cell[data-date="2026-12-22"]'), { targetPosition: { x: 30, y: 60 } });
  await expect.poll(() => tasksOf(app, "2026-12-22").then((t) => t.map((x) => [x.text, x.start, x.minutes]))).toEqual([["Dentist", 540, 45]]);

  await page.locator("#cal-week").click();
  await page.locator("#cal-next").click();
  await expect(page.locator(".cal-block", { hasText: "Dentist" })).toBeVisible();
  await page.locator(".cal-block", { hasText: "Dentist" }).dragTo(page.locator('.cal-any[data-date="2026-12-23"]'));
  await expect.poll(() => tasksOf(app, "2026-12-23").then((t) => t.map((x) => [x.text, x.start, x.minutes]))).toEqual([["Dentist", null, null]]);
});

test("a month cell with room for two lines and five items shows two and \"3 more\"", async ({ app }) => {
  await writeDay(app, "2026-12-09", "- [ ] one\n- [ ] two\n- [x] three\n- [ ] four\n- [ ] five\n");
  const { page } = await openMain(app);
  await page.evaluate(() => { window.cellLines = () => 2; });
  await page.locator("#nav-calendar").click();
  await page.locator("#cal-month").click();
  const cell = page.locator('.cal-cell[data-date="2026-12-09"]');
  await expect(cell.locator(".cal-chip")).toHaveCount(2);
  await expect(cell.locator(".cal-more")).toHaveText("3 more");
  await expect(cell.locator(".cal-more")).toHaveAttribute("aria-label", "3 more on Wednesday, December 9, 2026");
  // Open before finished.
  await expect(cell.locator(".cal-chip")).toHaveText(["one", "two"]);
});

test("the week starts on the week start, Monday or Sunday", async ({ app }) => {
  const { page } = await openMain(app);
  for (const [start, first] of [[1, "2026-12-14"], [7, "2026-12-13"]]) {
    await page.evaluate((s) => { weekStart = s; }, start);
    await page.locator("#nav-calendar").click();
    await expect(page.locator(".cal-col").first()).toHaveAttribute("data-date", first);
    await page.locator("#nav-today").click();
  }
});

test("a star gained while the week is shown is celebrated once", async ({ app }) => {
  const { page } = await openMain(app);
  await watchShow(page);
  await page.locator("#nav-calendar").click();
  await expect(page.locator("#season-title")).not.toBeEmpty();
  const goal = await app.host.ask({ cmd: "season", args: { month: false, date: TODAY } }).then((s) => s.goals[0]);
  const lines = Array.from({ length: goal }, (_, i) => `- [x] done ${i}`).join("\n");
  await writeDay(app, TODAY, lines + "\n");
  await page.evaluate(() => renderCal());
  await expect(page.locator("#season-stars .star-on")).toHaveCount(1);
  await page.evaluate(() => renderCal());
  await expect(page.locator("#season-stars")).toHaveAttribute("aria-label", "1 of 3 stars");
  const s = await seen(page);
  expect(s.toasts.filter(([t]) => t.startsWith("Star 1 for this week!"))).toHaveLength(1);
  expect(s.tunes.filter((t) => t === "level")).toHaveLength(1);
  expect(s.showers).toEqual([26]);
});

test("adding at a time: the clicked half hour, then add_at; without a time, add", async ({ app }) => {
  const { page } = await openMain(app);
  await openWeek(page);
  const at = await pointAt(page, "2026-12-18", 14 * 60 + 40);
  await page.locator('.cal-col[data-date="2026-12-18"]').scrollIntoViewIfNeeded();
  const point = await pointAt(page, "2026-12-18", 14 * 60 + 40);
  await page.mouse.click(point.x, point.y);
  await expect(page.locator("#slot")).toBeVisible();
  await expect(page.locator("#slot-h")).toHaveText("Friday, December 18, 2026");
  expect(await page.locator("#slot-start").inputValue()).toBe("14:30");
  await page.locator("#slot-text").fill("Tea");
  await page.keyboard.press("Enter");
  await expect(page.locator("#slot")).toBeHidden();
  expect(lastArgs(app, "add_at")).toEqual({ date: "2026-12-18", text: "Tea", start: 870, minutes: 30 });
  expect(at.x).toBeGreaterThan(0);
});

test("a day's plot is drawn once and copied while nothing it shows changed", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  const got = await page.evaluate(() => {
    const day = { date: "2026-12-16", tasks: [{ text: "a", done: true }, { text: "b", done: false }], upcoming: [], fallen: 1 };
    const first = plot(day, 120, 44);
    const again = plot(day, 120, 44);
    const drawn = (d) => drawPlot(d, 120, 44).outerHTML;
    const cases = [
      { ...day, tasks: [{ text: "a", done: true }, { text: "b", done: true }] },
      { ...day, tasks: [{ text: "a", done: true }, { text: "c", done: false }] },
      { ...day, date: "2026-12-18" },
      { ...day, upcoming: [{ text: "r" }] },
      { ...day, fallen: 2 },
    ];
    return {
      copy: first !== again && first.outerHTML === again.outerHTML && first.outerHTML === drawn(day),
      changed: cases.map((d) => plot(d, 120, 44).outerHTML === drawn(d) && drawn(d) !== first.outerHTML),
      size: plot(day, 100, 62).outerHTML === drawPlot(day, 100, 62).outerHTML,
    };
  });
  expect(got).toEqual({ copy: true, changed: [true, true, true, true, true], size: true });
});
