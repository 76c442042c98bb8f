// The settings window's panes against the real host.
const { test, expect } = require("./app");
const { TODAY, callsOf, lastArgs, writeDay } = require("./views");

async function openSettings(app, pane) {
  const opened = await app.open("settings");
  await expect(opened.page.locator("#version")).not.toBeEmpty();
  return opened;
}

for (const [stored, shown] of [[null, "general"], ["sync", "sync"], ["sync:x", "sync"], ["nope", "general"]]) {
  test(`a stored pane of ${JSON.stringify(stored)} opens ${shown}`, async ({ app }) => {
    const main = await app.open("main");
    await main.page.evaluate((s) => { if (s !== null) localStorage.setItem("settingsPane", s); }, stored);
    const { page } = await openSettings(app);
    await expect(page.locator(`#tab-${shown}`)).toHaveAttribute("aria-selected", "true");
    await expect(page.locator(`#pane-${shown}`)).toBeVisible();
    expect(await page.locator("#panes [role=tab][tabindex='0']").count()).toBe(1);
  });
}

test("a switch round-trips through set_setting, and a refusal repaints the stored state", async ({ app }) => {
  const { page } = await openSettings(app);
  const tracking = page.locator('input.switch[data-key="tracking"]');
  await expect(tracking).toBeChecked();
  await tracking.uncheck();
  await expect.poll(() => lastArgs(app, "set_setting")).toEqual({ key: "tracking", on: false });
  expect((await app.host.ask({ cmd: "settings", args: {} })).tracking).toBe(false);
  await page.evaluate(() => {
    const real = invoke;
    window.invoke = (cmd, args) => (cmd === "set_setting" ? Promise.reject(new Error("No.")) : real(cmd, args));
  });
  await tracking.click();
  await expect(page.locator("#error")).toHaveText("No.");
  await expect(tracking).not.toBeChecked();
});

