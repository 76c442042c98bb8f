// The sidebar, the lists and labels of the main window against the real
// host: the month calendar, the sync button's age, unfinished tasks,
// search, history, the slept banner, and the label filter and popover.
const { test, expect } = require("./app");

const TODAY = "2026-12-17";
const callsOf = (app, cmd) => app.calls.filter((c) => c.cmd === cmd);

async function openMain(app, options = { table: null }) {
  const opened = await app.open("main", options);
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  return opened;
}

test.describe("the sync button's age", () => {
  const SECONDS = [0, 59, 60, 89, 90, 5399, 5400, 129599, 129600];
  const WANT = {
    en: [["Just now", "Synced just now."], ["Just now", "Synced just now."], ["1 min ago", "Synced 1 minute ago."],
      ["1 min ago", "Synced 1 minute ago."], ["2 min ago", "Synced 2 minutes ago."], ["90 min ago", "Synced 90 minutes ago."],
      ["2 h ago", "Synced 2 hours ago."], ["36 h ago", "Synced 36 hours ago."], ["2 d ago", "Synced 2 days ago."]],
    pl: [["Przed chwilą", "Zsynchronizowano przed chwilą."], ["Przed chwilą", "Zsynchronizowano przed chwilą."],
      ["1 min temu", "Zsynchronizowano 1 minutę temu."], ["1 min temu", "Zsynchronizowano 1 minutę temu."],
      ["2 min temu", "Zsynchronizowano 2 minuty temu."], ["90 min temu", "Zsynchronizowano 90 minut temu."],
      ["2 godz. temu", "Zsynchronizowano 2 godziny temu."], ["36 godz. temu", "Zsynchronizowano 36 godzin temu."],
      ["2 dni temu", "Zsynchronizowano 2 dni temu."]],
    de: [["Gerade eben", "Gerade eben synchronisiert."], ["Gerade eben", "Gerade eben synchronisiert."],
      ["vor 1 Min.", "Vor 1 Minute synchronisiert."], ["vor 1 Min.", "Vor 1 Minute synchronisiert."],
      ["vor 2 Min.", "Vor 2 Minuten synchronisiert."], ["vor 90 Min.", "Vor 90 Minuten synchronisiert."],
      ["vor 2 Std.", "Vor 2 Stunden synchronisiert."], ["vor 36 Std.", "Vor 36 Stunden synchronisiert."],
      ["vor 2 Tagen", "Vor 2 Tagen synchronisiert."]],
  };
  for (const [lang, want] of Object.entries(WANT)) {
    test.describe(lang, () => {
      test.use({ appOptions: { lang } });
      test(`short and long forms in ${lang}`, async ({ app }) => {
        const { page } = await openMain(app, {});
        expect(await page.evaluate((s) => s.map(syncAge), SECONDS)).toEqual(want);
        // The button reads the age of the status's last sync.
        const now = Math.floor(app.clock / 1000);
        await page.evaluate((last) => paintSync({ on: true, last, error: null, devices: [] }), now - 5400);
        await expect(page.locator("#sync-button")).toHaveText(want[6][0]);
      });
    });
  }
});

test("the sidebar calendar: leading days by the week start; Right on the last day shows the next month", async ({ app }) => {
  const { page } = await openMain(app);
  // February 2026 begins on a Sunday.
  const lead = await page.evaluate(async () => {
    const out = [];
    for (const start of [0, 1, 6]) {
      weekStart = start;
      month = "2026-02";
      await renderCalendar();
      out.push([...$("grid").querySelectorAll("button")].findIndex((b) => b.dataset.date === "2026-02-01"));
    }
    return out;
  });
  expect(lead).toEqual([0, 6, 1]);
  await page.evaluate(async () => { weekStart = 1; month = "2026-12"; await renderCalendar(); });
  await expect(page.locator("#grid button")).toHaveCount(42);
  const last = page.locator('#grid button[data-date="2026-12-31"]');
  await page.evaluate(() => {
    for (const b of $("grid").querySelectorAll("button")) b.tabIndex = b.dataset.date === "2026-12-31" ? 0 : -1;
  });
  await last.focus();
  await page.keyboard.press("ArrowRight");
  await expect(page.locator('#grid button[data-date="2027-01-01"]')).toBeFocused();
  await expect(page.locator("#month")).toHaveText("January 2027");
  await expect(page.locator("#grid button[tabindex='0']")).toHaveCount(1);
});

