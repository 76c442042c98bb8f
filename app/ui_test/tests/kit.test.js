// The page kit's globals, exercised in the main window against the real
// host, in Europe/Warsaw (the host's zone too).
const { test, expect } = require("./app");

// "{n} days##on" is the count after "on": German takes the dative, Polish the locative.
const DAYS = {
  en: { 0: "0 days", 1: "1 day", 2: "2 days", 5: "5 days", 22: "22 days", "-3": "-3 days", none: "{n} days", weekdays: "Weekdays" },
  pl: { 0: "0 dniach", 1: "1 dniu", 2: "2 dniach", 5: "5 dniach", 22: "22 dniach", "-3": "-3 dniach", none: "{n} dniach", weekdays: "Dni robocze" },
  de: { 0: "0 Tagen", 1: "1 Tag", 2: "2 Tagen", 5: "5 Tagen", 22: "22 Tagen", "-3": "-3 Tagen", none: "{n} Tagen", weekdays: "Werktags" },
};

for (const lang of ["en", "pl", "de"]) {
  test.describe(`tr in ${lang}`, () => {
    test.use({ appOptions: { lang } });

    test("contexts, plural forms by the absolute count, and placeholders filled once", async ({ app }) => {
      const { page, problems } = await app.open("main");
      const got = await page.evaluate(() => {
        const out = { weekdays: tr("Weekdays##preset"), none: tr("{n} days##on") };
        for (const n of [0, 1, 2, 5, 22, -3]) out[n] = tr("{n} days##on", { n });
        out.unfilled = tr("Reach {place} first.", { other: 1 });
        out.once = tr("Reach {place} first.", { place: "{n} {place}", n: 7 });
        out.braces = tr("Reach {place} first.", { place: "{x y}" });
        return out;
      });
      const want = DAYS[lang];
      for (const key of Object.keys(want)) expect(got[key], key).toBe(want[key]);
      const reach = { en: "Reach {place} first.", pl: "Najpierw dotrzyj tu: {place}.", de: "Erreiche zuerst: {place}." }[lang];
      expect(got.unfilled).toBe(reach);
      expect(got.once).toBe(reach.replace("{place}", "{n} {place}"));
      expect(got.braces).toBe(reach.replace("{place}", "{x y}"));
      expect(problems).toEqual([]);
    });

    test("counts are grouped as the language writes them; a value's own full stop ends the sentence", async ({ app }) => {
      const { page } = await app.open("main");
      const got = await page.evaluate(() => [
        tr("{n} days##on", { n: 19631 }), tr("{n} days##on", { n: 1234 }), tr("{n} days##on", { n: 2.5 }),
        tr("Reach {place} first.", { place: 2026 }), tr("Reach {place} first.", { place: "2026" }),
        tr("Planned for {day}", { day: "x" }), tr("Reach {place} first.", { place: "Mo., 28. Dez." }),
      ]);
      const want = {
        en: ["19,631 days", "1,234 days", "2.5 days"],
        pl: ["19\u00a0631 dniach", "1234 dniach", "2,5 dnia"],
        de: ["19.631 Tagen", "1.234 Tagen", "2,5 Tagen"],
      }[lang];
      expect(got.slice(0, 3)).toEqual(want);
      // A text that holds digits stays as it was given.
      expect(got[4]).toContain("2026");
      expect(got[6]).not.toContain("..");
      expect(got[6]).toContain("Mo., 28. Dez.");
    });
  });
}

test.describe("Polish plural categories", () => {
  test.use({ appOptions: { lang: "pl" } });
  test("one, few and many pick their own forms", async ({ app }) => {
    const { page } = await app.open("main");
    const got = await page.evaluate(() => [1, 3, 12, 22, 25, -24].map((n) => tr("{n} tasks left today", { n })));
    expect(got).toEqual([
      "Na dziś zostało 1 zadanie", "Na dziś zostały 3 zadania", "Na dziś zostało 12 zadań",
      "Na dziś zostały 22 zadania", "Na dziś zostało 25 zadań", "Na dziś zostały -24 zadania",
    ]);
  });
});

// A table of our own, so speak meets markup keys, good and bad.
const TABLE = {
  lang: "pl",
  strings: {
    Today: "Dzisiaj",
    Calendar: "Kalendarz",
    "Press <kbd>Ctrl</kbd> now": "Naciśnij teraz <kbd>Ctrl</kbd>",
    "Plain <b>bold</b>": "Zwykły <img src=x> <b>gruby</b>",
    "Add a task": "Dodaj zadanie",
  },
};

