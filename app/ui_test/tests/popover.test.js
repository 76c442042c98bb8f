// The menu-bar panel against the real host on a temporary database.
const { test, expect } = require("./app");
const { TODAY, callsOf, lastArgs, writeDay, tasksOf } = require("./views");

async function openPanel(app) {
  const opened = await app.open("popover");
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  return opened;
}

test("an empty day says so; finished tasks come last; adding with a time gets at most the minutes left", async ({ app }) => {
  const { page, problems } = await openPanel(app);
  await expect(page.locator("#day-title")).toHaveText("Thursday, December 17");
  await expect(page.locator("#list")).toHaveText("Nothing planned yet. Add the first task above.");
  await writeDay(app, TODAY, "- [x] Done first\n- [ ] Open second\n");
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  await expect(page.locator("#list .pop-task")).toHaveText(["Open second", "Done first"]);

  const cases = [["Late", "23:45", 1425, 15], ["Evening", "23:00", 1380, 30]];
  for (const [text, time, start, minutes] of cases) {
    await page.evaluate((t) => { $("add-time").value = t; }, time);
    await page.locator("#add-input").fill(text);
    await page.locator("#add-input").press("Enter");
    await expect(page.locator("#add-input")).toHaveValue("");
    await expect.poll(() => lastArgs(app, "add_at")).toEqual({ date: TODAY, text, start, minutes });
  }
  await page.locator("#add-input").fill("Plain");
  await page.locator("#add-input").press("Enter");
  await expect.poll(() => lastArgs(app, "add")).toEqual({ date: TODAY, text: "Plain" });
  await expect(page.locator("#list .pop-task").last()).toHaveText("Done first");
  expect(problems).toEqual([]);
});

test("Remove offers Undo, whose bar stays while it has the keyboard; Undo puts the task back", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Call Ann\n");
  const { page } = await openPanel(app);
  await page.clock.install({ time: app.clock });
  await page.getByRole("button", { name: "Remove Call Ann" }).click();
  await expect(page.locator("#undo-text")).toHaveText("A leaf fell: “Call Ann”");
  await expect(page.locator("#undo-button")).toBeFocused();
  await page.clock.runFor(8500);
  await expect(page.locator("#undo")).toBeVisible();
  await page.locator("#undo-button").click();
  await expect(page.locator("#undo")).toBeHidden();
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.map((x) => x.text))).toEqual(["Call Ann"]);
  await expect(page.locator("#add-input")).toBeFocused();
});

test("the panel shown on a new day shows the new day; Escape closes it; a failed add keeps the next text", async ({ app }) => {
  const { page } = await openPanel(app);
  await app.moveClock(Date.UTC(2026, 11, 18, 9, 0, 0));
  await page.evaluate(() => window.__corvaneEvent("popover-shown", null));
  await expect(page.locator("#day-title")).toHaveText("Friday, December 18");
  await expect(page.locator("#add-input")).toBeFocused();
  await page.keyboard.press("Escape");
  await expect.poll(() => callsOf(app, "close_popover").length).toBe(1);

  await page.evaluate(() => {
    const real = invoke;
    // The add fails only once the next text is typed, whatever the load.
    window.invoke = (cmd, args) =>
      cmd === "add" ? new Promise((_, no) => { window.failAdd = () => no(new Error("The database is busy.")); }) : real(cmd, args);
  });
  await page.locator("#add-input").fill("First");
  await page.locator("#add-input").press("Enter");
  await page.locator("#add-input").fill("Second");
  await page.evaluate(() => window.failAdd());
  await expect(page.locator("#error")).toHaveText("Not added: “First” The database is busy.");
  await expect(page.locator("#add-input")).toHaveValue("Second");
});

test("showing the panel on the same day asks only the date and that day, together; \"changed\" asks the rest", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Water plants\n");
  const { page } = await openPanel(app);
  await expect(page.locator("#list .pop-task")).toHaveText(["Water plants"]);
  await writeDay(app, TODAY, "- [ ] Water plants\n- [ ] Post letter\n");
  const before = app.calls.length;
  await page.evaluate(() => window.__corvaneEvent("popover-shown", null));
  await expect(page.locator("#list .pop-task")).toHaveText(["Water plants", "Post letter"]);
  const asked = app.calls.slice(before).map((c) => c.cmd).filter((c) => c !== "world" && c !== "game");
  expect(asked.sort()).toEqual(["day", "get_today"]);
  const again = app.calls.length;
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  await expect.poll(() => app.calls.slice(again).map((c) => c.cmd).filter((c) => ["settings", "labels"].includes(c)).sort())
    .toEqual(["labels", "settings"]);
});

test("a plain web link's button names its site; only a meeting's reads Join", async ({ app }) => {
  const add = (text, link) => app.host.ask({ cmd: "add_task", args: { date: TODAY, text, start: null, minutes: null, remind: null, note: "", link } });
  await add("Read the article", "https://www.example.com/post");
  await add("Stand-up", "https://meet.google.com/abc-defg-hij");
  const { page, problems } = await openPanel(app);
  const plain = page.getByRole("button", { name: "Open example.com for Read the article" });
  await expect(plain).toHaveText("example.com");
  await expect(plain).not.toHaveClass(/meeting/);
  const meeting = page.getByRole("button", { name: "Join Google Meet for Stand-up" });
  await expect(meeting).toHaveText("Join");
  expect(problems).toEqual([]);
});

test("a panel shown again with nothing changed keeps its title and draws its grove only for a change", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Call Ann\n- [x] Post letter\n");
  const { page, problems } = await openPanel(app);
  await expect(page.locator("#grove .panda")).toHaveCount(1);
  await page.evaluate(() => {
    window.titleNode = $("day-title").firstChild;
    window.drawnTasks = [];
    const real = drawWorld;
    drawWorld = (svg, options) => {
      window.drawnTasks.push(JSON.stringify(options.tasks));
      return real(svg, options);
    };
  });
  // Shown with nothing changed: the grove's reading is under way before
  // the change below comes, so a drawing of it would come first.
  const read = callsOf(app, "game").length;
  await page.evaluate(() => window.__corvaneEvent("popover-shown", null));
  await expect.poll(() => callsOf(app, "game").length).toBeGreaterThan(read);
  await writeDay(app, TODAY, "- [x] Call Ann\n- [x] Post letter\n");
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  const changed = JSON.stringify([["Call Ann", true], ["Post letter", true]]);
  await expect.poll(() => page.evaluate((want) => window.drawnTasks.includes(want), changed)).toBe(true);
  expect(await page.evaluate(() => window.drawnTasks)).toEqual([changed]);
  expect(await page.evaluate(() => $("day-title").firstChild === window.titleNode)).toBe(true);
  expect(problems).toEqual([]);
});
