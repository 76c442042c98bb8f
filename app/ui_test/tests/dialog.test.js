// The task dialog against the real host on a temporary database: Save sends
// only what changed; a failed step keeps the dialog and what was typed; the
// dialog follows its task when a command moves it; places found are text.
const { test, expect } = require("./app");
const { watchShow, seen } = require("./views");

const TODAY = "2026-12-17";
const TOMORROW = "2026-12-18";
const CHANGING = new Set(["edit_task", "set_place", "set_reminder", "mute", "schedule", "set_done", "tag", "remove_task",
  "forget_stretch", "edit_stretch", "start_tracking", "stop_tracking", "save", "add_task", "add_quick", "carry"]);

const XSS = ["<img src=x onerror=alert(1)>", '"><svg onload=alert(1)>', "[a](javascript:alert(1))", "<script>alert(1)</script>",
  "{task}", "\u202Eevil\u202C"];

async function openMain(app) {
  const opened = await app.open("main", { table: null });
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  return opened;
}

const changes = (app, from) => app.calls.slice(from).filter((c) => CHANGING.has(c.cmd)).map((c) => c.cmd);
const dayOf = (app, date = TODAY) => app.host.ask({ cmd: "day", args: { date } });

// A window still starting may draw its rows again under the pointer: the
// click is tried again until the dialog shows, never once it does.
async function openOn(page, text) {
  const dialog = page.locator("#task");
  await expect(async () => {
    if (!(await dialog.isVisible())) await page.locator(`#preview input.task[data-text="${text}"] ~ .tools .edit`).click({ timeout: 3000 });
    await expect(dialog).toBeVisible({ timeout: 2000 });
  }).toPass({ timeout: 20000 });
  await expect(page.locator("#task-title")).toHaveText(text);
  await expect(page.locator("#t-label")).toBeFocused();
}

test("opening and saving unchanged sends nothing that changes; a trailing space is no change", async ({ app }) => {
  await app.host.ask({ cmd: "add_quick", args: { date: TODAY, text: "Call Anna", literal: true, note: "About **Friday**", link: "https://example.org" } });
  const { page, problems } = await openMain(app);
  for (const typed of [null, "Call Anna "]) {
    await openOn(page, "Call Anna");
    await expect(page.locator("#t-label")).toHaveValue("Call Anna");
    const from = app.calls.length;
    if (typed) await page.locator("#t-label").fill(typed);
    await page.locator("#t-save").click();
    await expect(page.locator("#task")).toBeHidden();
    expect(changes(app, from)).toEqual([]);
  }
  expect(problems).toEqual([]);
});

test("a changed name and description are saved with one edit; the row follows", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Old name" } });
  const { page } = await openMain(app);
  await openOn(page, "Old name");
  await page.locator("#t-label").fill("New name");
  await page.locator("#t-label").press("Enter");
  await expect(page.locator("#task")).toBeHidden();
  const edits = app.calls.filter((c) => c.cmd === "edit_task");
  expect(edits.map((c) => c.args)).toEqual([{ date: TODAY, index: 0, text: "Old name", label: "New name", note: null, link: null }]);
  await expect(page.locator('#preview input.task[data-text="New name"]')).toHaveCount(1);
});

test("a reminder on a muted task unmutes it, in the dialog and in the store", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Quiet one" } });
  await app.host.ask({ cmd: "mute", args: { date: TODAY, index: 0, text: "Quiet one", muted: true } });
  const { page } = await openMain(app);
  await openOn(page, "Quiet one");
  await expect(page.locator("#task-mute")).toBeChecked();
  await page.locator("#remind-morning").click();
  await expect(page.locator("#task-mute")).not.toBeChecked();
  await page.locator("#t-save").click();
  await expect(page.locator("#task")).toBeHidden();
  expect(await page.evaluate(() => ["edit-note", "plan-note", "remind-note"].map((id) => $(id).textContent).join("|"))).toBe("||");
  const task = (await dayOf(app)).tasks[0];
  expect(task.muted).toBe(false);
  expect(task.remind_at).toBe(Date.UTC(2026, 11, 18, 8, 0) / 1000);
  expect(app.calls.filter((c) => c.cmd === "mute")).toEqual([]);
});

