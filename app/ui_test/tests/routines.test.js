// The routines view and its dialog against the real host; every rule the
// page sends is read back from the host's trace of calls.
const { test, expect } = require("./app");
const { TODAY, openMain, callsOf, lastArgs, tasksOf, watchShow } = require("./views");

async function newRoutine(page, text = "Water the plants") {
  await page.locator("#nav-routines").click();
  await page.locator("#routine-new").click();
  await expect(page.locator("#routine")).toBeVisible();
  await expect(page.locator("#r-text")).toBeFocused();
  await page.locator("#r-text").fill(text);
}

async function setField(page, id, value) {
  await page.evaluate(([i, v]) => {
    const field = $(i);
    field.value = v;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new Event("change", { bubbles: true }));
  }, [id, value]);
}

const previewed = async (app) => {
  await expect.poll(() => callsOf(app, "preview_routine").length).toBeGreaterThan(0);
  return lastArgs(app, "preview_routine").rule;
};

test("each quick choice sends its rule from the start date", async ({ app }) => {
  const { page } = await openMain(app);
  await newRoutine(page);
  // 2026-12-31 is a Thursday.
  await setField(page, "r-start", "2026-12-31");
  const base = { every: 1, start: "2026-12-31", until: null, times: null, nth: [], months: [], weekdays: [], month_days: [] };
  const cases = [
    ["Daily", { ...base, unit: "day" }],
    ["Weekdays", { ...base, unit: "week", weekdays: [1, 2, 3, 4, 5] }],
    ["Weekly", { ...base, unit: "week", weekdays: [4] }],
    ["Monthly", { ...base, unit: "month", month_days: [31] }],
    ["Yearly", { ...base, unit: "year", months: [12], month_days: [31] }],
  ];
  for (const [name, rule] of cases) {
    const before = callsOf(app, "preview_routine").length;
    await page.locator("#r-quick").getByRole("button", { name, exact: true }).click();
    await expect.poll(() => callsOf(app, "preview_routine").length).toBeGreaterThan(before);
    expect(lastArgs(app, "preview_routine").rule, name).toEqual(rule);
  }
  // The core says which months have a 31st.
  await expect(page.locator("#r-about")).toContainText("Next:");
});

test("days after finishing hides the number of times and sends only its own fields", async ({ app }) => {
  const { page } = await openMain(app);
  await newRoutine(page);
  await page.locator("#r-end").selectOption("times");
  await expect(page.locator("#r-times")).toBeVisible();
  await page.locator("#r-unit").selectOption("after");
  await expect(page.locator("#r-end")).toHaveValue("never");
  await expect(page.locator('#r-end option[value="times"]')).toBeHidden();
  await expect(page.locator("#r-times")).toBeHidden();
  expect(await previewed(app)).toEqual({ unit: "day", after: true, every: 1, start: TODAY, until: null });
  // The unit names follow the number in Every.
  await setField(page, "r-every", "1");
  await expect(page.locator('#r-unit option[value="day"]')).toHaveText("day");
  await setField(page, "r-every", "3");
  await expect(page.locator('#r-unit option[value="day"]')).toHaveText("days");
});

for (const [lang, words] of [["en", "Choose a start date and how often."], ["pl", "Wybierz dzień rozpoczęcia i częstotliwość."], ["de", "Wähle ein Startdatum und wie oft."]]) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang } });
    test(`an empty Every asks for a start and how often, without asking the core (${lang})`, async ({ app }) => {
      const { page } = await openMain(app);
      await newRoutine(page);
      await expect(page.locator("#r-about")).not.toBeEmpty();
      let before = callsOf(app, "preview_routine").length;
      await setField(page, "r-every", "");
      await expect(page.locator("#r-about")).toHaveText(words);
      expect(callsOf(app, "preview_routine").length).toBe(before);
      await setField(page, "r-every", "2");
      await expect(page.locator("#r-about")).toContainText(":");
      await expect.poll(() => callsOf(app, "preview_routine").length).toBe(before + 1);
      before += 1;
      await setField(page, "r-start", "");
      await expect(page.locator("#r-about")).toHaveText(words);
      expect(callsOf(app, "preview_routine").length).toBe(before);
    });
  });
}

