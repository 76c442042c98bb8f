// What the main window shows follows what the page itself changed and what
// other windows announce: the Quests tab paints the game's quests, the
// sidebar's labels and counts follow adding, ticking and renaming, and the
// panda's saying follows a day that got tasks.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const labelButtons = (page) => page.locator("#label-filter button.lab");
const labelNames = (page) => labelButtons(page).evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label")));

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