test("moved to another day, then Mark as Done marks the moved task", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Travel" } });
  const { page } = await openMain(app);
  await openOn(page, "Travel");
  await watchShow(page);
  await page.evaluate((d) => { $("t-date").value = d; }, TOMORROW);
  await page.locator("#t-done").click();
  await expect(page.locator("#task")).toBeHidden();
  // Where it went is said, and kept in view while it is read.
  await expect.poll(async () => (await seen(page)).toasts[0]).toEqual(["Moved to Friday, December 18.", false]);
  expect((await dayOf(app)).tasks).toEqual([]);
  const moved = (await dayOf(app, TOMORROW)).tasks;
  expect(moved.map((t) => [t.text, t.done])).toEqual([["Travel", true]]);
  expect(app.calls.filter((c) => c.cmd === "set_done").at(-1).args).toMatchObject({ date: TOMORROW, text: "Travel", done: true });
});

test("a refused step keeps the dialog and what was typed; the next steps wait", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Keep me" } });
  const { page } = await openMain(app);
  await openOn(page, "Keep me");
  await page.evaluate(() => {
    const real = invoke;
    window.invoke = (cmd, args) => (cmd === "schedule" ? Promise.reject("The database is busy. Try again in a moment.") : real(cmd, args));
  });
  await page.locator("#t-label").fill("Keep me, renamed");
  await page.evaluate((d) => { $("t-date").value = d; }, TOMORROW);
  for (const button of ["#t-save", "#t-done", "#t-routine"]) {
    await page.locator(button).click();
    await expect(page.locator("#plan-note")).toHaveText("The database is busy. Try again in a moment.");
    await expect(page.locator("#task")).toBeVisible();
    await expect(page.locator("#t-label")).toHaveValue("Keep me, renamed");
  }
  expect(app.calls.filter((c) => c.cmd === "set_done")).toEqual([]);
  // What did save is shown: the new name, still today.
  await expect(page.locator('#preview input.task[data-text="Keep me, renamed"]')).toHaveCount(1);
});

test("a task removed by another window closes the dialog with why", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Doomed" } });
  const { page } = await openMain(app);
  await openOn(page, "Doomed");
  await app.host.ask({ cmd: "remove_task", args: { date: TODAY, index: 0, text: "Doomed" } });
  await page.evaluate(() => refresh());
  await expect(page.locator("#task")).toBeHidden();
  await expect(page.locator("#error")).toHaveText("That task is gone.");
});

test("time spent: an end before the start is refused; an edit keeps the seconds not touched", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Timed" } });
  const { page } = await openMain(app);
  await app.host.ask({ cmd: "start_tracking", args: { date: TODAY, index: 0, text: "Timed" } });
  await app.moveClock(Date.UTC(2026, 11, 17, 9, 30, 17));
  await app.host.ask({ cmd: "stop_tracking", args: {} }).catch(() => app.host.ask({ cmd: "stop_tracking", args: { date: TODAY, index: 0, text: "Timed" } }));
  await page.evaluate(() => refresh());
  await openOn(page, "Timed");
  await expect(page.locator("#stretches li")).toHaveCount(1);
  const stretch = (await app.host.ask({ cmd: "stretches", args: { date: TODAY, index: 0, text: "Timed" } }))[0];
  await page.locator("#stretches li button", { hasText: "Edit" }).click();
  const [started, ended] = [page.locator("#stretches input").nth(0), page.locator("#stretches input").nth(1)];
  await ended.evaluate((e) => { e.value = "2026-12-17T09:00"; });
  await page.locator("#stretches button", { hasText: "Save Time" }).click();
  await expect(page.locator("#track-note")).toHaveText("The end must come after the start.");
  await ended.evaluate((e) => { e.value = "2026-12-17T10:20"; });
  await page.locator("#stretches button", { hasText: "Save Time" }).click();
  // The core reads the typed time before the stretch is saved.
  await expect.poll(() => app.calls.filter((c) => c.cmd === "edit_stretch").length).toBe(1);
  await expect(page.locator("#stretches li button").first()).toBeFocused();
  const edited = app.calls.filter((c) => c.cmd === "edit_stretch").at(-1).args;
  expect(edited.start).toBe(stretch.started);
  expect(edited.end).toBe(Date.UTC(2026, 11, 17, 9, 20) / 1000);
  await expect(started).toHaveCount(0);
});

