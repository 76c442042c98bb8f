// The pickers and steppers on the fixture page of shared controls, with
// the page clock on Thursday 17 December 2026, 10:00 in Europe/Warsaw.
const { test, expect } = require("./app");

const FIXTURE = "fixture/kit.html";
const openFixture = (app, options = {}) => app.open("main", { page: FIXTURE, ...options });
const face = (page, id) => page.locator(`#${id} + button.pick`);
const box = (page) => page.locator(".pick-box");

// Counts input and change events of every field, as a page script would.
const countEvents = (page) => page.evaluate(() => {
  window.heard = [];
  for (const type of ["input", "change"]) document.addEventListener(type, (e) => window.heard.push(`${e.target.id}:${type}`));
});
const heard = (page) => page.evaluate(() => window.heard.splice(0));
const valueOf = (page, id) => page.evaluate((i) => $(i).value, id);

test("parseTime reads hours, minutes, separators and a.m./p.m., and nothing else", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  const cases = [
    ["9", "09:00"], ["930", "09:30"], ["9:30", "09:30"], ["9.30", "09:30"], ["9 30", "09:30"], ["9pm", "21:00"],
    ["12am", "00:00"], ["12pm", "12:00"], ["21", "21:00"], ["  7:05 P.M. ", "19:05"], ["2130", "21:30"], ["0", "00:00"],
    ["24", null], ["7:60", null], ["0pm", null], ["13pm", null], ["9.3", null], ["", null], ["9:30:00", null], ["x9", null],
    ["123", "01:23"], ["9::30", null],
  ];
  const got = await page.evaluate((c) => c.map(([text]) => parseTime(text)), cases);
  expect(got).toEqual(cases.map((c) => c[1]));
});

test("faces show values in words, the year only when not this one, and unset texts", async ({ app }) => {
  const { page, problems } = await openFixture(app);
  const faces = await page.evaluate(() => ["p-date", "p-time", "p-any", "p-both", "p-next"].map((id) => {
    const f = $(id).nextElementSibling;
    return [f.textContent, f.classList.contains("unset"), f.getAttribute("aria-label"), $(id).hidden];
  }));
  expect(faces).toEqual([
    ["Thu, Dec 24", false, "Day: Thu, Dec 24", true],
    ["14:30", false, "Starts: 14:30", true],
    ["Any time", true, "Reminder: Any time", true],
    ["Choose date and time", true, "Remind me: Choose date and time", true],
    ["Tue, Jan 5, 2027", false, "Next year: Tue, Jan 5, 2027", true],
  ]);
  expect(problems).toEqual([]);
});

const FACES = {
  pl: { date: "czw., 24 gru", next: "wt., 5 sty 2027", any: "Dowolna pora", both: "Wybierz datę i godzinę", time: "Wybierz godzinę",
    less: "Mniej: Minuty" },
  de: { date: "Do., 24. Dez.", next: "Di., 5. Jan. 2027", any: "Jederzeit", both: "Datum und Uhrzeit wählen", time: "Uhrzeit wählen",
    less: "Weniger: Minuten" },
};

for (const lang of ["pl", "de"]) {
  test.describe(`faces in ${lang}`, () => {
    test.use({ appOptions: { lang } });
    test("dates in the page's language, the unset texts translated", async ({ app }) => {
      const { page } = await openFixture(app);
      const got = await page.evaluate(() => {
        const text = (id) => $(id).nextElementSibling.textContent;
        $("p-time").value = "";
        return { date: text("p-date"), next: text("p-next"), any: text("p-any"), both: text("p-both"), time: text("p-time"),
          less: document.querySelector("#s-minutes").previousElementSibling.getAttribute("aria-label") };
      });
      const want = FACES[lang];
      for (const key of Object.keys(got)) expect(got[key], key).toBe(want[key]);
    });
  });
}

test("a value set by a script repaints the face and sends no event", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await countEvents(page);
  await page.evaluate(() => {
    $("p-date").value = "2026-12-31";
    $("p-both").value = "2026-12-18T07:45";
    $("p-time").value = "";
  });
  await expect(face(page, "p-date")).toHaveText("Thu, Dec 31");
  await expect(face(page, "p-both")).toHaveText("Fri, Dec 18, 07:45");
  await expect(face(page, "p-time")).toHaveText("Choose time");
  expect(await heard(page)).toEqual([]);
});

