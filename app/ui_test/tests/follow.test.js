// What the main window shows follows what the page itself changed and what
// other windows announce: the Quests tab paints the game's quests, the
// sidebar's labels and counts follow adding, ticking and renaming, and the
// panda's saying follows a day that got tasks.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const labelButtons = (page) => page.locator("#label-filter button.lab");
// Each chip's name as assistive technology reads it: its words, with what
// is hidden from it left out.
const labelNames = (page) =>
  labelButtons(page).evaluateAll((bs) =>
    bs.map((b) =>
      [...b.childNodes]
        .filter((n) => !(n.nodeType === Node.ELEMENT_NODE && n.getAttribute("aria-hidden") === "true"))
        .map((n) => n.textContent)
        .join("")
        .replace(/\s+/g, " ")
        .trim(),
    ),
  );

test("the Quests tab shows the level, today's quests, this week, the rest days and the badges", async ({ app }) => {
  await writeDay(app, TODAY, "- [x] Water the plants\n- [ ] Call Anna\n");
  const { page, problems } = await openMain(app);
  await page.locator("#nav-progress").click();
  const g = await app.host.ask({ cmd: "game" });
  await expect(page.locator("#hero-level")).toHaveText(`Level ${g.level}: ${g.level_name}`);
  await expect(page.locator("#hero-says")).toHaveText(g.says);
  await expect(page.locator("#hero-next")).not.toBeEmpty();
  await expect(page.locator("#quests li")).toHaveCount(g.quests.length);
  await expect(page.locator("#quests li .title")).toHaveText(g.quests.map((q) => q.title));
  await expect(page.locator("#week button")).toHaveCount(g.week.length);
  await expect(page.locator("#badges li")).toHaveCount(g.badges.length);
  await expect(page.locator("#rests")).not.toBeEmpty();
  expect(g.quests.length).toBeGreaterThan(0);
  expect(problems).toEqual([]);
});

test("adding a task with a new label and ticking another update the sidebar's labels and counts at once", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Call Anna #work\n");
  const { page, problems } = await openMain(app);
  await expect(labelNames(page)).resolves.toContain("work 1 open");
  await page.locator("#add-input").fill("Buy milk #shopping");
  await page.locator("#add-input").press("Enter");
  await expect(page.locator("#preview input.task")).toHaveCount(2);
  await expect.poll(() => labelNames(page)).toContain("shopping 1 open");
  // The new label's chip in the day takes the colour the core gave it.
  const color = (await app.host.ask({ cmd: "labels" })).find((l) => l.name === "shopping").color;
  await expect(page.locator('#preview span.label[data-label="shopping"]')).toHaveAttribute("data-color", color);
  await page.getByRole("checkbox", { name: "Call Anna #work" }).check();
  await expect.poll(() => labelNames(page)).toContain("work");
  expect(problems).toEqual([]);
});

test("a label renamed in Settings is renamed in the sidebar and the day, without another change", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Call Anna #work\n");
  const { page, problems } = await openMain(app);
  await expect(labelNames(page)).resolves.toContain("work 1 open");
  await app.host.ask({ cmd: "rename_label", args: { from: "work", to: "job" } });
  await expect.poll(() => labelNames(page)).toContain("job 1 open");
  expect(await labelNames(page)).not.toContain("work 1 open");
  await expect(page.locator("#preview span.label")).toHaveText("#job");
  expect(problems).toEqual([]);
});

test("the panda's saying and the level follow the page's own adds and ticks", async ({ app }) => {
  const { page, problems } = await openMain(app);
  const hungry = (await app.host.ask({ cmd: "game" })).says;
  await expect(page.locator("#says")).toHaveText(hungry);
  await page.locator("#add-input").fill("Water the plants");
  await page.locator("#add-input").press("Enter");
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  const planned = (await app.host.ask({ cmd: "game" })).says;
  expect(planned).not.toBe(hungry);
  await expect(page.locator("#says")).toHaveText(planned);
  await page.getByRole("checkbox", { name: "Water the plants" }).check();
  const g = await app.host.ask({ cmd: "game" });
  await expect(page.locator("#level-leaves")).toHaveText(`${g.leaves} leaves`);
  expect(g.leaves).toBeGreaterThan(0);
  expect(problems).toEqual([]);
});