test.describe("places", () => {
  test.use({ appOptions: { places: [
    ...XSS.map((name, i) => ({ name, address: XSS[(i + 1) % XSS.length], lat: 52.2 + i / 100, lon: 21, url: "" })),
  ] } });

  test("a map link never searches and Return saves it; found places are text; a late answer is dropped", async ({ app }) => {
    await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Meet" } });
    const { page, problems } = await openMain(app);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await openOn(page, "Meet");
    const field = page.locator("#t-place");
    // With the page's timers held, the search's wait runs out at once; a
    // call of the page's own after it has gone out behind any search.
    await page.clock.pauseAt(app.clock);
    await field.fill("https://maps.google.com/?q=52.2,21.0");
    await page.clock.runFor(1000);
    await page.evaluate(() => invoke("labels"));
    expect(app.calls.filter((c) => c.cmd === "search_places")).toEqual([]);
    await page.clock.resume();
    await field.press("Enter");
    await expect(page.locator("#edit-note")).toHaveText(/^Place: /);
    await expect(page.locator("#task")).toBeVisible();
    expect(app.calls.filter((c) => c.cmd === "set_place").at(-1).args.input).toBe("https://maps.google.com/?q=52.2,21.0");

    await field.fill("cafe");
    await expect(page.locator("#t-places li")).toHaveCount(XSS.length);
    const names = await page.locator("#t-places li b").allTextContents();
    expect(names).toEqual(XSS);
    expect(await page.locator("#t-places img, #t-places svg, #t-places script").count()).toBe(0);
    await field.press("ArrowDown");
    await field.press("Enter");
    await expect(page.locator("#edit-note")).toHaveText(`Place: ${XSS[0]}`);
    await expect(page.locator("#t-maps")).toContainText(XSS[1]);

    // An answer that comes after the field lost the keyboard is not shown.
    await app.host.ask({ host: "delay", cmd: "search_places", ms: 1500 });
    const bakery = () => app.calls.filter((c) => c.cmd === "search_places" && JSON.stringify(c.args).includes("bakery"));
    const answered = () => app.answered.filter((c) => c.cmd === "search_places" && JSON.stringify(c.args).includes("bakery"));
    await field.fill("bakery");
    // The search has gone out; the keyboard leaves before its answer is back.
    await expect.poll(() => bakery().length).toBe(1);
    await page.locator("#t-link").focus();
    await expect.poll(() => answered().length, { timeout: 15000 }).toBe(1);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await expect(page.locator("#t-places")).toBeHidden();
    await app.host.ask({ host: "delay", cmd: "search_places", ms: 0 });
    expect(dialogs).toEqual([]);
    expect(problems).toEqual([]);
  });
});

test("Escape closes only the innermost layer: the suggestions, then the dialog", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Plan" } });
  const { page } = await openMain(app);
  await openOn(page, "Plan");
  await page.locator("#t-label").press("End");
  await page.keyboard.type(" #w");
  await expect(page.locator("#t-label-suggest")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.locator("#t-label-suggest")).toBeHidden();
  await expect(page.locator("#task")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.locator("#task")).toBeHidden();
});

test("Tab goes through the dialog in the order it reads, Cancel and Save last", async ({ app }) => {
  test.slow();
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await app.host.ask({ cmd: "add_quick", args: { date: TODAY, text: "Standup #work", literal: true, note: "Agenda", link: "https://meet.google.com/abc-defg-hij" } });
  await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 0, text: "Standup #work", to: TODAY, start: 10 * 60, minutes: 15 } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 0, text: "Standup #work", at: Date.UTC(2026, 11, 17, 8, 55) / 1000 + 3600 } });
  const { page } = await openMain(app);
  await openOn(page, "Standup #work");
  const name = (e) => e.id || e.getAttribute("aria-label") || e.textContent.trim();
  const stops = [];
  for (let i = 0; i < 60; i++) {
    const stop = await page.evaluate(() => {
      const e = document.activeElement;
      return { inDialog: !!e.closest("#task"), id: e.id || e.getAttribute("aria-label") || e.textContent.trim() };
    });
    if (!stop.inDialog || (stops.length && stop.id === "t-label")) break;
    // A date or time field keeps the keyboard while Tab walks its parts.
    if (stops.at(-1) !== stop.id) stops.push(stop.id);
    await page.keyboard.press("Tab");
  }
  const expected = await page.evaluate((nameOf) => {
    const f = new Function(`return ${nameOf}`)();
    return [...document.querySelectorAll("#task :is(input, textarea, button, select, a[href], [tabindex])")]
      .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0).map(f);
  }, name.toString());
  // The description's rendered view hands the keyboard to its field.
  expect(stops).toEqual(expected.map((id) => (id === "t-note-view" ? "t-note" : id)));
  expect(stops.slice(0, 5)).toEqual(["t-label", "t-note", "t-link", "t-open", "t-place"]);
  const at = (pattern) => stops.findIndex((s) => pattern.test(s));
  const order = [/^(Change Labels…|Label…)$/, /^Day: /, /^Start time: /, /^plan-clear$/, /^remind-hour$/, /^Reminder: /, /^remind-clear$/,
    /^task-mute$/, /^track-toggle$/, /^t-remove$/, /^t-routine$/, /^t-done$/];
  for (const [i, pattern] of order.entries()) {
    expect(at(pattern), String(pattern)).toBeGreaterThan(i ? at(order[i - 1]) : 0);
  }
  expect(stops.slice(-2)).toEqual(["t-cancel", "t-save"]);
});

