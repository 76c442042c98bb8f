// The Numbers tab, deleting removed tasks for good and the weekly review
// against the real host on a temporary database.
const { test, expect } = require("./app");
const { TODAY, openMain, callsOf, lastArgs, writeDay, tasksOf } = require("./views");

async function openNumbers(page) {
  await page.locator("#nav-progress").click();
  await expect(page.locator("#view-progress")).toBeVisible();
  await page.getByRole("tab", { name: "Numbers" }).click();
  await expect(page.locator("#progress-sub")).not.toBeEmpty();
}

const ticks = (page) => page.locator("#chart text.tick").evaluateAll((all) =>
  all.filter((t) => t.getAttribute("text-anchor") === "end").map((t) => t.textContent));

test("14 empty days scale 0 to 4 and ask for the first task; the tracked tile stays away", async ({ app }) => {
  await app.host.ask({ cmd: "set_setting", args: { key: "tracking", on: false } });
  const { page, problems } = await openMain(app);
  await openNumbers(page);
  await page.locator("#progress-range").selectOption("14");
  await expect(page.locator("#chart")).toHaveAttribute("aria-label", "Tasks done and still open on each of 14 days. The table below has the numbers.");
  expect(await ticks(page)).toEqual(["0", "1", "2", "3", "4"]);
  await expect(page.locator("#progress-sub")).toHaveText("Finish a task to start your grove.");
  await expect(page.locator("#tiles dt")).toHaveText(["Planning streak", "Best streak", "Finished in total", "Typical time to finish"]);
  await expect(page.locator("#chart-table th[scope=col]")).toHaveText(["Day", "Done", "Still open", "Finished that day"]);
  await expect(page.locator("#fallen")).toHaveText("No leaf has fallen in this time.");
  await expect(page.locator("#removed-box")).toBeHidden();
  expect(problems).toEqual([]);
});

test("a day of nine tasks scales 0 to 12 in steps of 3", async ({ app }) => {
  await writeDay(app, TODAY, Array.from({ length: 9 }, (_, i) => `- [${i < 4 ? "x" : " "}] task ${i}`).join("\n") + "\n");
  const { page } = await openMain(app);
  await openNumbers(page);
  expect(await ticks(page)).toEqual(["0", "3", "6", "9", "12"]);
  await expect(page.locator("#chart .b-done")).toHaveCount(1);
  await expect(page.locator("#chart .b-open")).toHaveCount(1);
  await expect(page.locator("#groves button")).toHaveCount(1);
  await expect(page.locator("#groves button")).toHaveAttribute("aria-label", "Today: 4 of 9 done");
});