test("speak: data-l10n with its own tags only, off, SVG text, the four attributes; English untouched", async ({ app }) => {
  const build = () => {
    const root = document.createElement("div");
    const add = (parent, tag, attrs = {}, text) => {
      const e = tag === "svgtext" ? document.createElementNS("http://www.w3.org/2000/svg", "text") :
        tag === "svg" ? document.createElementNS("http://www.w3.org/2000/svg", "svg") : document.createElement(tag);
      for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
      if (text !== undefined) e.append(text);
      parent.append(e);
      return e;
    };
    const marked = add(root, "p", { "data-l10n": "" }, "Press ");
    add(marked, "kbd", {}, "Ctrl");
    marked.append(" now");
    const bad = add(root, "p", { "data-l10n": "" }, "Plain ");
    add(bad, "b", {}, "bold");
    const off = add(root, "p", { "data-l10n": "off" });
    add(off, "span", { "aria-label": "Today" }, "Today");
    add(root, "span", {}, "  Calendar \n");
    add(add(root, "svg"), "svgtext", {}, "Today");
    for (const name of ["title", "placeholder", "aria-label", "alt"]) add(root, name === "alt" ? "img" : "input", { [name]: "Add a task" });
    speak(root);
    return {
      marked: marked.innerHTML, bad: bad.innerHTML, off: off.innerHTML, span: root.children[3].textContent,
      svg: root.querySelector("text").textContent,
      attrs: [...root.querySelectorAll("input, img")].map((e) => e.getAttributeNames().filter((n) => n !== "data-l10n").map((n) => e.getAttribute(n))[0]),
    };
  };
  const pl = (await app.open("main", { table: TABLE })).page;
  expect(await pl.evaluate(build)).toEqual({
    marked: "Naciśnij teraz <kbd>Ctrl</kbd>",
    bad: "Plain <b>bold</b>",
    off: '<span aria-label="Today">Today</span>',
    span: "  Kalendarz \n",
    svg: "Today",
    attrs: ["Dodaj zadanie", "Dodaj zadanie", "Dodaj zadanie", "Dodaj zadanie"],
  });
  const en = (await app.open("main", { table: { lang: "en", strings: TABLE.strings } })).page;
  const untouched = await en.evaluate(build);
  expect(untouched.marked).toBe("Press <kbd>Ctrl</kbd> now");
  expect(untouched.span).toBe("  Calendar \n");
  expect(untouched.attrs).toEqual(["Add a task", "Add a task", "Add a task", "Add a task"]);
});

for (const lang of ["pl", "de"]) {
  test.describe(`the ${lang} table`, () => {
    test.use({ appOptions: { lang } });
    test("every data-l10n text of the pages translates to exactly its English tags", async ({ app }) => {
      const table = await app.host.ask({ host: "l10n" });
      for (const label of ["main", "popover", "settings"]) {
        const { page } = await app.open(label, { table: null });
        const keys = await page.evaluate(() => [...document.querySelectorAll("[data-l10n]:not([data-l10n=off])")]
          .map((e) => e.innerHTML.replace(/\s+/g, " ").trim()));
        const tags = (t) => (t.match(/<[^>]*>/g) || []).map((x) => x.replace(/\s+/g, " ")).sort();
        for (const key of keys) {
          const entry = table.strings[key];
          if (typeof entry !== "string") continue;
          expect(tags(entry), `${label}: ${key}`).toEqual(tags(key));
        }
      }
    });
  });
}

const at = (iso) => Date.parse(iso) / 1000;