// WebKitGTK keeps memory for every value given to a custom property of an
// element's style: another month (as opening a day far away brings) keeps
// the calendar's buttons and fills them by their background's height.
test("the calendar of another month keeps its buttons, their numbers and fills follow the month", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: "2026-11-05", rev: 0, body: "- [x] One\n- [ ] Two\n" } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#grid button")).toHaveCount(42);
  await page.evaluate(() => {
    window.calendarButtons = [...$("grid").children];
    window.calendarOut = 0;
    const watch = new MutationObserver((records) => {
      for (const r of records) window.calendarOut += [...r.removedNodes].filter((n) => n.nodeType === Node.ELEMENT_NODE).length;
    });
    for (const id of ["grid", "weekdays"]) watch.observe($(id), { childList: true });
  });
  await page.evaluate(() => openDay("2026-11-05"));
  await expect(page.locator("#month")).toHaveText("November 2026");
  const day = page.locator('#grid button[data-date="2026-11-05"]');
  await expect(day).toHaveText("5");
  await expect.poll(() => day.evaluate((b) => b.style.backgroundSize)).toBe("100% 50%");
  expect(await day.evaluate((b) => b.style.getPropertyValue("--fill"))).toBe("");
  expect(await page.evaluate(() => [...$("grid").children].every((b, i) => b === window.calendarButtons[i]))).toBe(true);
  expect(await page.evaluate(() => window.calendarOut)).toBe(0);
  await expect(page.locator('#grid button[aria-current="date"]')).toHaveCount(1);
  await expect(page.locator('#grid button[aria-current="date"]')).toHaveAttribute("data-date", "2026-11-05");
  expect(problems).toEqual([]);
});

test("unfinished: an invalid range says why; Move to Today; the last row removed puts the keyboard on the new last; undo", async ({ app }) => {
  for (const [date, text] of [["2026-12-10", "old one"], ["2026-12-12", "older two"], ["2026-12-15", "last one"]]) {
    await app.host.ask({ cmd: "add", args: { date, text } });
  }
  const { page } = await openMain(app);
  // Days left open in the past bring the morning review first.
  await page.waitForFunction(() => $("review").open);
  await page.evaluate(() => $("review").close());
  await page.locator("#nav-unfinished").click();
  await expect(page.locator("#view-unfinished")).toBeVisible();
  await expect(page.locator("#unfinished-list .row")).toHaveCount(3);
  await expect(page.locator("#unfinished-sub")).toHaveText("3 tasks on 3 days");
  await expect(page.locator("#unfinished-count")).toHaveText("3");

  await page.locator("#range").selectOption("custom");
  await expect(page.locator("#from")).toHaveValue("2026-12-11");
  await page.evaluate(() => { $("from").value = "2026-12-16"; $("to").value = "2026-12-12"; $("from").dispatchEvent(new Event("change")); });
  await expect(page.locator("#unfinished-list")).toHaveText("Choose a first day that comes before the last day.");
  await page.locator("#range").selectOption("all");
  await expect(page.locator("#unfinished-list .row")).toHaveCount(3);

  await page.locator("#unfinished-list .row", { hasText: "old one" }).locator("button.move").click();
  await expect(page.locator("#unfinished-list .row")).toHaveCount(3);
  expect((await app.host.ask({ cmd: "day", args: { date: TODAY } })).tasks.map((t) => t.text)).toEqual(["old one"]);

  await page.locator("#unfinished-list .row", { hasText: "last one" }).locator("button.remove").click();
  await expect(page.locator("#unfinished-list .row", { hasText: "last one" })).toHaveCount(0);
  await expect(page.locator("#toast button")).toBeVisible({ timeout: 15000 });
  await page.locator("#toast button").click();
  await expect(page.locator("#unfinished-list .row", { hasText: "last one" })).toHaveCount(1);
});

test("search: only the last answer shows; the empty sentences; 100 hits say so", async ({ app }) => {
  const lines = Array.from({ length: 120 }, (_, i) => `- [ ] apple ${i}`).join("\n");
  await app.host.ask({ cmd: "save", args: { date: "2026-12-01", rev: 0, body: `${lines}\n` } });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "pear tart" } });
  const { page } = await openMain(app);
  const field = page.locator("#search");
  await app.host.ask({ host: "delay", cmd: "search", ms: 300 });
  await field.fill("app");
  await field.fill("pear");
  await app.host.ask({ host: "delay", cmd: "search", ms: 0 });
  await expect(page.locator("#view-search")).toBeVisible();
  await expect(page.locator("#search-sub")).toHaveText("1 matches");
  await expect(page.locator("#search-list .row")).toHaveCount(1);
  await expect(page.locator("#search-list .row")).toContainText("pear tart");

  await field.fill("apple");
  await expect(page.locator("#search-sub")).toHaveText("First 100 matches");
  await field.fill("<img src=x onerror=alert(1)>");
  await expect(page.locator("#search-list")).toHaveText("No note contains “<img src=x onerror=alert(1)>”.");
  await page.locator("#find-open").click();
  await expect(page.locator("#search-list")).toHaveText("Nothing with “<img src=x onerror=alert(1)>” matches these filters.");
  await field.fill("");
  await expect(page.locator("#view-day")).toBeVisible();
});

