// The game in the main window against the real host, on a fresh database
// and the host's clock: what was earned is celebrated once, the shop and
// the name show the core's refusals, and toasts keep an undo in reach.
const { test, expect } = require("./app");
const { openFixture } = require("./fixture");

// 2026-12-18 09:00 in Warsaw: the day's third quest is "Plan a task for a
// later day".
const MORNING = Date.UTC(2026, 11, 18, 8, 0, 0);

// Records every toast the page shows (text and size) and every tune and
// shower asked for, and gives the page small helpers over the commands.
async function watchGame(page) {
  await page.evaluate(() => {
    window.seen = { toasts: [], tunes: [], showers: [], hearts: 0 };
    const line = document.getElementById("toast");
    new MutationObserver(() => {
      const text = line.firstChild ? line.firstChild.nodeValue : "";
      if (!line.hidden && text) window.seen.toasts.push([text, line.classList.contains("cheer")]);
    }).observe(line, { childList: true });
    const playing = play;
    play = (name) => { window.seen.tunes.push(name); playing(name); };
    shower = (n) => window.seen.showers.push(n === undefined ? 46 : n);
    hearts = () => { window.seen.hearts++; };
    window.add = (date, text) => invoke("add", { date, text });
    window.finish = async (date, text) => {
      const day = await invoke("day", { date });
      const task = day.tasks.find((t) => t.text === text);
      return invoke("set_done", { date, index: task.index, text, done: true });
    };
    window.step = async () => {
      const before = window.seen.toasts.length;
      await refreshGame();
      await new Promise((r) => setTimeout(r, 0));
      return window.seen.toasts.slice(before);
    };
  });
}

test.describe("celebrations", () => {
  test.use({ appOptions: { clock: MORNING } });

  test("leaves, a badge, quests, a level and the chest, each celebrated once", async ({ app }) => {
    const { page, problems } = await app.open("main");
    await watchGame(page);
    const day = "2026-12-18";
    const steps = [
      [async () => {}, []],
      [() => page.evaluate((d) => add(d, "t1"), day), [["Badge earned: First Leaf", true]]],
      [() => page.evaluate(() => add("2026-12-19", "later")), [["Quest done: Plan a task for a later day. +25 leaves", true]]],
      [() => page.evaluate((d) => add(d, "t2"), day), [["Quest done: Add 3 tasks. +25 leaves", true]]],
      [async () => {}, []],
      [() => page.evaluate(async (d) => { for (const t of ["t3", "t4", "t5", "t6", "t7"]) await add(d, t); }, day), [["+25 leaves", false]]],
      [() => page.evaluate(async (d) => { await finish(d, "t1"); await finish(d, "t2"); }, day), [["Level 2: Shoot", true]]],
      [() => page.evaluate((d) => finish(d, "t3"), day), [["The chest is open. +60 leaves", true]]],
      [async () => {}, []],
    ];
    for (const [act, want] of steps) {
      await act();
      expect(await page.evaluate(() => step())).toEqual(want);
    }
    const seen = await page.evaluate(() => window.seen);
    expect(seen.tunes).toEqual(["quest", "quest", "quest", "level", "level"]);
    expect(seen.showers).toEqual([46, 46]);
    // The sidebar and the hero follow the last view.
    await expect(page.locator("#level-name")).toHaveText("Shoot");
    await expect(page.locator("#level-leaves")).toHaveText("160 leaves");
    await expect(page.locator("#level")).toHaveAttribute("aria-label", "Level 2, Shoot, 160 leaves. Open Panda.");
    expect(await page.evaluate(() => document.getElementById("level-fill").style.width)).toBe("30%");
    await expect(page.locator("#chest")).toHaveClass(/open/);
    await expect(page.locator("#chest-text")).toHaveText(/^“.+”$/);
    expect(problems).toEqual([]);
  });

  test("two refreshes in flight celebrate a level once", async ({ app }) => {
    const { page } = await app.open("main");
    await watchGame(page);
    await page.evaluate(() => step());
    await page.evaluate(async () => {
      for (const t of ["a", "b", "c", "d", "e", "f", "g", "h"]) await add("2026-12-18", t);
      await add("2026-12-19", "later");
      await finish("2026-12-18", "a");
      await finish("2026-12-18", "b");
    });
    const toasts = await page.evaluate(async () => {
      const before = window.seen.toasts.length;
      await Promise.all([refreshGame(), refreshGame(), refreshGame()]);
      return window.seen.toasts.slice(before);
    });
    expect(toasts).toEqual([["Level 2: Shoot", true]]);
  });

  test("no quest celebration after midnight, when the quests changed titles", async ({ app }) => {
    const { page } = await app.open("main");
    await watchGame(page);
    await page.evaluate(() => add("2026-12-18", "old"));
    await page.evaluate(() => step());
    // 00:30 on the 19th in Warsaw: the third quest is now "Finish a task
    // left from an earlier day", done at once by finishing yesterday's.
    await app.moveClock(Date.UTC(2026, 11, 18, 23, 30, 0));
    await page.evaluate(() => finish("2026-12-18", "old"));
    expect(await page.evaluate(() => step())).toEqual([["+30 leaves", false]]);
    expect(await page.evaluate(() => game.quests[2])).toMatchObject({ title: "Finish a task left from an earlier day", have: 1, need: 1 });
  });
});

