// The three page frames as served: they load clean under the app's policy,
// with their regions, shared ids, dialogs and scripts in order.
const fs = require("fs");
const path = require("path");
const { test, expect, PAGE_OF } = require("./app");

const SCRIPTS = {
  main: ["common.js", "pick.js", "grove.js", "scene.js", "fx.js", "game.js", "home.js", "calendar.js", "routines.js",
    "purge.js", "progress.js", "weekly.js", "labels.js", "guide.js", "main.js", "add.js", "page.js", "dialog.js", "sidebar.js", "lists.js", "review.js", "evening.js"],
  settings: ["common.js", "pick.js", "sync.js", "purge.js", "settings.js", "appearance.js", "ai.js", "export.js"],
  popover: ["common.js", "pick.js", "grove.js", "scene.js", "popover.js"],
};

const FRAME = {
  main: {
    title: "Corvane", sheets: ["style.css", "scene.css"], bodyClass: "main",
    ids: ["nav-today", "nav-calendar", "nav-progress", "streak", "nav-routines", "nav-unfinished", "unfinished-count",
      "level", "level-fill", "month", "month-prev", "month-next", "weekdays", "grid", "labels-box", "label-filter",
      "search", "open-settings", "sync-button", "sync-alert", "app-version", "error", "filter-bar", "filter-text",
      "filter-clear", "view-day", "view-unfinished", "view-calendar", "view-routines", "view-progress", "view-search",
      "band", "grove", "day-title", "day-sub", "day-date", "day-state", "close-open", "history-open", "focus-box",
      "focus-choose", "mode-preview", "mode-edit", "says", "cane", "guide", "add-form", "add-input", "upcoming",
      "preview", "editor", "task", "t-label", "r-start", "r-remind", "r-time", "r-minutes", "purge-note", "toast",
      "slept", "labeler"],
    hiddenAtLoad: ["labels-box", "sync-button", "sync-alert", "error", "filter-bar", "close-open", "guide", "upcoming",
      "editor", "toast", "slept", "labeler", "cane", "focus-choose", "focus-run", "focus-breaks", "focus-resume", "tab-journey", "tab-shop", "tab-numbers", "view-unfinished", "view-calendar", "view-routines", "view-progress",
      "view-search",
      // Fields that a picker holds behind its face, and the add form's
      // reading, plan details and description (shown rendered).
      "r-start", "r-time", "add-date", "add-time", "add-quick", "add-more", "add-extra", "add-note",
      "r-until", "r-skip-date", "slot-start",
      // The planning views' parts that show only when there is something
      // to show, and the routine dialog's controls of other rules.
      "chart-tip", "fallen-empty", "removed-box", "weekly-body", "review-list", "r-delete", "r-skip", "r-slot",
      "r-times", "r-monthdays",
      // The task dialog's and the lists' fields behind their faces, and
      // what shows only once it has something to show.
      "t-note", "t-date", "t-start", "remind-at", "t-open", "t-place-clear", "t-places", "t-skip", "plan-clear", "remind-clear",
      "t-label-suggest", "add-input-suggest", "range-days", "from", "to", "find-from", "find-to"],
    dialogs: ["review", "evening", "routine", "slot", "history", "task"],
  },
  settings: {
    title: "Settings", sheets: ["style.css"], bodyClass: "settings",
    ids: ["panes", "error", "pane-general", "pane-appearance", "pane-notifications", "pane-labels", "pane-sync",
      "pane-ai", "sync-now", "sync"],
    hiddenAtLoad: ["error", "pane-appearance", "pane-notifications", "pane-labels", "pane-sync", "pane-ai",
      "notify-note", "ai-snippet", "export-from", "export-to", "shortcut-clear", "label-empty", "color-pop",
      "google-out", "sync-google", "sync-old-words", "sync-is-on", "sync-code", "sync-sign-in", "sync-again", "sync-words",
      "sync-move", "sync-list", "sync-place", "sync-code-form", "sync-check", "sync-join", "sync-aside"],
    dialogs: ["sync"],
  },
  popover: {
    title: "Corvane", sheets: ["style.css", "scene.css"], bodyClass: "popover",
    ids: ["grove", "day-title", "open", "add-form", "add-input", "add-time", "error", "list", "undo", "undo-text",
      "undo-button", "says", "cane"],
    hiddenAtLoad: ["error", "undo", "cane", "add-time"],
    dialogs: [],
  },
};

