// Static text is translated by the page kit as the page loads, from the
// table the shell put there, before any command could answer; a page
// without a table shows English and still works.
const { test, expect } = require("./app");

const WORDS = {
  pl: {
    nav: ["Dzisiaj", "Kalendarz", "Panda", "Rutyny", "Niedokończone"],
    open: "Otwórz Corvane",
    tabs: ["Ogólne", "Wygląd", "Powiadomienia", "Etykiety", "Synchronizacja", "Aplikacje AI"],
    add: "Dodaj zadanie",
    settingsTitle: "Ustawienia",
  },
  de: {
    nav: ["Heute", "Kalender", "Panda", "Routinen", "Unerledigt"],
    open: "Corvane öffnen",
    tabs: ["Allgemein", "Darstellung", "Benachrichtigungen", "Labels", "Synchronisierung", "KI-Apps"],
    add: "Aufgabe hinzufügen",
    settingsTitle: "Einstellungen",
  },
  en: {
    nav: ["Today", "Calendar", "Panda", "Routines", "Unfinished"],
    open: "Open Corvane",
    tabs: ["General", "Appearance", "Notifications", "Labels", "Sync", "AI Apps"],
    add: "Add a task",
    settingsTitle: "Settings",
  },
};

const navTexts = (page) => page.locator("nav.views > button").evaluateAll((all) => all.map((b) => b.firstChild.nodeValue.trim()));
const tabTexts = (page) => page.locator("[role=tab] span").allTextContents();

for (const lang of ["pl", "de"]) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang } });

    test("navigation, \"Open Corvane\" and the settings tabs are translated before any answer", async ({ app }) => {
      // Every command's answer waits far longer than the test looks.
      await app.host.ask({ host: "delay", cmd: "*", ms: 60000 });
      const words = WORDS[lang];
      const main = (await app.open("main")).page;
      expect(await main.evaluate(() => document.documentElement.lang)).toBe(lang);
      expect(await navTexts(main)).toEqual(words.nav);
      await expect(main.locator("#add-input")).toHaveAttribute("placeholder", words.add);
      await expect(main.locator("#add-input")).toHaveAttribute("aria-label", words.add);
      const popover = (await app.open("popover")).page;
      await expect(popover.locator("#open")).toHaveText(words.open);
      const settings = (await app.open("settings")).page;
      expect(await tabTexts(settings)).toEqual(words.tabs);
      await expect(settings).toHaveTitle(words.settingsTitle);
      // Nothing has answered: the one call the pages made is still held.
      await app.host.ask({ host: "delay", cmd: "*", ms: 0 });
    });
  });
}

test("without a message table the pages show English and still reach the host", async ({ app }) => {
  const words = WORDS.en;
  const main = (await app.open("main", { table: null })).page;
  expect(await main.evaluate(() => [document.documentElement.lang, typeof window.__L10N__])).toEqual(["en", "undefined"]);
  expect(await navTexts(main)).toEqual(words.nav);
  expect(await main.evaluate(() => invoke("first_weekday"))).toBe(1);
  expect(await main.evaluate(() => tr("{n} min", { n: 5 }))).toBe("5 min");
  const settings = (await app.open("settings", { table: null })).page;
  expect(await tabTexts(settings)).toEqual(words.tabs);
  const popover = (await app.open("popover", { table: null })).page;
  await expect(popover.locator("#open")).toHaveText(words.open);
});

test.describe("in Polish, translation keeps to the static page", () => {
  test.use({ appOptions: { lang: "pl" } });

  test("a text set by a script later stays as written, even when it reads like a message", async ({ app }) => {
    const { page } = await app.open("main");
    const kept = await page.evaluate(() => {
      const row = document.createElement("p");
      row.textContent = "Today";
      document.body.append(row);
      return [row.textContent, tr("Today"), tr("Nothing like this##ctx")];
    });
    expect(kept).toEqual(["Today", "Dzisiaj", "Nothing like this"]);
  });
});

// A count after a preposition takes the case the preposition asks for:
// German "an" with the dative, Polish "w" with the locative.
const COUNTED_DAYS = {
  de: [[19, 5, "19 Aufgaben an 5 Tagen"], [1, 1, "1 Aufgabe an 1 Tag"], [3, 2, "3 Aufgaben an 2 Tagen"]],
  pl: [[19, 5, "19 zadań w 5 dniach"], [1, 1, "1 zadanie w 1 dniu"], [3, 2, "3 zadania w 2 dniach"], [22, 22, "22 zadania w 22 dniach"]],
  en: [[19, 5, "19 tasks on 5 days"], [1, 1, "1 task on 1 day"]],
};

for (const [lang, cases] of Object.entries(COUNTED_DAYS)) {
  test.describe(`unfinished tasks counted over days in ${lang}`, () => {
    test.use({ appOptions: { lang } });

    test("the days take the case of their preposition", async ({ app }) => {
      // The view itself: three days, one open task on each but today's two.
      const days = ["2026-12-15", "2026-12-16", "2026-12-17"];
      for (const day of days) {
        const d = await app.host.ask({ cmd: "day", args: { date: day } });
        await app.host.ask({ cmd: "save", args: { date: day, rev: d.rev, body: day === "2026-12-17" ? "- [ ] a\n- [ ] b\n" : "- [ ] c\n" } });
      }
      await app.host.ask({ cmd: "set_setting", args: { key: "review", on: false } });
      const { page } = await app.open("main");
      await expect(page.locator("#day-title")).not.toBeEmpty();
      await page.locator("#nav-unfinished").click();
      const four = await page.evaluate(() => tr("{tasks} on {days}", { tasks: tr("{n} tasks", { n: 4 }), days: tr("{n} days##on", { n: 3 }) }));
      await expect(page.locator("#unfinished-sub")).toHaveText(four);
      const said = await page.evaluate((all) => all.map(([n, d]) => tr("{tasks} on {days}", { tasks: tr("{n} tasks", { n }), days: tr("{n} days##on", { n: d }) })), cases);
      expect(said).toEqual(cases.map((c) => c[2]));
    });
  });
}