test("dates in Europe/Warsaw across both clock changes", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  const cases = {
    addDays: [["2026-03-28", 1, "2026-03-29"], ["2026-03-29", 1, "2026-03-30"], ["2026-03-30", -2, "2026-03-28"],
      ["2026-10-24", 1, "2026-10-25"], ["2026-10-25", 1, "2026-10-26"], ["2026-10-26", -3, "2026-10-23"],
      ["2026-12-31", 1, "2027-01-01"], ["0099-01-01", -1, "0098-12-31"]],
    clock: [[at("2026-03-29T00:59:00Z"), "01:59"], [at("2026-03-29T01:00:00Z"), "03:00"],
      [at("2026-10-25T00:30:00Z"), "02:30"], [at("2026-10-25T01:30:00Z"), "02:30"], [at("2026-10-25T22:05:00Z"), "23:05"]],
    dayOf: [[at("2026-03-28T23:30:00Z"), "2026-03-29"], [at("2026-03-28T22:59:00Z"), "2026-03-28"],
      [at("2026-10-24T22:30:00Z"), "2026-10-25"], [at("2026-10-25T22:59:00Z"), "2026-10-25"], [at("2026-10-25T23:00:00Z"), "2026-10-26"]],
    when: [[at("2026-10-25T01:30:00Z"), "2026-10-25", "02:30"], [at("2026-10-25T01:30:00Z"), "2026-10-24", "25 Oct, 02:30"],
      [at("2026-03-29T01:00:00Z"), "2026-03-28", "29 Mar, 03:00"]],
    fmt: [["2026-03-29", { weekday: "long", day: "numeric", month: "long" }, "Sunday, March 29"],
      ["2026-10-25", { weekday: "short" }, "Sun"]],
    hms: [[0, "0:00"], [59, "0:59"], [600, "10:00"], [3599, "59:59"], [3600, "1:00:00"], [36061, "10:01:01"]],
  };
  const got = await page.evaluate((c) => ({
    addDays: c.addDays.map(([d, n]) => addDays(d, n)),
    clock: c.clock.map(([s]) => clock(s)),
    dayOf: c.dayOf.map(([s]) => dayOf(s)),
    when: c.when.map(([s, d]) => when(s, d)),
    fmt: c.fmt.map(([d, o]) => fmt(d, o)),
    hms: c.hms.map(([s]) => hms(s)),
    parsed: [parseDate("2026-03-29").getHours(), isoDate(parseDate("2026-10-25"))],
  }), cases);
  for (const name of Object.keys(cases)) expect(got[name], name).toEqual(cases[name].map((row) => row[row.length - 1]));
  expect(got.parsed).toEqual([12, "2026-10-25"]);
});

test.describe("dates in Polish", () => {
  test.use({ appOptions: { lang: "pl" } });
  test("fmt and when speak the page's language", async ({ app }) => {
    const { page } = await app.open("main");
    const got = await page.evaluate((s) => [fmt("2026-03-29", { day: "numeric", month: "long" }), clock(s)], at("2026-10-25T12:07:00Z"));
    expect(got).toEqual(["29 marca", "13:07"]);
  });
});

test("themes: cached before the core answers, Bamboo clears, unsafe ids and tokens never painted", async ({ app }) => {
  const { page } = await app.open("main");
  await page.evaluate(() => invoke("set_theme", { id: "paper" }));
  await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("paper");
  const cache = JSON.parse(await page.evaluate(() => localStorage.getItem("themeCache")));
  expect(cache[0]).toBe("paper");
  expect(cache[1]).toContain(':root[data-theme="paper"] {');

  // A second window paints the cache while the core keeps it waiting.
  await app.host.ask({ host: "delay", cmd: "appearance", ms: 60000 });
  const second = (await app.open("main")).page;
  expect(await second.evaluate(() => [document.documentElement.dataset.theme, document.adoptedStyleSheets.at(-1).cssRules.length > 0]))
    .toEqual(["paper", true]);
  await app.host.ask({ host: "delay", cmd: "appearance", ms: 0 });

  await page.evaluate(() => invoke("set_theme", { id: "bamboo" }));
  await page.evaluate(() => loadAppearance());
  expect(await page.evaluate(() => [document.documentElement.hasAttribute("data-theme"), localStorage.getItem("themeCache"),
    document.adoptedStyleSheets.at(-1).cssRules.length])).toEqual([false, null, 0]);

  const unsafe = await page.evaluate(() => {
    const results = [];
    paintAppearance({ theme: "bad-id", themes: [{ id: "bad-id", light: { ink: "#000000" } }] });
    results.push(document.documentElement.hasAttribute("data-theme"));
    paintAppearance({ theme: "odd", themes: [{ id: "odd", light: { "ink;}body{": "#000000", ink: "red;}x{", muted: "#123456" } }] });
    results.push(document.adoptedStyleSheets.at(-1).cssRules[0].cssText);
    paintAppearance({ theme: "bamboo", themes: [] });
    for (const bad of [["bad-id", ':root[data-theme="bad-id"] {\n}'], ["ok", "body { display: none }"], ["ok", ""], "nonsense"]) {
      localStorage.setItem("themeCache", JSON.stringify(bad));
      paintCachedTheme();
      results.push(document.documentElement.hasAttribute("data-theme"));
    }
    return results;
  });
  expect(unsafe).toEqual([false, ':root[data-theme="odd"] { --muted: #123456; }', false, false, false, false]);
});

