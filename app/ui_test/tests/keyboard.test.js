// The keyboard across views: a shortcut that changes the view never leaves
// the keyboard on a control it hid, and Tab goes on from the new view.
const { test, expect } = require("./app");
const { openMain } = require("./views");

const menu = (app, payload) => app.host.ask({ host: "event", name: "menu", window: "main", payload });
const focusedIn = (page) => page.evaluate(() => {
  const e = document.activeElement;
  const view = e && e.closest(".view");
  return { id: e ? e.id : "", tag: e ? e.tagName : "", view: view ? view.id : "", hidden: !e || !e.getClientRects().length };
});

test("a shortcut that hides the focused control hands the keyboard to the new view, and Tab stays in the page", async ({ app }) => {
  const { page } = await openMain(app);
  await menu(app, "routines");
  await expect(page.locator("#view-routines")).toBeVisible();
  await page.locator("#routine-new").focus();
  await menu(app, "today");
  await expect(page.locator("#view-day")).toBeVisible();
  await expect.poll(async () => (await focusedIn(page)).view).toBe("view-day");
  // Six presses of Tab each land on a drawn control of the page.
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press("Tab");
    const at = await focusedIn(page);
    expect(at.tag, `Tab ${i + 1}`).not.toBe("BODY");
    expect(at.hidden, `Tab ${i + 1}: ${at.id}`).toBe(false);
  }
  // Into a view whose heading is drawn only for the screen reader: its first control.
  await page.locator("#add-input").focus();
  await menu(app, "week");
  await expect(page.locator("#view-calendar")).toBeVisible();
  await expect.poll(async () => (await focusedIn(page)).view).toBe("view-calendar");
  expect((await focusedIn(page)).hidden).toBe(false);
});

test("stepping a day puts the keyboard on the new day's heading, which says the day; a field typed in keeps it", async ({ app }) => {
  const { writeDay, TODAY } = require("./views");
  await writeDay(app, TODAY, "- [ ] Call Ann\n- [ ] Post letter\n");
  const { page } = await openMain(app);
  const title = page.locator("#day-title");
  const steps = [
    ["next", "Tomorrow", /^Friday, December 18$/],
    ["prev", "Today", /^Thursday, December 17 2 to do, 0 done$/],
    ["prev", "Yesterday", /^Wednesday, December 16$/],
    ["today", "Today", /^Thursday, December 17 2 to do, 0 done$/],
  ];
  for (const [payload, heading, description] of steps) {
    // From a row where the day has one: it goes with the day it stood in.
    const box = page.locator("#preview input.task").first();
    if (await box.count()) await box.focus();
    await menu(app, payload);
    await expect(title).toHaveText(heading);
    await expect(title).toBeFocused();
    await expect(title).toHaveAccessibleDescription(description);
  }
  // The heading is no Tab stop of its own.
  await expect(title).toHaveAttribute("tabindex", "-1");
  await page.keyboard.press("Tab");
  await expect(title).not.toBeFocused();
  await expect.poll(() => page.evaluate(() => document.activeElement !== document.body)).toBe(true);

  // Typing a task: the field keeps the keyboard and what was typed.
  await page.locator("#add-input").fill("Buy bread");
  await page.locator("#add-input").focus();
  await menu(app, "next");
  await expect(title).toHaveText("Tomorrow");
  await expect(page.locator("#add-input")).toBeFocused();
  await expect(page.locator("#add-input")).toHaveValue("Buy bread");
});