test("a sound plays at once and Silent stores none; an emptied time sends nothing", async ({ app }) => {
  const { page } = await openSettings(app);
  await page.locator("#tab-notifications").click();
  await page.locator('select[data-sound="reminder"]').selectOption("none");
  await expect.poll(() => lastArgs(app, "play_sound")).toEqual({ sound: "none" });
  expect(lastArgs(app, "set_sound")).toEqual({ kind: "reminder", sound: "none" });
  await page.evaluate(() => {
    const field = document.querySelector('input[data-time="nudge_at"]');
    field.value = "";
    field.dispatchEvent(new Event("change", { bubbles: true }));
    const other = document.querySelector('input[data-time="evening_at"]');
    other.value = "21:15";
    other.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await expect.poll(() => callsOf(app, "set_time").map((c) => c.args)).toEqual([{ key: "evening_at", time: "21:15" }]);
});

test("Show the Guide Again asks the main window; Feedback opens through open_url", async ({ app }) => {
  const { page } = await openSettings(app);
  await page.locator("#guide-again").click();
  await expect(page.locator("#guide-note")).toHaveText("The guide is open in the main window.");
  expect(lastArgs(app, "set_onboarded")).toEqual({ done: false });
  expect(callsOf(app, "show_main")).toHaveLength(1);
  await page.locator("#feedback").click();
  await expect.poll(() => lastArgs(app, "open_url")).toEqual({ url: expect.stringMatching(/^mailto:.*subject=Corvane%20/) });
});

test("deleting removed tasks for good: the counts, both questions, and Cancel deleting nothing", async ({ app }) => {
  await writeDay(app, "2026-10-01", "- [ ] ancient\n");
  await writeDay(app, TODAY, "- [ ] fresh\n");
  await app.moveClock(Date.UTC(2026, 9, 1, 9, 0, 0));
  await app.host.ask({ cmd: "remove_task", args: { date: "2026-10-01", index: 0, text: "ancient" } });
  await app.moveClock(Date.UTC(2026, 11, 17, 9, 0, 0));
  await app.host.ask({ cmd: "remove_task", args: { date: TODAY, index: 0, text: "fresh" } });
  const { page } = await openSettings(app);
  await expect(page.locator("#purge-status")).toHaveText("2 removed tasks can still be put back, 1 of them removed more than 30 days ago.");
  await page.locator("#purge-older").click();
  const question = page.locator("dialog.question");
  await expect(question.locator("h2")).toHaveText("Delete 1 removed task older than 30 days for good?");
  await question.getByRole("button", { name: "Cancel" }).click();
  expect(callsOf(app, "purge_removed")).toEqual([]);
  await page.locator("#purge-all").click();
  await expect(question.locator("h2")).toHaveText("Delete 2 removed tasks for good?");
  await question.getByRole("button", { name: "Delete for Good" }).click();
  await expect.poll(() => callsOf(app, "purge_removed").map((c) => c.args)).toEqual([{}]);
  await expect(page.locator("#purge-all")).toBeDisabled();
  await expect(page.locator("#purge-older")).toBeDisabled();
});

test("export: the span fills the days; a missing day asks for both; a range without text says the core's sentence", async ({ app }) => {
  await writeDay(app, "2026-12-02", "notes\n");
  await writeDay(app, TODAY, "- [ ] more\n");
  const { page } = await openSettings(app);
  await expect.poll(() => page.evaluate(() => [$("export-from").value, $("export-to").value])).toEqual(["2026-12-02", TODAY]);
  await page.evaluate(() => { $("export-from").value = ""; });
  await page.locator("#export").click();
  await expect(page.locator("#export-note")).toHaveText("Choose the first and the last day.");
  expect(callsOf(app, "export_days")).toEqual([]);
  await page.evaluate(() => { $("export-from").value = "2026-12-05"; $("export-to").value = "2026-12-06"; });
  await page.locator("#export").click();
  await expect(page.locator("#export-note")).not.toHaveText(/Exporting|Choose/);
  expect(lastArgs(app, "export_days")).toEqual({ from: "2026-12-05", to: "2026-12-06" });
  await expect(page.locator("#export")).toBeEnabled();
  await expect(page.locator("#export")).toBeFocused();
});

// On this system the icon and its panel live in the tray: no text of the
// General pane names another system's menu bar, in any language.
const TRAY_WORDS = {
  en: ["Show checklist in the tray", "Show progress next to the tray icon", "Shortcut for the tray panel", /menu bar/i],
  pl: ["Pokazuj listę w zasobniku systemowym", "Pokazuj postęp obok ikony w zasobniku systemowym", "Skrót do panelu z zasobnika systemowego", /pasku menu/i],
  de: ["Checkliste in der Systemleiste zeigen", "Fortschritt neben dem Symbol in der Systemleiste zeigen", "Tastenkürzel für das Panel in der Systemleiste", /Menüleiste/i],
};

for (const [lang, [checklist, progress, shortcut, elsewhere]] of Object.entries(TRAY_WORDS)) {
  test.describe(`the tray's words in ${lang}`, () => {
    test.use({ appOptions: { lang } });

    test("the tray switches and the shortcut row name the tray", async ({ app }) => {
      const { page } = await openSettings(app);
      const row = (key) => page.locator(`label:has(input.switch[data-key="${key}"])`);
      await expect(row("menubar")).toHaveText(checklist);
      await expect(row("count")).toHaveText(progress);
      await expect(page.locator("#shortcut-h")).toHaveText(shortcut);
      await expect(page.getByRole("checkbox", { name: checklist })).toHaveCount(1);
      expect(await page.locator("#pane-general").innerText()).not.toMatch(elsewhere);
    });
  });
}

test("every pane opens at its top, whatever the pane before was scrolled to", async ({ app }) => {
  const { page } = await openSettings(app);
  await page.setViewportSize({ width: 620, height: 400 });
  const panes = page.locator("main.panes");
  const top = () => panes.evaluate((e) => e.scrollTop);
  await panes.evaluate((e) => { e.scrollTop = e.scrollHeight; });
  expect(await top()).toBeGreaterThan(100);
  for (const [pane, how] of [["notifications", "click"], ["general", "click"], ["labels", "key"], ["sync", "event"]]) {
    await panes.evaluate((e) => { e.scrollTop = e.scrollHeight; });
    if (how === "click") await page.locator(`#tab-${pane}`).click();
    if (how === "key") {
      await page.locator("#tab-notifications").click();
      await panes.evaluate((e) => { e.scrollTop = e.scrollHeight; });
      await page.keyboard.press("ArrowRight");
    }
    if (how === "event") await app.host.ask({ host: "event", name: "pane", window: "settings", payload: pane });
    await expect(page.locator(`#pane-${pane}`)).toBeVisible();
    expect(await top(), pane).toBe(0);
  }
});

// The reminder's and the nudge's sounds can be told apart at a glance.
const SOUND_WORDS = { en: ["Reminder sound", "Nudge sound"], pl: null, de: null };

for (const lang of Object.keys(SOUND_WORDS)) {
  test.describe(`the sound lists in ${lang}`, () => {
    test.use({ appOptions: { lang } });

    test("each sound list has a visible label naming it", async ({ app }) => {
      const { page } = await openSettings(app);
      await page.locator("#tab-notifications").click();
      const words = await page.evaluate(() => [tr("Reminder sound"), tr("Nudge sound")]);
      if (SOUND_WORDS[lang]) expect(words).toEqual(SOUND_WORDS[lang]);
      else expect(words).not.toEqual(["Reminder sound", "Nudge sound"]);
      for (const [kind, word] of [["reminder", words[0]], ["nudge", words[1]]]) {
        const list = page.locator(`select[data-sound="${kind}"]`);
        const shown = await list.evaluate((s) => [...s.labels].filter((l) => l.checkVisibility()).map((l) => l.textContent.trim()));
        expect(shown, kind).toEqual([word]);
        await expect(page.getByRole("combobox", { name: word, exact: true })).toHaveCount(1);
      }
    });

    test("choosing a tab moves no tab's icon sideways", async ({ app }) => {
      const { page } = await openSettings(app);
      const places = () => page.locator("#panes [role=tab] .icon").evaluateAll((all) => all.map((i) => Math.round(i.getBoundingClientRect().left * 10) / 10));
      const first = await places();
      for (const pane of ["appearance", "notifications", "labels", "sync", "ai", "general"]) {
        await page.locator(`#tab-${pane}`).click();
        await expect(page.locator(`#tab-${pane}`)).toHaveAttribute("aria-selected", "true");
        expect(await places(), pane).toEqual(first);
      }
    });
  });
}