for (const label of Object.keys(PAGE_OF)) {
  test(`${label}: loads with no page error, failed request or policy report`, async ({ app }) => {
    const { page, problems } = await app.open(label);
    await page.waitForLoadState("load");
    // Reports come in the order of what they report: one of the test's own,
    // once it has arrived, has every earlier one in before it.
    await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.refusedHere = true;";
      document.body.append(s);
    });
    const mark = 'policy: {"directive":"script-src-elem","blocked":"inline","sample":"","disposition":"enforce"}';
    await expect.poll(() => problems.includes(mark)).toBe(true);
    // The marker's report and the console's line about it, and nothing else.
    expect(problems).toHaveLength(2);
    expect(problems.filter((p) => p !== mark)).toEqual([expect.stringMatching(/^console: Executing inline script violates/)]);
  });

  test(`${label}: frame, shared ids, dialogs and script order`, async ({ app }) => {
    const { page } = await app.open(label);
    const frame = FRAME[label];
    const seen = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      // The markup's own class: `settled` is the scene's stillness, which
      // a script sets once the page has stood a while (a busy machine may
      // take that long to get here) or rests without the keyboard.
      bodyClass: [...document.body.classList].filter((c) => c !== "settled").join(" "),
      sheets: [...document.querySelectorAll("link[rel=stylesheet]")].map((l) => l.getAttribute("href")),
      scripts: [...document.querySelectorAll("script")].map((s) => s.getAttribute("src")),
      inline: [...document.querySelectorAll("script")].filter((s) => s.text.trim() !== "").length,
      scriptsLast: [...document.body.children].slice(-document.querySelectorAll("script").length)
        .every((e) => e.tagName === "SCRIPT"),
      styleElements: document.querySelectorAll("style").length,
      handlers: [...document.querySelectorAll("*")].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name))).length,
      ids: [...document.querySelectorAll("[id]")].map((e) => e.id),
      hidden: [...document.querySelectorAll("[hidden]")].map((e) => e.id).filter(Boolean),
      dialogs: [...document.querySelectorAll("dialog")].map((d) => ({
        id: d.id,
        labelled: !!d.getAttribute("aria-labelledby") && !!document.getElementById(d.getAttribute("aria-labelledby")),
        open: d.open,
      })),
    }));
    expect(seen.title).toBe(frame.title);
    expect(seen.lang).toBe("en");
    expect(seen.bodyClass).toBe(frame.bodyClass);
    expect(seen.sheets).toEqual(frame.sheets);
    expect(seen.scripts).toEqual(SCRIPTS[label]);
    expect(seen.inline).toBe(0);
    expect(seen.scriptsLast).toBe(true);
    // The markup as served carries no style: scripts may still set an
    // element's style through the object model (the level meter's fill).
    const source = fs.readFileSync(path.resolve(__dirname, "..", "..", "ui", PAGE_OF[label]), "utf8");
    expect(source).not.toMatch(/<style\b|\sstyle\s*=/i);
    expect(seen.styleElements).toBe(0);
    expect(seen.handlers).toBe(0);
    for (const id of frame.ids) expect(seen.ids, id).toContain(id);
    expect(new Set(seen.ids).size, "every id once").toBe(seen.ids.length);
    expect(seen.hidden.sort()).toEqual([...frame.hiddenAtLoad].sort());
    expect(seen.dialogs.map((d) => d.id)).toEqual(frame.dialogs);
    for (const d of seen.dialogs) expect(d, d.id).toEqual({ id: d.id, labelled: true, open: false });
  });
}