test.describe("the shop", () => {
  test.use({ appOptions: { clock: MORNING } });

  test("too few leaves and a place not reached show the core's sentence small; a purchase is loved", async ({ app }) => {
    const { page, problems } = await app.open("main");
    await watchGame(page);
    await page.evaluate(() => step());
    await page.evaluate(() => { document.getElementById("view-progress").hidden = false; pickTab("shop"); });
    const shopBefore = await page.locator("#shop").innerHTML();
    await page.getByRole("button", { name: "Flower 30 leaves, buy for 30 leaves" }).click();
    await expect.poll(() => page.evaluate(() => window.seen.toasts)).toEqual([["30 leaves short. Finish a few more tasks.", false]]);
    expect(await page.locator("#shop").innerHTML()).toBe(shopBefore);
    await page.getByRole("button", { name: "Straw hat Reach Misty Bridge" }).click();
    await expect.poll(() => page.evaluate(() => window.seen.toasts.length)).toBe(2);
    expect((await page.evaluate(() => window.seen.toasts))[1][1]).toBe(false);

    // Earn enough, then buy: the panda loves it, with hearts and the tune.
    await page.evaluate(async () => {
      for (const t of ["a", "b", "c"]) await add("2026-12-18", t);
      await finish("2026-12-18", "a");
      await refreshGame();
    });
    const name = await page.evaluate(() => world.name);
    await page.getByRole("button", { name: "Flower 30 leaves, buy for 30 leaves" }).click();
    await expect.poll(() => page.evaluate(() => window.seen.toasts.at(-1))).toEqual([`${name} loves the flower`, true]);
    expect(await page.evaluate(() => [window.seen.hearts, window.seen.tunes.at(-1)])).toEqual([1, "buy"]);
    // Bought is worn; the rebuilt shop keeps the keyboard on it, and it
    // comes off again.
    await expect(page.getByRole("button", { name: "Flower Take Off" })).toBeFocused();
    await expect(page.locator("#hero-panda .w-flower")).toHaveCount(1);
    expect(await page.evaluate(() => onItems())).toEqual(["flower"]);
    await page.getByRole("button", { name: "Flower Take Off" }).click();
    await expect(page.getByRole("button", { name: "Flower Put On" })).toBeFocused();
    await expect(page.locator("#hero-panda .w-flower")).toHaveCount(0);
    expect(await page.evaluate(() => [onItems(), window.seen.tunes.at(-1)])).toEqual([[], "add"]);
    expect(problems).toEqual([]);
  });
});

