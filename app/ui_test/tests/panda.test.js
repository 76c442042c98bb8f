// The Panda view against the real host as a screen reader and the keyboard
// meet it: axe on every tab, the tabs' arrows, the shop's buttons and the
// journey's stops.
const { test, expect } = require("./app");
const axe = require("axe-core");

async function openPanda(app) {
  const { page, problems } = await app.open("main");
  await page.evaluate(async () => {
    await refreshGame();
    renderGame(game);
    $("view-day").hidden = true;
    $("view-progress").hidden = false;
  });
  await page.evaluate(axe.source);
  return { page, problems };
}

// The pictures are hidden from assistive technology; axe reads the rest
// (thousands of drawn shapes would only slow it down).
const scan = (page) => page.evaluate(async () => {
  const result = await window.axe.run({ exclude: [["svg[aria-hidden=true]"]] }, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] } });
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
});

// Axe reads three tabs each time: slow on a loaded machine.
test.describe.configure({ timeout: 90000 });

for (const scheme of ["light", "dark"]) {
  test(`no WCAG 2 A or AA violation on any tab of the Panda view in ${scheme}`, async ({ app }) => {
    const { page, problems } = await openPanda(app);
    await page.emulateMedia({ colorScheme: scheme });
    for (const name of ["quests", "journey", "shop"]) {
      await page.evaluate((n) => pickTab(n), name);
      expect(await scan(page), name).toEqual([]);
    }
    expect(problems).toEqual([]);
  });
}

test("tabs: arrows pick and focus the next and previous, wrapping; one tab stop", async ({ app }) => {
  const { page } = await openPanda(app);
  const quests = page.getByRole("tab", { name: "Quests" });
  await quests.focus();
  const state = () => page.evaluate(() => [...document.querySelectorAll("#home-tabs [role=tab]")].map((t) =>
    [t.dataset.tab, t.getAttribute("aria-selected"), t.tabIndex, $(`tab-${t.dataset.tab}`).hidden]));
  await page.keyboard.press("ArrowRight");
  await expect(page.getByRole("tab", { name: "Journey" })).toBeFocused();
  expect(await state()).toEqual([["quests", "false", -1, true], ["journey", "true", 0, false], ["shop", "false", -1, true], ["numbers", "false", -1, true]]);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await expect(page.getByRole("tab", { name: "Numbers" })).toBeFocused();
  await page.keyboard.press("ArrowRight");
  await expect(quests).toBeFocused();
  await expect(quests).toHaveAttribute("aria-selected", "true");
  await page.getByRole("tab", { name: "Shop" }).click();
  await expect(page.locator("#tab-shop")).toBeVisible();
  expect(await page.evaluate(() => tab)).toBe("shop");
});

test("shop and journey from the keyboard: wares are buttons in the core's order; stops not reached are skipped", async ({ app }) => {
  const { page } = await openPanda(app);
  await page.evaluate(() => pickTab("shop"));
  const wares = await page.locator("#shop button").evaluateAll((all) => all.map((b) => b.dataset.key));
  expect(wares).toEqual(["ware-flower", "ware-straw", "ware-leafcap", "ware-towel", "ware-beanie", "ware-crown", "ware-glasses", "ware-shades",
    "ware-scarf", "ware-bow", "ware-bell", "ware-lantern", "ware-stones", "ware-pond", "ware-tea", "ware-blossom", "ware-fireflies", "ware-kite",
    "ware-snowpanda", "ware-telescope"]);
  expect(await page.locator("#shop h2").allTextContents()).toEqual(["For the head", "For the face", "Around the neck", "For the garden"]);
  await page.locator("#shop button").first().focus();
  await page.keyboard.press("Tab");
  await expect(page.locator("#shop button").nth(1)).toBeFocused();
  await expect(page.locator("#shop li").nth(1)).toHaveClass(/locked/);
  await expect(page.locator("#shop li").first()).toHaveClass(/dear/);

  await page.evaluate(() => pickTab("journey"));
  await expect(page.locator("#journey-sub")).toHaveText("0 steps so far. 5 more tasks to Misty Bridge.");
  const stops = await page.locator("#stops li").evaluateAll((all) => all.map((li) => [li.className, li.querySelector("button").disabled,
    li.querySelector("svg").id, !!li.querySelector("svg .panda")]));
  expect(stops[0]).toEqual(["here", false, "stop-0", true]);
  for (let i = 1; i < 8; i++) expect(stops[i]).toEqual(["far", true, `stop-${i}`, false]);
  await expect(page.locator("#stops li").first().locator("button")).toHaveAttribute("aria-pressed", "true");
  await expect(page.locator("#stops li").nth(1)).toContainText("5 tasks away");
  await page.locator("#stops button").first().focus();
  await page.keyboard.press("Enter");
  await expect(page.locator("#stops button").first()).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(page.locator("#stops button").nth(1)).not.toBeFocused();
});