test("a reminder time typed wrong is marked and never taken; Escape closes only the picker; a good one is saved", async ({ app }) => {
  test.slow();
  const AT = Date.UTC(2026, 11, 17, 16, 0) / 1000;
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Half" } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 0, text: "Half", at: AT } });
  const { page } = await openMain(app);
  const CASES = [
    // [typed, the reminder field after Return, reminder in the store after Save]
    ["25:99", "2026-12-17T17:00", AT],
    ["9:7x", "2026-12-17T17:00", AT],
    ["noon-ish", "2026-12-17T17:00", AT],
    ["", "2026-12-17T17:00", AT],
    ["7pm", "2026-12-17T19:00", Date.UTC(2026, 11, 17, 18, 0) / 1000],
  ];
  for (const [typed, field, stored] of CASES) {
    await openOn(page, "Half");
    const from = app.calls.length;
    await page.locator("#remind-at + button.pick").click();
    const typing = page.locator(".pick-box .pick-typing");
    await typing.fill(typed);
    await typing.press("Enter");
    if (field === "2026-12-17T17:00" && typed) {
      await expect(typing, typed).toHaveAttribute("aria-invalid", "true");
      await page.keyboard.press("Escape");
    } else if (!typed) {
      await page.keyboard.press("Escape");
    }
    await expect(page.locator(".pick-box")).toHaveCount(0);
    await expect(page.locator("#task")).toBeVisible();
    expect(await page.locator("#remind-at").inputValue(), typed).toBe(field);
    await page.locator("#t-save").click();
    await expect(page.locator("#task")).toBeHidden();
    expect(changes(app, from), typed).toEqual(stored === AT ? [] : ["set_reminder"]);
    expect((await dayOf(app)).tasks[0].remind_at, typed).toBe(stored);
  }
});

test("two windows on one host: what one changes shows in the other; a task removed there closes the dialog here", async ({ app }) => {
  test.slow();
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Shared" } });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Doomed" } });
  const one = await openMain(app);
  const two = await app.open("main", { table: null });
  await expect(two.page.locator("#day-title")).not.toBeEmpty();
  // The other window renames a task and adds one through its own controls.
  await openOn(two.page, "Shared");
  await two.page.locator("#t-label").fill("Shared, renamed");
  await two.page.locator("#t-save").click();
  await expect(two.page.locator("#task")).toBeHidden();
  await two.page.locator("#add-input").fill("From the other window");
  await two.page.locator("#add-input").press("Enter");
  await expect(two.page.locator('#preview input.task[data-text="From the other window"]')).toHaveCount(1);
  // This window catches up when it comes to the front.
  await one.page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(one.page.locator("#preview input.task")).toHaveCount(3);
  await expect(one.page.locator('#preview input.task[data-text="Shared, renamed"]')).toHaveCount(1);
  await expect(one.page.locator('#preview input.task[data-text="From the other window"]')).toHaveCount(1);

  // A dialog open here on a task the other window removes closes with why.
  await openOn(one.page, "Doomed");
  await two.page.evaluate(() => refresh());
  await two.page.locator('#preview .tools button[aria-label="Remove Doomed"]').click();
  await expect(two.page.locator('#preview input.task[data-text="Doomed"]')).toHaveCount(0);
  await one.page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await expect(one.page.locator("#task")).toBeHidden();
  await expect(one.page.locator("#error")).toHaveText("That task is gone.");
  expect(one.problems).toEqual([]);
  expect(two.problems).toEqual([]);
});

