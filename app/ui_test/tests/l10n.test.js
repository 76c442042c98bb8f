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