test("a name from another device is text everywhere, also in the hero line and the purchase news", async ({ app }) => {
  const { page } = await openPanda(app);
  const name = "<img src=x>{item}";
  await page.evaluate((n) => invoke("name_panda", { name: n }).then(change), name);
  await page.evaluate(() => pickTab("journey"));
  await expect(page.locator("#panda-name")).toHaveValue(name);
  expect(await page.evaluate(() => document.querySelectorAll("#view-progress img").length)).toBe(0);
  await expect(page.locator("#journey-sub")).toContainText("0 steps so far.");
  // The placeholders fill once: a name that looks like one stays as typed.
  expect(await page.evaluate((n) => tr("{name} loves the {item}", { name: n, item: "flower" }), name))
    .toBe(`${name} loves the flower`);
});

test("the Panda view keeps its drawings while the world stays as it was, and draws again what a change touches", async ({ app }) => {
  const { page, problems } = await openPanda(app);
  const mark = () => page.evaluate(() => {
    for (const e of [$("stops").firstElementChild, $("shop").querySelector("li"), $("hero-panda").firstElementChild]) e.kept = true;
  });
  const kept = () => page.evaluate(() => [$("stops").firstElementChild, $("shop").querySelector("li"), $("hero-panda").firstElementChild].map((e) => e.kept === true));
  await mark();
  await page.evaluate(async () => { await refreshGame(); await refreshGame(); });
  expect(await kept()).toEqual([true, true, true]);

  // A finished task is a step on the way and leaves to spend.
  await app.host.ask({ cmd: "save", args: { date: "2026-12-17", rev: 0, body: "- [x] Water the plants\n" } });
  await page.evaluate(() => refreshGame());
  await expect(page.locator("#journey-sub")).toHaveText("1 step so far. 4 more tasks to Misty Bridge.");
  const balance = await page.locator("#balance").textContent();
  expect(balance).not.toBe("0 leaves to spend");
  expect((await kept())[0]).toBe(false);
  await expect(page.locator("#stops li").nth(1)).toContainText("4 tasks away");
  expect(problems).toEqual([]);
});

test("a step on the way keeps every stop's picture, and a stop whose picture changes is drawn again", async ({ app }) => {
  const { page, problems } = await openPanda(app);
  await page.evaluate(() => pickTab("quests"));
  const mark = () => page.evaluate(() => { for (const svg of $("stops").querySelectorAll("svg")) svg.kept = true; });
  const pictures = () => page.evaluate(() => [...$("stops").querySelectorAll("li")].map((li) => {
    const svg = li.querySelector("button > svg");
    return [svg.id, svg.kept === true, !!svg.querySelector(".panda")];
  }));
  await mark();
  // The words of the journey change with the step; what the pictures show
  // does not (the journey's tab is not the one shown).
  await app.host.ask({ cmd: "save", args: { date: "2026-12-17", rev: 0, body: "- [x] Water the plants\n" } });
  await page.evaluate(() => refreshGame());
  await expect(page.locator("#journey-sub")).toHaveText("1 step so far. 4 more tasks to Misty Bridge.");
  expect(await pictures()).toEqual(Array.from({ length: 8 }, (_, i) => [`stop-${i}`, true, i === 0]));

  // The next stop reached and the panda there: those two are drawn anew.
  await page.evaluate(() => change({ ...world, view: 1, region: 1,
    stops: world.stops.map((stop, i) => (i === 1 ? { ...stop, reached: true } : stop)) }));
  expect(await pictures()).toEqual(Array.from({ length: 8 }, (_, i) => [`stop-${i}`, i > 1, i === 1]));
  await page.evaluate(() => pickTab("journey"));
  await expect(page.locator("#stops li").nth(1).locator("button")).toBeEnabled();
  expect(problems).toEqual([]);
});

test("a Panda screen not shown paints its journey and shop once it shows, and each ware is drawn once", async ({ app }) => {
  const { page, problems } = await openPanda(app);
  const wares = () => page.evaluate(() => [...$("shop").querySelectorAll("li")].map((li) => li.querySelector("svg").kept === true));
  await page.evaluate(() => { for (const e of $("shop").querySelectorAll("li, svg")) e.kept = true; });
  const count = (await wares()).length;
  expect(count).toBeGreaterThan(3);

  await page.evaluate(() => { $("view-progress").hidden = true; $("view-day").hidden = false; });
  await app.host.ask({ cmd: "save", args: { date: "2026-12-17", rev: 0, body: "- [x] Water the plants\n" } });
  await page.evaluate(() => refreshGame());
  // The hero's words follow at once; the journey waits to be seen.
  await expect(page.locator("#balance")).not.toHaveText("0 leaves to spend");
  await expect(page.locator("#journey-sub")).not.toHaveText("1 step so far. 4 more tasks to Misty Bridge.");

  await page.evaluate(() => { $("view-day").hidden = true; $("view-progress").hidden = false; });
  await expect(page.locator("#journey-sub")).toHaveText("1 step so far. 4 more tasks to Misty Bridge.");
  // The shop was painted again for the leaves, with the pictures it had.
  expect(await wares()).toEqual(Array.from({ length: count }, () => true));
  expect(await page.evaluate(() => $("shop").querySelector("li").kept)).toBeUndefined();
  expect(problems).toEqual([]);
});