test("theme sheets: with a light set four rules, without one always dark", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  const texts = await page.evaluate(() => [
    themeText({ id: "two", light: { ink: "#000000" }, dark: { ink: "#ffffff" }, high_light: { muted: "#111111" }, high_dark: { muted: "#eeeeee" } }),
    themeText({ id: "night", dark: { field_line: "#222222" } }),
  ]);
  expect(texts[0].split("\n")).toEqual([
    ':root[data-theme="two"] {', "  --ink: #000000;", "}",
    "@media (prefers-color-scheme: dark) {", ':root[data-theme="two"] {', "  --ink: #ffffff;", "}", "}",
    "@media (prefers-contrast: more) and (prefers-color-scheme: light) {", ':root[data-theme="two"] {', "  --muted: #111111;",
    "  --line: var(--muted);", "  --field-line: var(--muted);", "}", "}",
    "@media (prefers-contrast: more) and (prefers-color-scheme: dark) {", ':root[data-theme="two"] {',
    "  --line: var(--muted);", "  --field-line: var(--muted);", "  --muted: #eeeeee;", "}", "}",
  ]);
  expect(texts[1].split("\n")).toEqual([
    ':root[data-theme="night"] {', "  color-scheme: dark;", "  --field-line: #222222;", "}",
    "@media (prefers-contrast: more) {", ':root[data-theme="night"] {', "  --line: var(--muted);", "  --field-line: var(--muted);", "}", "}",
  ]);
  // Dark with increased contrast: high_dark applies, high_light never does.
  await page.emulateMedia({ colorScheme: "dark", contrast: "more" });
  const muted = await page.evaluate((text) => {
    paintTheme("two", text);
    return getComputedStyle(document.documentElement).getPropertyValue("--muted").trim();
  }, texts[0]);
  expect(muted).toBe("#eeeeee");
});

test("labels, tints and the cane", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  const got = await page.evaluate(() => {
    const split = [
      ["Changes in #crm for #rbd", ["crm", "rbd"]],
      ["Call mum #home #Home", ["home"]],
      ["#home", ["home"]],
      ["Plan trip #travel #work", ["work", "travel"]],
      ["Read #work. later #work", ["work"]],
      ["Buy milk #shop", []],
    ].map(([t, n]) => splitLabels(t, n));
    const tints = ["#ffffff", "#000000", "#2f9e44", "#ffff00", "#777777"].map((c) => customTints(c));
    const cane = document.createElement("div");
    cane.id = "cane";
    const old = $("cane");
    if (old) old.id = "";
    document.body.append(cane);
    const grown = [];
    for (const [done, total] of [[44, 45], [45, 45], [3, 5], [0, 0]]) {
      drawCane(done, total);
      grown.push([cane.children.length, cane.querySelectorAll(".grown").length, cane.hidden]);
    }
    const rgb = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
    const ratios = tints.map((t) => [contrast(rgb(t["--lab-l"]), LIGHT_BG), contrast(rgb(t["--lab-d"]), DARK_BG),
      contrast(rgb(t["--fg-l"]), rgb(t["--bg-l"])), contrast(rgb(t["--fg-d"]), rgb(t["--bg-d"]))]);
    return { split, tints, grown, ratios, words: labelWords(["a", "b"]), none: labelWords([]) };
  });
  expect(got.split).toEqual([
    ["Changes in #crm for #rbd", []],
    ["Call mum", ["home"]],
    ["#home", []],
    ["Plan trip", ["travel", "work"]],
    ["Read #work. later #work", []],
    ["Buy milk #shop", []],
  ]);
  for (const [i, r] of got.ratios.entries()) {
    expect(r[0], `dot light ${i}`).toBeGreaterThanOrEqual(3);
    expect(r[1], `dot dark ${i}`).toBeGreaterThanOrEqual(3);
    expect(r[2], `text light ${i}`).toBeGreaterThanOrEqual(4.6);
    expect(r[3], `text dark ${i}`).toBeGreaterThanOrEqual(4.6);
  }
  // White moves toward black: the first mix reaching 3:1 is t = 0.44.
  expect(got.tints[0]["--lab-l"]).toBe("#8f8f8f");
  expect(got.tints[0]["--bg-l"]).toBe("#ffffff");
  expect(got.tints[1]["--lab-l"]).toBe("#000000");
  expect(got.grown).toEqual([[40, 39, false], [40, 40, false], [5, 3, false], [0, 0, true]]);
  expect(got.words).toBe(", labels a, b");
  expect(got.none).toBe("");
});