test("saving: an unchanged mute box sends no mute_routine; a changed one does", async ({ app }) => {
  const { page } = await openMain(app);
  await watchShow(page);
  await newRoutine(page, "Stretch");
  await page.locator("#r-save").click();
  await expect(page.locator("#routine")).toBeHidden();
  expect(callsOf(app, "mute_routine")).toEqual([]);
  expect(lastArgs(app, "save_routine")).toMatchObject({ id: null, text: "Stretch", remind: null, minutes: 30 });
  await expect(page.locator(".routine-row")).toHaveCount(1);
  await expect(page.locator(".routine-about")).toHaveText("Every day. Next today");

  await page.getByRole("button", { name: "Edit: Stretch" }).click();
  await expect(page.locator("#routine-h")).toHaveText("Edit routine");
  await page.locator("#r-save").click();
  await expect(page.locator("#routine")).toBeHidden();
  expect(callsOf(app, "mute_routine")).toEqual([]);

  await page.getByRole("button", { name: "Edit: Stretch" }).click();
  await page.locator("#r-mute").check();
  await page.locator("#r-save").click();
  await expect(page.locator("#routine")).toBeHidden();
  expect(callsOf(app, "mute_routine").map((c) => c.args.muted)).toEqual([true]);
  await expect(page.locator(".routine-about")).toHaveText("Every day, no reminders or nudges. Next today");
});

test("skipping today takes the task off today, and Undo puts it back", async ({ app }) => {
  const id = await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Walk", rule: { unit: "day", every: 1, start: TODAY }, remind: null, minutes: 30 } });
  const { page } = await openMain(app);
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.map((x) => x.text))).toEqual(["Walk"]);
  await page.locator("#nav-routines").click();
  await page.getByRole("button", { name: "Edit: Walk" }).click();
  await expect(page.locator("#r-skip")).toBeVisible();
  expect(await page.locator("#r-skip-date").inputValue()).toBe(TODAY);
  await page.locator("#r-skip-day").click();
  await expect(page.locator("#toast")).toContainText("“Walk” skipped on");
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.length)).toBe(0);
  await expect(page.locator("#r-skipped button")).toHaveCount(1);
  expect(lastArgs(app, "skip_routine_day")).toEqual({ id, date: TODAY });
  await page.keyboard.press("Escape");
  await expect(page.locator("#routine")).toBeHidden();
  await page.locator("#toast .undo").click();
  await expect.poll(() => tasksOf(app, TODAY).then((t) => t.map((x) => x.text))).toEqual(["Walk"]);
});

test("a broken routine offers only Delete, which asks once more in place", async ({ app }) => {
  const id = await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Odd", rule: { unit: "day", every: 1, start: TODAY }, remind: null, minutes: 30 } });
  const { page } = await openMain(app);
  // The store holds a rule this version cannot read.
  await page.evaluate((broken) => {
    const real = invoke;
    window.invoke = async (cmd, args) => {
      const answer = await real(cmd, args);
      return cmd === "routines" ? answer.map((r) => (r.id === broken ? { ...r, broken: true } : r)) : answer;
    };
  }, id);
  await page.locator("#nav-routines").click();
  const row = page.locator(".routine-row");
  await expect(row.getByRole("button")).toHaveCount(1);
  await expect(row).toContainText("This routine can't be read, so it adds nothing.");
  const remove = row.getByRole("button", { name: "Delete: Odd" });
  await remove.click();
  await expect(row.getByRole("button", { name: "Really delete: Odd" })).toHaveText("Really Delete?");
  expect(callsOf(app, "delete_routine")).toEqual([]);
  await row.getByRole("button", { name: "Really delete: Odd" }).click();
  await expect(page.locator(".routine-row")).toHaveCount(0);
  expect(callsOf(app, "delete_routine").map((c) => c.args)).toEqual([{ id }]);
});

test("the dialog's Tab order runs through its controls in reading order", async ({ app }) => {
  const { page } = await openMain(app);
  await newRoutine(page);
  const order = [];
  for (let i = 0; i < 8; i++) {
    order.push(await page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.id || document.activeElement.textContent.trim()));
    await page.keyboard.press("Tab");
  }
  expect(order).toEqual(["What is it?", "Daily", "r-quick-weekdays", "Weekly", "Monthly", "Yearly", "Less: Every", "r-every"]);
});

test.describe("a routine whose next day lies beyond the search", () => {
  test.use({ appOptions: { clock: Date.UTC(2029, 0, 1, 9, 0, 0) } });

  test("is listed with how far the search looked, not as ended", async ({ app }) => {
    const rule = { unit: "month", weekdays: [2], nth: [5], months: [2], start: "2026-01-01" };
    await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Leap walk", rule, remind: null, minutes: 30 } });
    await app.host.ask({ cmd: "save_routine", args: { id: null, text: "Short run", rule: { unit: "day", start: "2026-01-01", until: "2026-02-01" }, remind: null, minutes: 30 } });
    const { page, problems } = await openMain(app);
    await page.locator("#nav-routines").click();
    await expect(page.locator(".routine-about")).toHaveText([/\. Next after Feb 9, 2041$/, /\. Ended$/]);
    expect(problems).toEqual([]);
  });
});