for (const [lang, text] of [["en", "Every panda needs a name."], ["pl", "Każda panda potrzebuje imienia."], ["de", "Jeder Panda braucht einen Namen."]]) {
  test.describe(`the panda's name in ${lang}`, () => {
    test.use({ appOptions: { lang } });

    test("an empty name shows the core's sentence and puts the old name back", async ({ app }) => {
      const { page } = await app.open("main");
      await watchGame(page);
      await page.evaluate(() => refreshGame());
      await page.evaluate(() => { document.getElementById("view-progress").hidden = false; });
      const field = page.locator("#panda-name");
      const old = await field.inputValue();
      expect(old.length).toBeGreaterThan(0);
      await field.fill("  ");
      await field.press("Enter");
      const want = text;
      await expect.poll(() => page.evaluate(() => window.seen.toasts)).toEqual([[want, false]]);
      await expect(field).toHaveValue(old);
      // A good name is kept, and set as text wherever it shows.
      await field.fill("<b>Mei</b>");
      await field.press("Enter");
      await expect.poll(() => page.evaluate(() => world.name)).toBe("<b>Mei</b>");
      await page.evaluate(() => pickTab("journey"));
      await expect(page.locator("#journey-sub b")).toHaveCount(0);
    });
  });
}

test.describe("the Quests tab", () => {
  test.use({ appOptions: { clock: MORNING } });

  test("hero text, quests, the week, rests and badges from the game view", async ({ app }) => {
    const { page } = await app.open("main");
    await watchGame(page);
    await page.evaluate(async () => {
      for (const t of ["a", "b"]) await add("2026-12-18", t);
      await finish("2026-12-18", "a");
      renderGame(await refreshGame());
    });
    await expect(page.locator("#hero-level")).toHaveText("Level 1: Seed");
    await expect(page.locator("#hero-next")).toHaveText("20 leaves, 20 today. 80 more to reach Shoot.");
    expect(await page.locator("#quests li").evaluateAll((all) => all.map((li) => [li.className, li.querySelector(".state").textContent])))
      .toEqual([["", "2 of 3, +20 leaves"], ["", "1 of 3, +20 leaves"], ["", "0 of 1, +20 leaves"]]);
    expect(await page.evaluate(() => document.querySelector("#quests .meter-fill").style.width)).toBe("66.6667%");
    // Week of Monday 14 December: four days before the first plan, today
    // (Friday) planned, two ahead.
    const week = await page.locator("#week button").evaluateAll((all) => all.map((b) => [b.className, b.getAttribute("aria-label"),
      b.querySelectorAll(".culm").length > 0, b.querySelectorAll(".withered").length]));
    expect(week.map((w) => w[0])).toEqual(["day ahead", "day ahead", "day ahead", "day ahead", "day planned", "day ahead", "day ahead"]);
    expect(week[4]).toEqual(["day planned", "Fri, Friday, planned", true, 0]);
    expect(week[0][1]).toBe("Mon, Monday");
    await expect(page.locator("#rests")).toHaveText("Plan 7 days in a row to bank a rest day, which protects your streak when you miss one.");
    expect(await page.locator("#badges li").first().evaluate((li) => [li.className, li.textContent])).toEqual(["done", "First Leaf Add your first task. Earned"]);
    expect(await page.locator("#badges li").nth(1).textContent()).toBe("Regular Plan 7 days in a row. 1 of 7");
    await expect(page.locator("#says")).toHaveText(/.+/);
  });
});