test("Remove clicked twice 300 ms apart removes one task", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  await page.clock.pauseAt(app.clock + 1000);
  const names = await page.evaluate(() => {
    window.removedCount = 0;
    const box = document.createElement("div");
    box.id = "kit-rows";
    document.body.append(box);
    for (const name of ["one", "two"]) box.append(removeButton({ text: name }, async () => { window.removedCount += 1; }));
    return [...box.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"));
  });
  expect(names).toEqual(["Remove one", "Remove two"]);
  const state = () => page.evaluate(() => [window.removedCount, removing, ...[...document.querySelectorAll("#kit-rows button")].map((b) => b.disabled)]);
  await page.evaluate(() => document.querySelector("#kit-rows button").click());
  await page.clock.runFor(300);
  expect(await state()).toEqual([1, true, true, true]);
  // The second click of the double click lands on a disabled button.
  await page.evaluate(() => document.querySelector("#kit-rows button").click());
  await page.clock.runFor(99);
  expect(await state()).toEqual([1, true, true, true]);
  await page.clock.runFor(2);
  expect(await state()).toEqual([1, false, false, false]);
});

test("keepFocus finds the rebuilt control; settle glides up to 200 rows, only those in the window, never under reduced motion", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  const run = () => page.evaluate(() => {
    const root = document.createElement("div");
    root.style.cssText = "position: fixed; inset: 0 auto auto 0";
    document.body.append(root);
    const rows = (names) => names.map((name) => {
      const row = document.createElement("div");
      row.className = "kit-row";
      row.style.height = "20px";
      row.dataset.date = "2026-12-17";
      const box = document.createElement("input");
      box.className = "task";
      box.type = "checkbox";
      box.dataset.text = name;
      row.append(box);
      return row;
    });
    const names = (n) => Array.from({ length: n }, (_, i) => `task ${i}`);
    root.replaceChildren(...rows(names(3)));
    root.querySelectorAll("input")[1].focus();
    keepFocus(root, () => root.replaceChildren(...rows(["task 2", "task 1", "task 0"])));
    const kept = document.activeElement.dataset.text;
    const glides = [];
    // The last row comes to the top of the window; the rows that go from
    // the middle of the list to the middle of it are out of sight
    // before and after, and do not glide.
    let unseen = 0;
    for (const n of [200, 201]) {
      root.replaceChildren(...rows(names(n)));
      const key = (row) => row.firstChild.dataset.text;
      settle(root, ".kit-row", key, () => root.replaceChildren(...rows(names(n).reverse())));
      const drawn = [...root.querySelectorAll(".kit-row")];
      glides.push(drawn[0].getAnimations().length);
      unseen += drawn.slice(60, 140).reduce((sum, row) => sum + row.getAnimations().length, 0);
    }
    const seen = [...root.querySelectorAll(".kit-row")].filter((row) => row.getBoundingClientRect().top < innerHeight).length;
    root.remove();
    return { kept, glides, unseen, windowed: seen > 0 && seen < 60 };
  });
  expect(await run()).toEqual({ kept: "task 1", glides: [1, 0], unseen: 0, windowed: true });
  await page.emulateMedia({ reducedMotion: "reduce" });
  expect((await run()).glides).toEqual([0, 0]);
});