test("a description that looks like markup shows as written in the dialog and runs nothing", async ({ app }) => {
  test.slow();
  const { page, problems } = await openMain(app);
  const dialogs = [];
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
  for (const [i, note] of XSS.entries()) {
    await app.host.ask({ cmd: "add_quick", args: { date: TODAY, text: `Note ${i}`, literal: true, note, link: "" } });
  }
  await page.evaluate(() => refresh());
  for (const [i, note] of XSS.entries()) {
    await openOn(page, `Note ${i}`);
    const view = page.locator("#t-note-view");
    await expect(view).toBeVisible();
    // Markdown is the description's language: a link renders, without its script.
    await expect(view).toContainText(note.startsWith("[a]") ? "a" : note);
    expect(await page.locator("#t-note-view :is(img, svg, script, [onerror], [onload], a[href^='javascript'])").count(), note).toBe(0);
    await expect(page.locator("#t-note")).toHaveValue(note);
    await page.locator("#t-cancel").click();
  }
  expect(dialogs).toEqual([]);
  expect(problems).toEqual([]);
});

// As the picker sets a field: its value, then input and change.
const setField = (page, id, value) => page.evaluate(([i, v]) => {
  $(i).value = v;
  $(i).dispatchEvent(new Event("input", { bubbles: true }));
  $(i).dispatchEvent(new Event("change", { bubbles: true }));
}, [id, value]);

test("a reminder at the task's start follows a changed day or time at once, as Save then stores it; one of its own stays", async ({ app }) => {
  const warsaw = (day, hh, mm) => Date.UTC(2026, 11, Number(day.slice(8, 10)), hh - 1, mm) / 1000;
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Standup" } });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Lunch" } });
  await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 0, text: "Standup", to: TODAY, start: 11 * 60, minutes: 15 } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 0, text: "Standup", at: warsaw(TODAY, 11, 0) } });
  await app.host.ask({ cmd: "schedule", args: { from: TODAY, index: 1, text: "Lunch", to: TODAY, start: 12 * 60, minutes: 30 } });
  await app.host.ask({ cmd: "set_reminder", args: { date: TODAY, index: 1, text: "Lunch", at: warsaw(TODAY, 11, 30) } });
  const { page, problems } = await openMain(app);
  const reminder = page.locator("#remind-at");

  await openOn(page, "Standup");
  await expect(reminder).toHaveValue("2026-12-17T11:00");
  // [field, value: the reminder field shown right after]
  for (const [id, value, shown] of [
    ["t-date", TOMORROW, "2026-12-18T11:00"],
    ["t-start", "12:15", "2026-12-18T12:15"],
    // A start already gone by: the core sets no reminder, nor does the field.
    ["t-date", "2026-12-16", ""],
    ["t-date", TOMORROW, "2026-12-18T12:15"],
  ]) {
    await setField(page, id, value);
    await expect(reminder, `${id} ${value}`).toHaveValue(shown);
    await expect(page.locator("#remind-clear")).toBeVisible({ visible: !!shown });
  }
  await page.locator("#plan-clear").click();
  await expect(reminder).toHaveValue("");
  await setField(page, "t-start", "12:15");
  await expect(reminder).toHaveValue("2026-12-18T12:15");
  let from = app.calls.length;
  await page.locator("#t-save").click();
  await expect(page.locator("#task")).toBeHidden();
  expect(changes(app, from)).toEqual(["schedule"]);
  const moved = (await dayOf(app, TOMORROW)).tasks.find((t) => t.text === "Standup");
  expect(moved.remind_at).toBe(warsaw(TOMORROW, 12, 15));

  // A reminder at another time than the start stays where it is.
  await openOn(page, "Lunch");
  await expect(reminder).toHaveValue("2026-12-17T11:30");
  await setField(page, "t-date", TOMORROW);
  await setField(page, "t-start", "13:00");
  await expect(reminder).toHaveValue("2026-12-17T11:30");
  from = app.calls.length;
  await page.locator("#t-save").click();
  await expect(page.locator("#task")).toBeHidden();
  expect(changes(app, from)).toEqual(["schedule"]);
  expect((await dayOf(app, TOMORROW)).tasks.find((t) => t.text === "Lunch").remind_at).toBe(warsaw(TODAY, 11, 30));
  expect(problems).toEqual([]);
});