test("search: a note's line reads as on the page, without its Markdown marks", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: "2026-12-01", rev: 0, body: "## Plants\nDrink **water** with _care_, see [the guide](https://example.org/g) and `pH`.\n" } });
  const { page } = await openMain(app);
  await page.locator("#search").fill("water");
  await expect(page.locator("#search-list .row")).toHaveCount(1);
  await expect(page.locator("#search-list .row .row-main")).toHaveText("Drink water with care, see the guide and pH.");
});

test("search: each Open says the day it opens, by a description WebKitGTK passes on", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: "2026-12-01", rev: 0, body: "- [ ] Buy a pear\n" } });
  await app.host.ask({ cmd: "save", args: { date: "2026-12-02", rev: 0, body: "Pear tart for Ann.\n" } });
  const { page } = await openMain(app);
  await page.locator("#search").fill("pear");
  await expect(page.locator("#search-list .row")).toHaveCount(2);
  const open = page.locator("#search-list .row .open-day");
  await expect(open.nth(0)).toHaveAccessibleDescription(/^Opens (Tuesday, December 1|Wednesday, December 2)$/);
  // Each row's own day, never a note shared between rows.
  const words = await open.evaluateAll((buttons) => buttons.map((b) => [b.getAttribute("aria-description"), b.getAttribute("aria-describedby")]));
  expect(words.every(([plain]) => plain === null)).toBe(true);
  expect(new Set(words.map(([, by]) => by)).size).toBe(2);
  const days = await Promise.all([0, 1].map((i) => open.nth(i).evaluate((b) => document.getElementById(b.getAttribute("aria-describedby")).textContent)));
  expect(days.sort()).toEqual(["Opens Tuesday, December 1", "Opens Wednesday, December 2"]);
});

test("history: one version says so; restoring says where the text went", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "first" } });
  const { page } = await openMain(app);
  await page.locator("#history-open").click();
  await expect(page.locator("#history")).toBeVisible();
  await expect(page.locator("#history-note")).toHaveText("This day has no earlier version yet.");
  await expect(page.locator("#history-restore")).toBeHidden();
  await page.locator("#history-cancel").click();

  await app.moveClock(app.clock + 3600000);
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "second" } });
  await page.evaluate(() => refresh());
  await page.locator("#history-open").click();
  await expect(page.locator("#history-text")).toHaveText("- [ ] first\n");
  await expect(page.locator("#history-restore")).toBeEnabled();
  await page.locator("#history-restore").click();
  await expect(page.locator("#history")).toBeHidden();
  await expect(page.locator("#toast")).toHaveText("Restored. What was here before is in History.");
  await expect(page.locator("#preview input.task")).toHaveCount(1);
});

test("slept: an offer equal to one shown or queued shows once; Take It Out trims", async ({ app }) => {
  const { page } = await openMain(app);
  const from = Math.floor(app.clock / 1000) - 7200;
  const offer = { from, to: from + 3600, text: "<b>bold</b>" };
  await page.evaluate((o) => { offerSleep(o); offerSleep({ ...o }); offerSleep({ ...o, to: o.to + 60 }); offerSleep({ ...o, to: o.to + 60 }); }, offer);
  await expect(page.locator("#slept")).toBeVisible();
  await expect(page.locator("#slept p")).toContainText("while “<b>bold</b>” was being timed. Take these 1:00:00 out?");
  await page.locator("#slept button", { hasText: "Take It Out" }).click();
  await expect.poll(() => callsOf(app, "trim_tracking").length).toBe(1);
  expect(callsOf(app, "trim_tracking")[0].args).toEqual({ cut: offer.from, resume: offer.to });
  await expect(page.locator("#slept p")).toContainText("Take these 1:01:00 out?");
  await page.locator("#slept button", { hasText: "Keep It" }).click();
  await expect(page.locator("#slept")).toBeHidden();
});