test("the popover opens above an opener near the bottom, rings Tab, closes on Escape back to its opener", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  const placed = await page.evaluate(() => {
    const opener = document.createElement("button");
    opener.id = "kit-opener";
    opener.textContent = "Open";
    opener.style.position = "fixed";
    opener.style.top = `${window.innerHeight - 40}px`;
    opener.style.left = `${window.innerWidth - 20}px`;
    document.body.append(opener);
    const panel = document.createElement("div");
    panel.id = "kit-panel";
    for (const name of ["first", "last"]) {
      const b = document.createElement("button");
      b.textContent = name;
      panel.append(b);
    }
    panel.style.height = "200px";
    panel.style.width = "150px";
    showPop(panel, opener, () => null);
    panel.firstChild.focus();
    const box = opener.getBoundingClientRect();
    return { top: parseInt(panel.style.top, 10), want: Math.round(Math.max(8, box.top - 6 - panel.offsetHeight)),
      left: parseInt(panel.style.left, 10), maxLeft: window.innerWidth - panel.offsetWidth - 8, expanded: opener.getAttribute("aria-expanded") };
  });
  expect(placed.top).toBe(placed.want);
  expect(placed.left).toBeLessThanOrEqual(placed.maxLeft);
  expect(placed.expanded).toBe("true");
  await page.keyboard.press("Tab");
  await expect(page.locator("#kit-panel button").last()).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(page.locator("#kit-panel button").first()).toBeFocused();
  await page.keyboard.press("Shift+Tab");
  await expect(page.locator("#kit-panel button").last()).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(page.locator("#kit-panel")).toBeHidden();
  await expect(page.locator("#kit-opener")).toBeFocused();
  await expect(page.locator("#kit-opener")).toHaveAttribute("aria-expanded", "false");
});

test("failing commands reach the error banner; dots and swatches are named", async ({ app }) => {
  const { page } = await app.open("main", { table: null });
  const got = await page.evaluate(async () => {
    const failed = await invoke("no_such_command").then(() => null, (e) => e);
    showError(failed);
    const banner = [$("error").hidden, $("error").textContent];
    const labels = await loadLabels();
    const quiet = dots(["a", "b", "c", "d", "e"], "dots", true);
    const spoken = dots(["home", "work"]);
    const group = swatches("colour", "blue", () => {}, "Colour");
    const custom = document.body.appendChild(document.createElement("span"));
    tint(custom, "#2F9E44");
    return {
      banner, labels: Array.isArray(labels),
      quiet: [quiet.children.length, quiet.getAttribute("aria-hidden")],
      spoken: [spoken.getAttribute("role"), spoken.getAttribute("aria-label")],
      swatches: [...group.querySelectorAll("input")].map((r) => [r.value, r.checked, r.getAttribute("aria-label"), r.dataset.key]),
      group: [group.getAttribute("role"), group.getAttribute("aria-label")],
      custom: [custom.dataset.color, getComputedStyle(custom).getPropertyValue("--lab-l").trim().length],
      names: [colorName("#2F9E44"), colorName("teal"), isHex("#2F9E44"), isHex("2f9e44")],
    };
  });
  expect(got.banner[0]).toBe(false);
  expect(got.banner[1].length).toBeGreaterThan(0);
  expect(got.labels).toBe(true);
  expect(got.quiet).toEqual([4, "true"]);
  expect(got.spoken).toEqual(["img", "labels home, work"]);
  expect(got.swatches.map((s) => s[0])).toEqual(["green", "teal", "blue", "purple", "pink", "red", "orange", "gray"]);
  expect(got.swatches[2]).toEqual(["blue", true, "Blue", "colour|blue"]);
  expect(got.swatches.filter((s) => s[1]).length).toBe(1);
  expect(got.group).toEqual(["radiogroup", "Colour"]);
  expect(got.custom).toEqual(["custom", 7]);
  expect(got.names).toEqual(["Custom #2F9E44", "Teal", true, false]);
});

test("text is selectable only where the page says, and no rule of the sheet takes text from a screen reader", async ({ app }) => {
  const { page, problems } = await app.open("main");
  // The probe goes into the day once the day is drawn, which replaces
  // whatever the list held before.
  await expect(page.locator("#preview")).not.toBeEmpty();
  const refusing = await page.evaluate(() => {
    const out = [];
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule.style && (rule.style.userSelect === "none" || rule.style.webkitUserSelect === "none")) out.push(rule.selectorText);
      }
    }
    return out;
  });
  expect(refusing).toEqual([]);
  await page.evaluate(() => {
    const p = document.createElement("p");
    p.id = "probe-words";
    p.textContent = "Selectable words here";
    $("preview").append(p);
  });
  // On the first word: a double click past a line's end selects whatever
  // the engine finds nearest, which need not be these words.
  await page.locator("#probe-words").dblclick({ position: { x: 8, y: 8 } });
  expect(["Selectable", "words", "here"]).toContain(await page.evaluate(() => getSelection().toString().trim()));
  await page.evaluate(() => getSelection().removeAllRanges());
  await page.locator("#day-title").dblclick();
  expect(await page.evaluate(() => getSelection().toString())).toBe("");
  await page.keyboard.press("Escape");
  expect(problems).toEqual([]);
});