// A window that comes back tells where its keyboard is: the control that
// held it takes it anew, where none did the page's first.
for (const label of ["main", "popover", "settings"]) {
  test(`${label}: a window that comes back puts the keyboard on a named control anew`, async ({ app }) => {
    const { page } = await app.open(label);
    // The window hidden and shown again, as the app hides and shows it.
    const comeBack = () => page.evaluate(() => {
      window.moves = [];
      let hidden = true;
      Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
      document.dispatchEvent(new Event("visibilitychange"));
      hidden = false;
      document.addEventListener("focusin", (e) => window.moves.push(e.target.id || e.target.tagName), { once: true });
      document.dispatchEvent(new Event("visibilitychange"));
      delete document.hidden;
      return { moves: window.moves, at: document.activeElement.id, name: document.activeElement.textContent.trim() || document.activeElement.getAttribute("aria-label") || document.activeElement.placeholder || "" };
    });
    // Nothing holds it: the first control of the page.
    await page.evaluate(() => { if (document.activeElement) document.activeElement.blur(); });
    const first = await comeBack();
    expect(first.at).not.toBe("");
    expect(first.moves).toEqual([first.at]);
    expect(first.name).not.toBe("");
    // A control holds it: that one again, told as a move.
    const field = label === "settings" ? "#tab-general" : "#add-input";
    await page.locator(field).focus();
    await page.evaluate(() => { if ($("add-input")) $("add-input").value = "Buy"; });
    const again = await comeBack();
    expect(again.moves).toEqual([field.slice(1)]);
    expect(again.at).toBe(field.slice(1));
    if (label !== "settings") await expect(page.locator(field)).toHaveValue("Buy");
    // Brought to the front without being hidden (a click): nothing moves.
    const front = await page.evaluate(() => {
      window.moves = [];
      document.addEventListener("focusin", (e) => window.moves.push(e.target.id), { once: true });
      window.dispatchEvent(new Event("focus"));
      return window.moves;
    });
    expect(front).toEqual([]);
  });
}

test("Tab goes round the page as a ring, and round an open dialog within it", async ({ app }) => {
  const { page } = await openMain(app);
  const ends = (root) => page.evaluate((sel) => {
    for (const e of document.querySelectorAll("[data-first], [data-last]")) e.removeAttribute("data-first"), e.removeAttribute("data-last");
    const all = [...document.querySelector(sel).querySelectorAll(TAB_STOP)].filter(isTabStop);
    all[0].dataset.first = "";
    all.at(-1).dataset.last = "";
    return all.length;
  }, root);
  const at = () => page.evaluate(() => {
    const e = document.activeElement;
    return e ? `${e.hasAttribute("data-first") ? "first" : ""}${e.hasAttribute("data-last") ? "last" : ""}` : "";
  });
  expect(await ends("body")).toBeGreaterThan(5);
  await page.locator("[data-last]").focus();
  await page.keyboard.press("Tab");
  expect(await at()).toBe("first");
  await page.keyboard.press("Shift+Tab");
  expect(await at()).toBe("last");
  await page.evaluate(() => openRoutine(null));
  await expect(page.locator("#routine")).toBeVisible();
  expect(await ends("#routine")).toBeGreaterThan(5);
  await page.locator("#routine [data-last]").focus();
  await page.keyboard.press("Tab");
  expect(await at()).toBe("first");
  await page.keyboard.press("Shift+Tab");
  expect(await at()).toBe("last");
});