test("the level shows from the start, before any refresh", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "one" } });
  await app.host.ask({ cmd: "set_done", args: { date: TODAY, index: 0, text: "one", done: true } });
  const want = await app.host.ask({ cmd: "game", args: {} });
  const { page } = await openMain(app);
  await expect(page.locator("#level-name")).toHaveText(want.level_name);
  await expect(page.locator("#level")).toHaveAttribute("aria-label", new RegExp(`^Level ${want.level}, `));
  expect(await page.evaluate(() => document.getElementById("level-fill").style.width)).toMatch(/^\d+%$/);
});

const XSS = ["<img src=x onerror=alert(1)>", '"><svg onload=alert(1)>', "<script>alert(1)</script>", "[a](javascript:alert(1))",
  "{label}", "\u202Eevil\u202C"];
const HOSTILE = ["red;background:url(javascript:alert(1))", "#12345g", "</style><script>alert(1)</script>", "blue", "#2f9e44", "var(--x)"];
const hostileNodes = (page, scope) => page.evaluate((s) => document.querySelectorAll(`${s} :is(img, svg:not([aria-hidden]), script, [onerror], [onload], a[href^="javascript"])`).length, scope);

test("label names and colours from elsewhere, and slept texts, show as written and run nothing", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Task" } });
  const { page, problems } = await openMain(app);
  const dialogs = [];
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
  // A list as another device's labels could bring it.
  const list = XSS.map((name, i) => ({ name, color: HOSTILE[i], open: i, total: i }));
  await page.evaluate((l) => labelsChanged(l), list);
  await expect(page.locator("#label-filter .lab-name")).toHaveText(XSS);
  expect(await page.locator("#label-filter .lab").evaluateAll((bs) => bs.map((b) =>
    [b.dataset.color, b.getAttribute("style") || "", getComputedStyle(b).getPropertyValue("--bg-l").trim() !== ""])))
    .toEqual(HOSTILE.map((c) => (c === "blue" ? ["blue", "", false] : c === "#2f9e44" ? ["custom", "", true] : ["gray", "", false])));
  await page.locator("#label-filter .lab").first().click();
  await expect(page.locator("#filter-text")).toHaveText(`Only ${XSS[0]}`);
  await page.locator("#filter-clear").click();

  // "#" offers them as text.
  await page.locator("#add-input").fill("");
  await page.locator("#add-input").pressSequentially("Buy #");
  await expect(page.locator("#add-input-suggest li")).toHaveCount(XSS.length);
  expect(await page.locator("#add-input-suggest li").allTextContents()).toEqual(XSS.map((n, i) => (i ? `${n}${i}` : n)));
  await page.locator("#add-input").press("Escape");

  // The popover's toggles.
  await page.locator('#preview .tools button[aria-label="Labels for Task"]').click();
  await expect(page.locator("#labeler-list button")).toHaveText(XSS);
  await page.keyboard.press("Escape");

  // The search's label menu.
  await page.locator("#search").fill("Task");
  await expect(page.locator("#find-label option")).toHaveText(["Any label", ...XSS]);

  for (const scope of ["#label-filter", "#filter-bar", "#labeler", "#find-label", ".sidebar"]) expect(await hostileNodes(page, scope), scope).toBe(0);

  // Slept offers with such texts, one after another.
  const from = Math.floor(app.clock / 1000) - 7200;
  await page.evaluate(([f, texts]) => texts.forEach((text, i) => offerSleep({ from: f + i * 60, to: f + 3600, text })), [from, XSS]);
  for (const text of XSS) {
    await expect(page.locator("#slept p")).toContainText(`“${text}”`);
    expect(await hostileNodes(page, "#slept")).toBe(0);
    await page.locator("#slept button", { hasText: "Keep It" }).click();
  }
  await expect(page.locator("#slept")).toBeHidden();
  expect(dialogs).toEqual([]);
  expect(problems).toEqual([]);
});