// The badge of focus time counts minutes and its goal speaks of hours: its
// progress is written in hours too, in tenths never rounded up.
const CALM = {
  en: ["Focus for 10 hours. 0 of 10 hours", "Focus for 10 hours. 1.5 of 10 hours", "Focus for 10 hours. 9.9 of 10 hours"],
  pl: ["Skupiaj się przez 10 godzin. 0 z 10 godzin", "Skupiaj się przez 10 godzin. 1,5 z 10 godzin", "Skupiaj się przez 10 godzin. 9,9 z 10 godzin"],
  de: ["Konzentriere dich 10 Stunden lang. 0 von 10 Stunden", "Konzentriere dich 10 Stunden lang. 1,5 von 10 Stunden",
    "Konzentriere dich 10 Stunden lang. 9,9 von 10 Stunden"],
};
for (const [lang, shown] of Object.entries(CALM)) {
  test.describe(`the badge of focus time in ${lang}`, () => {
    test.use({ appOptions: { lang, clock: MORNING } });

    test(`its progress is in hours, as its goal (${lang})`, async ({ app }) => {
      const { page } = await app.open("main");
      const calm = page.locator("#badges li").nth(10).locator(".state");
      const drawn = [];
      for (const minutes of [0, 95, 599]) {
        await page.evaluate(async (m) => {
          const g = await refreshGame();
          g.badges[10].have = m;
          renderGame(g);
        }, minutes);
        drawn.push(await calm.textContent());
      }
      expect(drawn).toEqual(shown);
    });
  });
}

test("toasts: a celebration waits until where a task went has been shown, in the toast's own size", async ({ page }) => {
  await openFixture(page, {
    scripts: ["common.js", "grove.js", "scene.js", "fx.js", "game.js"],
    body: '<h1>Today</h1><div id="error" role="alert" hidden></div><div id="toast" class="toast" role="status" hidden></div>',
    timers: true,
  });
  const line = page.locator("#toast");
  await page.evaluate(() => toast("Planned for Monday", false, true));
  await page.evaluate(() => toast("Badge earned: First Leaf", true));
  await page.evaluate(() => toast("+1 leaf", false));
  await expect(line).toHaveText("Planned for Monday");
  await page.clock.runFor(2300);
  await expect(line).toHaveText("Badge earned: First Leaf");
  await expect(line).toHaveClass(/cheer/);
  // A celebration is no heading: it keeps the size of the page's text.
  const sizes = await page.evaluate(() => [getComputedStyle($("toast")).fontSize, getComputedStyle(document.querySelector("h1")).fontSize]);
  expect(sizes[0]).not.toBe(sizes[1]);
  await page.clock.runFor(5100);
  await expect(line).toBeHidden();
});

test("toasts: a small one is dropped during an undo's 8 s, a big one replaces it, and the undo stays in reach", async ({ page }) => {
  await openFixture(page, {
    scripts: ["common.js", "grove.js", "scene.js", "fx.js", "game.js"],
    body: '<div id="error" role="alert" hidden></div><div id="toast" class="toast" role="status" hidden></div>',
    timers: true,
  });
  const line = page.locator("#toast");
  await page.evaluate(() => { window.undone = 0; undoToast("Removed “x”.", async () => { window.undone++; }); });
  await expect(line).toHaveText("Removed “x”. Undo Ctrl+Z");
  await page.evaluate(() => toast("small news", false));
  await expect(line).toHaveText("Removed “x”. Undo Ctrl+Z");
  await page.clock.runFor(3000);
  await expect(line).toBeVisible();
  await page.evaluate(() => toast("Level 2: Shoot", true));
  await expect(line).toHaveText("Level 2: Shoot");
  await expect(line).toHaveClass(/cheer/);
  // The menu's undo still reaches the removal.
  await page.evaluate(() => undoLast());
  expect(await page.evaluate(() => window.undone)).toBe(1);
  await expect(line).toBeHidden();
  await page.evaluate(() => undoLast());
  await expect(line).toHaveText("There is no removal to undo.");
  await expect(line).not.toHaveClass(/cheer/);
  await page.clock.runFor(2300);
  await expect(line).toBeHidden();
  // The undo button itself, and the line gone after 8 s.
  await page.evaluate(() => undoToast("Removed “y”.", async () => { window.undone++; }));
  await line.getByRole("button", { name: "Undo" }).click();
  expect(await page.evaluate(() => window.undone)).toBe(2);
  await page.evaluate(() => undoToast("Removed “z”.", async () => {}));
  await page.clock.runFor(7900);
  await expect(line).toBeVisible();
  await page.clock.runFor(200);
  await expect(line).toBeHidden();
  await page.evaluate(() => toast("after", false));
  await expect(line).toHaveText("after");
});