test("the day's list is one stop: Tab goes through the row it is on, arrows go from row to row", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: "2026-12-17", rev: 0, body: "- [ ] One\n- [ ] Two\n- [ ] Three\n" } });
  const { page } = await openMain(app);
  const box = (text) => page.locator(`#preview input.task[data-text="${text}"]`);
  await expect(page.locator("#preview input.task")).toHaveCount(3);
  await expect(page.locator("#preview .tools")).toHaveCount(3);
  const rowOf = () => page.evaluate(() => {
    const e = document.activeElement;
    const row = e && e.closest("#preview li");
    const own = row && [...row.querySelectorAll("input.task")][0];
    return { tag: e ? e.tagName : "", row: own ? own.dataset.text : "" };
  });
  const open = () => page.evaluate(() => [...document.querySelectorAll("#preview li")]
    .filter((li) => [...li.querySelectorAll(".tools button")].some((b) => b.tabIndex >= 0))
    .map((li) => li.querySelector("input.task").dataset.text));
  await box("One").focus();
  expect(await open()).toEqual(["One"]);
  await page.keyboard.press("ArrowDown");
  await expect(box("Two")).toBeFocused();
  expect(await open()).toEqual(["Two"]);
  await page.keyboard.press("ArrowUp");
  await expect(box("One")).toBeFocused();
  // Tab walks the row's own tools, then leaves the list.
  const seen = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    const at = await rowOf();
    seen.push(at.row);
    if (!at.row) break;
  }
  expect(seen.at(-1)).toBe("");
  expect(seen.slice(0, -1).every((r) => r === "One")).toBe(true);
  expect(seen.length).toBeGreaterThan(2);
  // Coming back, Tab lands on the row the keyboard was last on.
  await box("Two").focus();
  await page.locator("#add-input").focus();
  let back = "";
  for (let i = 0; i < 15 && !back; i++) {
    await page.keyboard.press("Tab");
    back = (await rowOf()).row;
  }
  expect(back).toBe("Two");
});

// Ctrl+Z undoes the removal the toast offers, from wherever the keyboard
// is but in text of its own; the toast says so beside its Undo.
for (const [lang, keys] of [["en", "Ctrl+Z"], ["pl", "Ctrl+Z"], ["de", "Strg+Z"]]) {
  test.describe(`undoing a removal by key (${lang})`, () => {
    test.use({ appOptions: { lang } });

    test(`Ctrl+Z brings the removed task back at once, and in a text field undoes its typing (${lang})`, async ({ app }) => {
      const { writeDay, tasksOf, TODAY } = require("./views");
      await writeDay(app, TODAY, "- [ ] Call Ann\n- [ ] Post letter\n");
      const { page, problems } = await openMain(app);
      // The day's tasks by name (a task put back comes back at the end).
      const texts = () => tasksOf(app, TODAY).then((t) => t.map((x) => x.text).sort());
      await page.locator("#preview input.task").first().focus();
      await page.keyboard.press("Delete");
      await expect.poll(texts).toEqual(["Post letter"]);
      await expect(page.locator("#preview input.task")).toHaveCount(1);
      const toast = page.locator("#toast");
      await expect(toast.locator("kbd")).toHaveText(keys);
      await expect(toast.locator("button.undo")).toHaveAttribute("aria-keyshortcuts", "Control+Z");
      // The keyboard went to the next task: the key works from there.
      await expect(page.locator("#preview input.task").first()).toBeFocused();
      await page.keyboard.press("Control+z");
      await expect.poll(texts).toEqual(["Call Ann", "Post letter"]);
      await expect(toast).toBeHidden();

      // In the add field, Ctrl+Z undoes the typing (Ctrl+Shift+Z redoes it)
      // and leaves the removal (once the last removal let go of the keys).
      await expect.poll(() => page.evaluate(() => removing)).toBe(false);
      await page.locator("#preview input.task").first().focus();
      await page.keyboard.press("Delete");
      await expect.poll(() => texts().then((t) => t.length)).toBe(1);
      const left = await texts();
      await expect(page.locator("#preview input.task")).toHaveCount(1);
      await expect(page.locator("#preview input.task")).toBeFocused();
      // The word comes in as one input, as a paste or an input method
      // gives it: keys typed one by one are one undo step in Chromium only
      // while the page changes no text between them, and the removal's
      // words and redraws may come at any moment of a loaded machine.
      await page.locator("#add-input").focus();
      await page.keyboard.insertText("Buy");
      await expect(page.locator("#add-input")).toHaveValue("Buy");
      await page.keyboard.press("Control+z");
      await expect(page.locator("#add-input")).toHaveValue("");
      await page.keyboard.press("Control+Shift+z");
      await expect(page.locator("#add-input")).toHaveValue("Buy");
      await expect(toast).toBeVisible();
      expect(await texts()).toEqual(left);
      expect(problems).toEqual([]);
    });
  });
}