test("Empty Fallen Leaves deletes exactly the leaves shown; Escape deletes nothing; Put Back", async ({ app }) => {
  await writeDay(app, "2026-11-01", "- [ ] old leaf\n");
  await writeDay(app, "2026-12-10", "- [ ] new leaf\n- [ ] kept leaf\n");
  await writeDay(app, TODAY, "- [ ] back leaf\n");
  for (const [date, text] of [["2026-11-01", "old leaf"], ["2026-12-10", "new leaf"], ["2026-12-10", "kept leaf"], [TODAY, "back leaf"]]) {
    await app.host.ask({ cmd: "remove_task", args: { date, index: 0, text } });
  }
  const { page } = await openMain(app);
  await openNumbers(page);
  await page.locator("#progress-range").selectOption("14");
  const shown = () => page.locator("#fallen .removed-text").allTextContents().then((t) => t.sort());
  await expect.poll(shown).toEqual(["back leaf", "kept leaf", "new leaf"]);
  await expect(page.locator("#fallen-count")).toHaveText("3");

  await page.getByRole("button", { name: "Put back back leaf" }).click();
  await expect.poll(shown).toEqual(["kept leaf", "new leaf"]);
  expect((await tasksOf(app, TODAY)).map((t) => t.text)).toEqual(["back leaf"]);

  await page.locator("#fallen-empty").click();
  const question = page.locator("dialog.question");
  await expect(question).toBeVisible();
  await expect(question.locator("h2")).toHaveText("Delete the fallen leaves of the last 14 days for good?");
  await expect(question.getByRole("button", { name: "Cancel" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(question).toHaveCount(0);
  expect(callsOf(app, "purge_tasks")).toEqual([]);

  await page.locator("#fallen-empty").click();
  await page.locator("dialog.question").getByRole("button", { name: "Delete for Good" }).click();
  await expect(page.locator("#fallen")).toHaveText("No leaf has fallen in this time.");
  expect(lastArgs(app, "purge_tasks").ids).toHaveLength(2);
  await expect(page.locator("#purge-note")).not.toBeEmpty();
  // The older leaf is still there to put back.
  const old = await app.host.ask({ cmd: "fallen", args: { from: "2026-11-01", to: "2026-11-01" } });
  expect(old.map((t) => t.text)).toEqual(["old leaf"]);
});

test("the weekly review: a quiet week, no time, the later week out of reach", async ({ app }) => {
  const { page } = await openMain(app);
  await openNumbers(page);
  await expect(page.locator("#weekly-body")).toBeVisible();
  await expect(page.locator("#weekly-range")).toHaveText("This week");
  await expect(page.locator("#weekly-next")).toBeDisabled();
  await expect(page.locator("#weekly-tiles")).toBeHidden();
  await expect(page.locator("#weekly-days li")).toHaveCount(7);
  await expect(page.locator("#weekly-labels-title")).toBeHidden();
  await expect(page.locator("#weekly-says")).not.toBeEmpty();
  await page.locator("#weekly-prev").click();
  await expect(page.locator("#weekly-range")).toHaveText(/^Dec 7\s*–\s*13$/);
  await expect(page.locator("#weekly-next")).toBeEnabled();
  expect(lastArgs(app, "weekly")).toEqual({ date: "2026-12-07" });
});

test("weekly tiles and bars follow the core's numbers, time by label only above 0 seconds", async ({ app }) => {
  const { page } = await openMain(app);
  const week = {
    from: "2026-12-14", to: "2026-12-20", current: true, finished: 5, open: 2, quiet: false, says: "A good week.",
    best: { date: "2026-12-15", name: "Tuesday", finished: 3 },
    days: [{ date: "2026-12-14", name: "Monday", finished: 2 }, { date: "2026-12-15", name: "Tuesday", finished: 3 }],
    time: { seconds: 0, labels: [] },
  };
  await page.evaluate((w) => {
    const real = invoke;
    window.invoke = (cmd, args) => (cmd === "weekly" ? Promise.resolve(w) : real(cmd, args));
  }, week);
  await page.evaluate(() => renderWeekly());
  await expect(page.locator("#weekly-tiles dt")).toHaveText(["Finished", "Still open", "Best day", "Time tracked"]);
  await expect(page.locator("#weekly-tiles dd")).toHaveText(["5 tasks", "2 tasks", "Tuesday, 3", "0 minutes"]);
  await expect(page.locator("#weekly-days .bar-said")).toHaveText(["2 finished", "3 finished"]);
  expect(await page.locator("#weekly-days .bar-fill").evaluateAll((all) => all.map((b) => b.style.width))).toEqual(["66.6667%", "100%"]);
  await expect(page.locator("#weekly-labels")).toBeHidden();
  await expect(page.locator("#weekly-labels-title")).toBeHidden();
});

// The chart's labels as drawn: the text size on screen (its font size
// times the picture's scale), and whether each stands clear of the
// others and inside the chart.
const chartLabels = (page) => page.locator("#chart").evaluate((svg) => {
  const frame = svg.getBoundingClientRect();
  const scale = frame.width / svg.viewBox.baseVal.width;
  const boxes = [...svg.querySelectorAll("text.tick")].map((t) => ({
    size: parseFloat(getComputedStyle(t).fontSize) * scale, r: t.getBoundingClientRect(), below: t.getAttribute("text-anchor") === "middle",
  }));
  const dates = boxes.filter((b) => b.below).map((b) => b.r).sort((a, b) => a.left - b.left);
  return {
    root: parseFloat(getComputedStyle(document.documentElement).fontSize),
    sizes: [...new Set(boxes.map((b) => Math.round(b.size * 10) / 10))],
    inside: boxes.every(({ r }) => r.left >= frame.left - 0.5 && r.right <= frame.right + 0.5 && r.top >= frame.top - 0.5 && r.bottom <= frame.bottom + 0.5),
    apart: dates.every((r, i) => i === 0 || r.left >= dates[i - 1].right),
    dates: dates.length,
  };
});

test("the chart's labels keep the page's text size at every width and follow it when it grows", async ({ app }) => {
  await writeDay(app, TODAY, "- [x] done one\n- [ ] open one\n");
  const { page, problems } = await openMain(app);
  await openNumbers(page);
  for (const days of ["14", "90"]) {
    await page.locator("#progress-range").selectOption(days);
    await expect(page.locator("#chart")).toHaveAttribute("aria-label", new RegExp(`each of ${days} days`));
    // [window width, root font size in pixels]: the narrowest is the
    // smallest window at one and a half times the text.
    for (const [width, root] of [[980, 16], [506, 16], [700, 24], [506, 24]]) {
      await page.evaluate((px) => { document.documentElement.style.fontSize = `${px}px`; }, root);
      await page.setViewportSize({ width, height: 600 });
      await expect.poll(() => chartLabels(page).then((l) => l.sizes), `${days} days at ${width}, ${root}px`).toEqual([root * 0.75]);
      const labels = await chartLabels(page);
      expect(labels, `${days} days at ${width}, ${root}px`).toMatchObject({ root, inside: true, apart: true });
      expect(labels.dates).toBeGreaterThan(1);
    }
  }
  expect(problems).toEqual([]);
});