test("leading days for every week start and every weekday of the 1st", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  // Months of 2026 whose 1st falls on Sunday (0) … Saturday (6).
  const firsts = ["2026-02-01", "2026-06-01", "2026-09-01", "2026-04-01", "2026-01-01", "2026-05-01", "2026-08-01"];
  const got = await page.evaluate((months) => {
    const out = [];
    for (let start = 1; start <= 7; start++) {
      weekStart = start;
      for (const first of months) {
        const cell = gridStart(first);
        const lead = Math.round((parseDate(first) - parseDate(cell)) / 86400000);
        out.push([start, parseDate(first).getDay(), lead, parseDate(cell).getDay()]);
      }
    }
    weekStart = 1;
    return out;
  }, firsts);
  for (const [start, dow, lead, cellDay] of got) {
    expect(lead, `week from ${start}, 1st on ${dow}`).toBe((dow - (start % 7) + 7) % 7);
    expect(cellDay).toBe(start % 7);
  }
  // In the box: February 2026 starts on a Sunday, so a Monday week leads
  // with six days of January.
  await page.evaluate(() => { $("p-date").value = "2026-02-10"; });
  await face(page, "p-date").click();
  const cells = await page.locator(".pick-days button").evaluateAll((all) => all.map((b) => [b.dataset.day, b.classList.contains("other")]));
  expect(cells.length).toBe(42);
  expect(cells.slice(0, 7)).toEqual([["2026-01-26", true], ["2026-01-27", true], ["2026-01-28", true], ["2026-01-29", true],
    ["2026-01-30", true], ["2026-01-31", true], ["2026-02-01", false]]);
  await expect(page.locator(".pick-names span").first()).toHaveText("M");
  await expect(page.locator(".pick-month")).toHaveText("February 2026");
});

test("calendar keys: arrows, pages, 31 January plus a month, Return chooses, Escape keeps the value", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await countEvents(page);
  await page.evaluate(() => { $("p-date").value = "2026-01-31"; });
  await face(page, "p-date").click();
  const focused = () => page.evaluate(() => document.activeElement.dataset.day);
  expect(await focused()).toBe("2026-01-31");
  await expect(page.locator(".pick-days [aria-pressed=true]")).toHaveAttribute("data-day", "2026-01-31");
  await expect(face(page, "p-date")).toHaveAttribute("aria-expanded", "true");
  const steps = [["PageDown", "2026-02-28"], ["PageUp", "2026-01-28"], ["ArrowRight", "2026-01-29"], ["ArrowDown", "2026-02-05"],
    ["ArrowLeft", "2026-02-04"], ["ArrowUp", "2026-01-28"]];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    expect(await focused(), key).toBe(want);
  }
  expect(await page.locator(".pick-days button[tabindex='0']").count()).toBe(1);
  await page.keyboard.press("Escape");
  await expect(box(page)).toHaveCount(0);
  await expect(face(page, "p-date")).toBeFocused();
  expect(await valueOf(page, "p-date")).toBe("2026-01-31");
  expect(await heard(page)).toEqual([]);

  await face(page, "p-date").press("Enter");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Enter");
  await expect(box(page)).toHaveCount(0);
  await expect(face(page, "p-date")).toBeFocused();
  expect(await valueOf(page, "p-date")).toBe("2026-02-01");
  expect(await heard(page)).toEqual(["p-date:input", "p-date:change"]);
});

test("quick choices and the month buttons; the header announces the month", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  for (const [name, want] of [["Today", "2026-12-17"], ["Tomorrow", "2026-12-18"], ["In a week", "2026-12-24"]]) {
    await face(page, "p-date").click();
    await box(page).getByRole("button", { name, exact: true }).click();
    expect(await valueOf(page, "p-date"), name).toBe(want);
  }
  await face(page, "p-date").click();
  await expect(page.locator(".pick-month")).toHaveAttribute("aria-live", "polite");
  await page.getByRole("button", { name: "Next month" }).last().click();
  await expect(page.locator(".pick-month")).toHaveText("January 2027");
  await expect(page.locator(".pick-days .today")).toHaveCount(0);
  await page.getByRole("button", { name: "Previous month" }).last().click();
  await expect(page.locator(".pick-days .today")).toHaveAttribute("data-day", "2026-12-17");
  await page.getByRole("button", { name: "Previous month" }).last().click();
  await expect(page.locator(".pick-month")).toHaveText("November 2026");
});

test("the box's Tab ring wraps at both ends and a second press on the face closes it", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await face(page, "p-both").click();
  const stops = await box(page).evaluate((b) => boxStops(b).map((e) => e.getAttribute("aria-label") || e.textContent));
  expect(stops[0]).toBe("Previous month");
  expect(stops.at(-1)).toBe("Done");
  const at = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.textContent);
  await page.getByRole("button", { name: "Previous month" }).last().focus();
  await page.keyboard.press("Shift+Tab");
  expect(await at()).toBe("Done");
  await page.keyboard.press("Tab");
  expect(await at()).toBe("Previous month");
  await face(page, "p-both").click();
  await expect(box(page)).toHaveCount(0);
  await expect(face(page, "p-both")).toBeFocused();
});