// The keys a user presses right after Delete belong to after the removal,
// however long its answer takes: Ctrl+Z then undoes it once it is in, and
// typing in a field meanwhile is the field's own to undo.
test("Ctrl+Z pressed while the removal's answer is on its way undoes the removal, and typing meanwhile is the field's own", async ({ app }) => {
  const { writeDay, tasksOf, TODAY } = require("./views");
  await writeDay(app, TODAY, "- [ ] Call Ann\n- [ ] Post letter\n");
  const { page, problems } = await openMain(app);
  const texts = () => tasksOf(app, TODAY).then((t) => t.map((x) => x.text).sort());
  const toast = page.locator("#toast");
  await page.locator("#preview input.task").first().focus();
  let release = app.hold("remove_task");
  await page.keyboard.press("Delete");
  await expect.poll(texts).toEqual(["Post letter"]);
  await page.keyboard.press("Control+z");
  release();
  await expect.poll(texts).toEqual(["Call Ann", "Post letter"]);
  await expect(page.locator("#preview input.task")).toHaveCount(2);
  await expect(toast).toBeHidden();

  await expect.poll(() => page.evaluate(() => removing)).toBe(false);
  await page.locator("#preview input.task").first().focus();
  release = app.hold("remove_task");
  await page.keyboard.press("Delete");
  await expect.poll(() => texts().then((t) => t.length)).toBe(1);
  const left = await texts();
  // One input, one step of the field's own undo (as above).
  await page.locator("#add-input").focus();
  await page.keyboard.insertText("Buy");
  await expect(page.locator("#add-input")).toHaveValue("Buy");
  release();
  await expect(toast.locator("button.undo")).toBeVisible();
  await expect(page.locator("#preview input.task")).toHaveCount(1);
  await page.keyboard.press("Control+z");
  await expect(page.locator("#add-input")).toHaveValue("");
  await expect(page.locator("#add-input")).toBeFocused();
  expect(await texts()).toEqual(left);
  expect(problems).toEqual([]);
});

// A task the dialog moved to another day leaves the shown day: the
// keyboard goes on to the row that took its place (the one before it at
// the end of the list), the add field once none is left.
test("a task moved to another day from its dialog hands the keyboard to the next row, the add field after the last", async ({ app }) => {
  const { writeDay, tasksOf, TODAY } = require("./views");
  await writeDay(app, TODAY, "- [ ] One\n- [ ] Two\n- [ ] Three\n");
  const { page, problems } = await openMain(app);
  const box = (text) => page.locator(`#preview input.task[data-text="${text}"]`);
  await expect(page.locator("#preview .tools")).toHaveCount(3);
  const moveByKeys = async (text) => {
    await box(text).focus();
    // Tab goes through the row's own tools to its Edit button.
    const edit = page.locator(`#preview input.task[data-text="${text}"] ~ .tools .edit`);
    for (let i = 0; i < 8 && !(await edit.evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press("Tab");
    await expect(edit).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(page.locator("#t-label")).toBeFocused();
    await page.evaluate(() => { $("t-date").value = "2026-12-18"; });
    await page.keyboard.press("Enter");
    await expect(page.locator("#task")).toBeHidden();
    await expect.poll(() => tasksOf(app, "2026-12-18").then((t) => t.map((x) => x.text))).toContain(text);
    await expect(box(text)).toHaveCount(0);
  };
  await moveByKeys("Two");
  await expect(box("Three")).toBeFocused();
  await moveByKeys("Three");
  await expect(box("One")).toBeFocused();
  await moveByKeys("One");
  await expect(page.locator("#add-input")).toBeFocused();
  expect((await tasksOf(app, TODAY)).length).toBe(0);
  expect(problems).toEqual([]);
});