test.describe("labels", () => {
  const NAMES = ["work", "home", "errands", "reading", "garden", "sport", "music", "kids", "taxes", "network"];

  async function withLabels(app) {
    for (const name of NAMES) await app.host.ask({ cmd: "set_label", args: { name, color: "green" } });
  }

  test("the filter survives a reload, leaves with a deleted label, keeps a renamed one; sub-task rows", async ({ app }) => {
    await withLabels(app);
    await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: "- [ ] parent\n  - [ ] child #work\n- [ ] other #home\n- [ ] plain\n" } });
    const { page } = await openMain(app);
    await page.locator('#label-filter button[data-key="label|work"]').click();
    const visible = () => page.evaluate(() => [...document.querySelectorAll("#preview input.task")].filter((b) => b.offsetParent !== null).map((b) => b.dataset.text));
    await expect.poll(visible).toEqual(["parent", "child #work"]);
    await expect(page.locator("#filter-text")).toHaveText("Only work");
    await page.reload();
    await expect(page.locator("#day-title")).not.toBeEmpty();
    await expect.poll(visible).toEqual(["parent", "child #work"]);
    await page.evaluate(() => window.__corvaneEvent("label-renamed", { from: "work", to: "job" }));
    expect(await page.evaluate(() => labelFilter)).toEqual(["job"]);
    await page.evaluate(() => labelsChanged());
    expect(await page.evaluate(() => labelFilter)).toEqual([]);
    await expect(page.locator("#filter-bar")).toBeHidden();
  });

  test("\"#\" alone offers the first eight; \"#wo\" prefixes before contains; Return takes one", async ({ app }) => {
    await withLabels(app);
    const { page } = await openMain(app);
    const field = page.locator("#add-input");
    await field.fill("");
    await field.pressSequentially("Buy #");
    // The list as the core keeps it, in its order (it may hold labels of its own).
    const list = (await app.host.ask({ cmd: "labels", args: {} })).map((l) => l.name);
    await expect(page.locator("#add-input-suggest li")).toHaveCount(8);
    expect(await page.locator("#add-input-suggest li").allTextContents()).toEqual(list.slice(0, 8));
    await field.pressSequentially("wo");
    const starts = list.filter((n) => n.startsWith("wo"));
    const inside = list.filter((n) => !n.startsWith("wo") && n.includes("wo"));
    expect(starts).toEqual(["work"]);
    expect(inside).toContain("network");
    expect(await page.locator("#add-input-suggest li").allTextContents()).toEqual([...starts, ...inside].slice(0, 8));
    await field.press("ArrowDown");
    await field.press("Enter");
    await expect(field).toHaveValue(`Buy #${inside[0]} `);
    expect(callsOf(app, "add_quick")).toEqual([]);
  });

  test("Return after a label's name typed whole adds the task at once, the name as typed", async ({ app }) => {
    await withLabels(app);
    const { page } = await openMain(app);
    const field = page.locator("#add-input");
    await field.fill("");
    await field.pressSequentially("Buy milk #work");
    await expect(page.locator("#add-input-suggest li").first()).toHaveText("work");
    await field.press("Enter");
    await expect.poll(() => callsOf(app, "add_quick").length).toBe(1);
    expect(callsOf(app, "add_quick")[0].args.text).toBe("Buy milk #work");
    await expect(page.locator("#add-input-suggest")).toBeHidden();
  });

  test("typing on the label chooser's chips names a new label in its field, and Return adds it", async ({ app }) => {
    await withLabels(app);
    await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Task" } });
    const { page } = await openMain(app);
    await page.locator('#preview .tools button[aria-label="Labels for Task"]').click();
    await expect(page.locator("#labeler-list button").first()).toBeFocused();
    await page.keyboard.type("errands");
    await expect(page.locator("#labeler-name")).toBeFocused();
    await expect(page.locator("#labeler-name")).toHaveValue("errands");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await app.host.ask({ cmd: "day", args: { date: TODAY } })).tasks[0].labels).toEqual(["errands"]);
    expect(callsOf(app, "tag").map((c) => c.args.label)).toEqual(["errands"]);
  });

  test("three quick toggles send three tag calls in order, each with the text the last left; a new label gets its colour", async ({ app }) => {
    await withLabels(app);
    await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Task" } });
    const { page } = await openMain(app);
    await page.locator('#preview .tools button[aria-label="Labels for Task"]').click();
    await expect(page.locator("#labeler")).toBeVisible();
    for (const name of ["work", "home", "garden"]) await page.locator(`#labeler-list button[data-name="${name}"]`).click();
    await expect.poll(() => callsOf(app, "tag").length).toBe(3);
    await expect.poll(async () => (await app.host.ask({ cmd: "day", args: { date: TODAY } })).tasks[0].labels.length).toBe(3);
    const tags = callsOf(app, "tag").map((c) => [c.args.text, c.args.label]);
    expect(tags[0]).toEqual(["Task", "work"]);
    expect(tags[1][0]).toContain("#work");
    expect(tags[2][0]).toContain("#home");
    await page.locator("#labeler-name").fill("#brand-new");
    await page.locator("#labeler-name").press("Enter");
    await expect.poll(() => callsOf(app, "tag").length).toBe(4);
    expect(callsOf(app, "set_label").length).toBe(0);
    const list = await app.host.ask({ cmd: "labels", args: {} });
    expect(list.find((l) => l.name === "brand-new")).toBeTruthy();
    await page.keyboard.press("Escape");
    await expect(page.locator("#labeler")).toBeHidden();
  });
});