test("date and time: a day gives 09:00, hour 14 then 14:00 that day, Done closes", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await countEvents(page);
  await face(page, "p-both").click();
  await page.locator('.pick-days [data-day="2026-12-21"]').click();
  expect(await valueOf(page, "p-both")).toBe("2026-12-21T09:00");
  await expect(box(page)).toHaveCount(1);
  await page.locator(".pick-hours button", { hasText: "14" }).click();
  expect(await valueOf(page, "p-both")).toBe("2026-12-21T14:00");
  await page.locator(".pick-minutes button", { hasText: "35" }).click();
  expect(await valueOf(page, "p-both")).toBe("2026-12-21T14:35");
  await expect(box(page)).toHaveCount(1);
  await expect(page.locator(".pick-hours [aria-pressed=true]")).toHaveText("14");
  await expect(page.locator(".pick-typing")).toHaveValue("14:35");
  await page.getByRole("button", { name: "Done" }).last().click();
  await expect(box(page)).toHaveCount(0);
  await expect(face(page, "p-both")).toHaveText("Mon, Dec 21, 14:35");
  expect(await heard(page)).toEqual(Array(3).fill(["p-both:input", "p-both:change"]).flat());
});

test("typing a time: Return takes a valid one and closes; a half time is marked and never counts", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await countEvents(page);
  await face(page, "p-time").click();
  const typing = page.locator(".pick-typing");
  await expect(typing).toBeFocused();
  await expect(typing).toHaveAttribute("aria-label", "Starts, type a time");
  expect(await typing.evaluate((e) => [e.selectionStart, e.selectionEnd, e.value])).toEqual([0, 5, "14:30"]);
  await page.keyboard.type("9.3");
  await expect(typing).toHaveAttribute("aria-invalid", "true");
  await page.keyboard.press("Enter");
  await expect(box(page)).toHaveCount(1);
  expect(await valueOf(page, "p-time")).toBe("14:30");
  await page.keyboard.type("0");
  await expect(typing).not.toHaveAttribute("aria-invalid", "true");
  await page.keyboard.press("Enter");
  await expect(box(page)).toHaveCount(0);
  await expect(face(page, "p-time")).toBeFocused();
  expect(await valueOf(page, "p-time")).toBe("09:30");
  // The typing field's own events never reached the page.
  expect(await heard(page)).toEqual(["p-time:input", "p-time:change"]);

  // Escape after a valid time leaves the value alone.
  await face(page, "p-time").press("Enter");
  await page.keyboard.type("11:15");
  await page.keyboard.press("Escape");
  await expect(box(page)).toHaveCount(0);
  expect(await valueOf(page, "p-time")).toBe("09:30");

  // Up and down move by 15 minutes around midnight.
  await page.evaluate(() => { $("p-time").value = "23:50"; });
  await face(page, "p-time").press("Enter");
  await page.keyboard.press("ArrowUp");
  expect(await valueOf(page, "p-time")).toBe("00:05");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  expect(await valueOf(page, "p-time")).toBe("23:35");
  await expect(typing).toHaveValue("23:35");
});

test("a valid typed time counts when the box closes without the keyboard; a minute closes a time alone", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await face(page, "p-time").click();
  await page.keyboard.type("8pm");
  await page.mouse.click(900, 20);
  await expect(box(page)).toHaveCount(0);
  expect(await valueOf(page, "p-time")).toBe("20:00");

  await face(page, "p-time").click();
  await page.locator(".pick-hours button", { hasText: "07" }).click();
  expect(await valueOf(page, "p-time")).toBe("07:00");
  await page.locator(".pick-hours button", { hasText: "07" }).press("ArrowDown");
  await expect(page.locator(".pick-hours button", { hasText: "13" })).toBeFocused();
  await page.keyboard.press("ArrowLeft");
  await expect(page.locator(".pick-hours button", { hasText: "12" })).toBeFocused();
  await page.locator(".pick-minutes button", { hasText: "45" }).click();
  await expect(box(page)).toHaveCount(0);
  await expect(face(page, "p-time")).toBeFocused();
  expect(await valueOf(page, "p-time")).toBe("07:45");
});

test("an optional time offers Any Time, which empties the value with events", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await page.evaluate(() => { $("p-any").value = "10:00"; });
  await countEvents(page);
  await face(page, "p-any").click();
  await box(page).getByRole("button", { name: "Any Time" }).click();
  expect(await valueOf(page, "p-any")).toBe("");
  await expect(face(page, "p-any")).toHaveText("Any time");
  await expect(face(page, "p-any")).toHaveClass(/unset/);
  expect(await heard(page)).toEqual(["p-any:input", "p-any:change"]);
});