test("main: of the six views only the day view shows at load, and the style sheet's hidden wins", async ({ app }) => {
  const { page } = await app.open("main");
  const shown = await page.evaluate(() => [...document.querySelectorAll("main > section.view")]
    .filter((s) => getComputedStyle(s).display !== "none").map((s) => s.id));
  expect(shown).toEqual(["view-day"]);
  await expect(page.locator("#view-calendar")).toBeHidden();
  await expect(page.locator("aside .drag")).toHaveAttribute("data-window-drag", "");
  await expect(page.locator("main .drag")).toHaveAttribute("data-window-drag", "");
  expect(await page.locator(".drag").count()).toBe(2);
  const heights = await page.locator(".drag").evaluateAll((all) => all.map((e) => e.getBoundingClientRect().height));
  expect(heights).toEqual([44, 44]);
});

test("settings: the tabs name their panels, and one tab stop leads into them", async ({ app }) => {
  const { page } = await app.open("settings");
  const tabs = await page.locator("[role=tab]").evaluateAll((all) => all.map((t) => ({
    id: t.id, pane: t.dataset.pane, controls: t.getAttribute("aria-controls"),
    selected: t.getAttribute("aria-selected"), tabindex: t.getAttribute("tabindex"),
    panel: document.getElementById(t.getAttribute("aria-controls")).getAttribute("aria-labelledby"),
    role: document.getElementById(t.getAttribute("aria-controls")).getAttribute("role"),
    icon: !!t.querySelector("svg[aria-hidden=true]"),
  })));
  const names = ["general", "appearance", "notifications", "labels", "sync", "ai"];
  expect(tabs).toEqual(names.map((n, i) => ({
    id: "tab-" + n, pane: n, controls: "pane-" + n, selected: i === 0 ? "true" : "false",
    tabindex: i === 0 ? "0" : "-1", panel: "tab-" + n, role: "tabpanel", icon: true,
  })));
  // The window opens with the keyboard on the selected tab, never nowhere.
  await expect(page.locator("#tab-general")).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(page.locator("[role=tab]:focus")).toHaveCount(0);
  await page.keyboard.press("Shift+Tab");
  await expect(page.locator("#tab-general")).toBeFocused();
});

test("popover and main: the task field takes at most 2,000 characters", async ({ app }) => {
  for (const label of ["main", "popover"]) {
    const { page } = await app.open(label);
    await expect(page.locator("#add-input")).toHaveAttribute("maxlength", "2000");
    await expect(page.locator("#add-input")).toHaveAttribute("autocomplete", "off");
  }
  const { page } = await app.open("popover");
  await expect(page.locator("#add-time")).toHaveAttribute("data-optional", "");
  await expect(page.locator("#grove")).toHaveAttribute("aria-hidden", "true");
});

// The desktop app's main window has a title bar of its own: the strips
// keep no band at the top of either column, and nothing scrolls under one.
test("main: under the window's own title bar, the strips scroll away with their columns and cover nothing", async ({ app }) => {
  const day = await app.host.ask({ cmd: "day", args: { date: "2026-12-17" } });
  const body = Array.from({ length: 40 }, (_, i) => `- [ ] Errand number ${i + 1}\n`).join("");
  await app.host.ask({ cmd: "save", args: { date: "2026-12-17", rev: day.rev, body } });
  const { page, problems } = await app.open("main", { titleBar: true });
  await page.setViewportSize({ width: 506, height: 346 });
  await expect(page.locator("#preview input.task")).toHaveCount(40);
  const heights = await page.locator(".drag").evaluateAll((all) => all.map((e) => e.getBoundingClientRect().height));
  expect(heights.every((h) => h <= 12)).toBe(true);
  // Each column scrolled down: what lies at its top is its own content,
  // never a strip, and the strip went up with the rest.
  for (const column of ["main.content", "aside.sidebar"]) {
    const box = page.locator(column);
    await box.evaluate((e) => { e.scrollTop = 150; });
    await expect.poll(() => box.evaluate((e) => e.scrollTop)).toBeGreaterThan(60);
    const top = await box.evaluate((e) => {
      const r = e.getBoundingClientRect();
      const strip = e.querySelector(":scope > .drag");
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 4);
      return { under: !!hit && !hit.closest(".drag"), stripGone: strip.getBoundingClientRect().bottom <= r.top };
    });
    expect(top).toEqual({ under: true, stripGone: true });
  }
  expect(problems).toEqual([]);
});