test("placement below, above or against the bottom, inside the window", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  const place = (top, left) => page.evaluate(([t, l]) => {
    const f = $("p-date").nextElementSibling;
    f.style.position = "fixed";
    f.style.top = `${t}px`;
    f.style.left = `${l}px`;
    f.click();
    const b = document.querySelector(".pick-box").getBoundingClientRect();
    const r = f.getBoundingClientRect();
    closeBox(false);
    return { box: [Math.round(b.top), Math.round(b.left), Math.round(b.bottom), Math.round(b.right)],
      face: [Math.round(r.top), Math.round(r.bottom), Math.round(r.left)], win: [innerWidth, innerHeight] };
  }, [top, left]);
  const below = await place(20, 30);
  expect(below.box[0]).toBe(below.face[1] + 6);
  expect(below.box[1]).toBe(below.face[2]);
  const above = await place(600, 940);
  expect(above.box[2]).toBe(above.face[0] - 6);
  expect(above.box[3]).toBeLessThanOrEqual(above.win[0] - 8);
  // Too low for either side: against the bottom, never above the top.
  await page.setViewportSize({ width: 980, height: 380 });
  const middle = await place(170, 8);
  expect(middle.box[0]).toBeGreaterThanOrEqual(8);
  expect(middle.box[2]).toBeLessThanOrEqual(middle.win[1] - 8 + 1);
});

test("in a modal dialog the box lives in the dialog; Escape stays in the box; closing the dialog keeps a typed time", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await page.locator("#open-dialog").click();
  await face(page, "d-date").click();
  expect(await box(page).evaluate((b) => b.parentElement.id)).toBe("dialog");
  await page.keyboard.press("Escape");
  await expect(box(page)).toHaveCount(0);
  await expect(page.locator("#dialog")).toHaveJSProperty("open", true);
  await face(page, "d-time").click();
  await page.keyboard.type("6:20");
  await page.evaluate(() => $("dialog").close());
  await expect(box(page)).toHaveCount(0);
  expect(await valueOf(page, "d-time")).toBe("06:20");
});

test("IME composition in the box is left alone", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  await face(page, "p-date").click();
  const kept = await page.evaluate(() => {
    const day = document.activeElement.dataset.day;
    document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", isComposing: true, bubbles: true }));
    document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", isComposing: true, bubbles: true }));
    return [day, document.activeElement.dataset.day, !!document.querySelector(".pick-box")];
  });
  expect(kept[1]).toBe(kept[0]);
  expect(kept[2]).toBe(true);
});

test("steppers move along their grid within min and max and send input and change", async ({ app }) => {
  const { page } = await openFixture(app, { table: null });
  const run = (id, start, presses) => page.evaluate(([i, s, p]) => {
    const field = $(i);
    const [less, more] = [field.previousElementSibling, field.nextElementSibling];
    const seen = [];
    field.value = s;
    for (const press of p) {
      (press === "+" ? more : less).click();
      seen.push(field.value);
    }
    return seen;
  }, [id, start, presses]);
  const cases = [
    ["s-minutes", "5", "+++", ["15", "30", "45"]],
    ["s-minutes", "5", "-", ["5"]],
    ["s-minutes", "1440", "+", ["1440"]],
    ["s-minutes", "7", "+", ["15"]],
    ["s-minutes", "50", "--", ["45", "30"]],
    ["s-minutes", "", "+", ["15"]],
    ["s-minutes", "abc", "-", ["5"]],
    ["s-count", "3", "+-", ["4", "3"]],
    ["s-count", "0", "-", ["0"]],
    ["s-count", "10", "+", ["10"]],
  ];
  for (const [id, start, presses, want] of cases) expect(await run(id, start, [...presses]), `${id} ${start} ${presses}`).toEqual(want);
  const named = await page.evaluate(() => {
    const group = $("s-minutes").parentElement;
    return [group.className, ...[...group.children].map((e) => e.getAttribute("aria-label"))];
  });
  expect(named).toEqual(["stepper", "Less: Minutes", "Minutes", "More: Minutes"]);
  await countEvents(page);
  await page.locator("#s-minutes + button").click();
  expect(await heard(page)).toEqual(["s-minutes:input", "s-minutes:change"]);
});

test("the add form's time: arrow keys change it inside the open box, Escape closes it back to its face", async ({ app }) => {
  const { page } = await app.open("main");
  await expect(page.locator("#add-input")).toBeVisible();
  await face(page, "add-time").focus();
  await page.keyboard.press("Enter");
  const typing = page.locator(".pick-typing");
  await expect(typing).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(page.locator("#add-time")).not.toHaveValue("");
  // The keyboard stays in the box, and the box answers it.
  await expect(typing).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(typing).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(box(page)).toHaveCount(0);
  await expect(face(page, "add-time")).toBeFocused();
});
