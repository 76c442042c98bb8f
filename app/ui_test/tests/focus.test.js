// The focus box against the real host, moving the host's clock and the
// page's together: counting down and up, breaks, giving up, the least
// focus that counts, a session that runs out, sessions changed by another
// client, and the remembered length.
const { test, expect } = require("./app");

async function openMain(app) {
  const { page, problems } = await app.open("main");
  // Start-up has opened today: what a test sets later stays set.
  await expect(page.locator("#day-title")).not.toBeEmpty();
  await page.evaluate(() => {
    window.seen = { toasts: [], tunes: [] };
    const line = document.getElementById("toast");
    new MutationObserver(() => {
      const text = line.firstChild ? line.firstChild.nodeValue : "";
      if (!line.hidden && text) window.seen.toasts.push([text, line.classList.contains("cheer")]);
    }).observe(line, { childList: true });
    const playing = play;
    play = (name) => { window.seen.tunes.push(name); playing(name); };
    shower = () => {};
  });
  await page.evaluate(() => refreshGame());
  return { page, problems };
}

const seen = (page) => page.evaluate(() => window.seen);

async function startFocus(page, length) {
  await page.locator("#focus-open").click();
  if (length) await page.locator(`input[name=focus-length][value="${length}"]`).check();
  await page.locator("#focus-choose button[type=submit]").click();
  await expect(page.locator("#focus-run")).toBeVisible();
}

// Moves both clocks and waits for the display's next tick.
async function later(app, page, seconds) {
  await app.moveClock(app.clock + seconds * 1000);
  await page.evaluate(() => new Promise((done) => {
    const step = focusStep;
    focusStep = () => {
      focusStep = step;
      step();
      done();
    };
  }));
}

// A second's step is the dearest thing a focused window does while nobody
// touches it: it replaces the digits' text and nothing else, inside a box
// out of the flow whose holder keeps its width while the count of
// characters stays, so that the rest of the page is not laid out again.
test("a second's step replaces only the digits, inside a box out of the flow that keeps its width", async ({ app }) => {
  const { page, problems } = await openMain(app);
  await startFocus(page);
  await expect(page.locator("#focus-time")).toHaveText("25:00");
  await later(app, page, 2);
  await expect(page.locator("#focus-time")).toHaveText("24:58");
  await page.evaluate(() => {
    window.changes = [];
    new MutationObserver((records) => {
      for (const r of records) window.changes.push([r.type, r.target.nodeType === Node.TEXT_NODE ? "#text" : r.target.id || r.target.className, r.attributeName]);
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const holder = page.locator("#focus-time");
  const width = await holder.evaluate((e) => e.getBoundingClientRect().width);
  // Within the ring's first hundredth (15 s of 25 minutes).
  for (const [seconds, shown] of [[1, "24:57"], [1, "24:56"], [2, "24:54"]]) {
    await later(app, page, seconds);
    await expect(holder).toHaveText(shown);
    expect(await holder.evaluate((e) => e.getBoundingClientRect().width)).toBe(width);
  }
  // The text is replaced in an element inside the box, not in the box
  // itself, whose own children changing would have its holder laid out.
  expect(await page.evaluate(() => window.changes)).toEqual([["childList", "focus-digits", null], ["childList", "focus-digits", null], ["childList", "focus-digits", null]]);
  expect(await page.locator("#focus-time > .focus-clock > .focus-digits").count()).toBe(1);
  expect(await page.locator("#focus-time > .focus-clock").evaluate((e) => getComputedStyle(e).position)).toBe("absolute");
  // The box is as wide as its text.
  const [box, text] = await page.locator("#focus-time > .focus-clock").evaluate((e) => {
    const range = document.createRange();
    range.selectNodeContents(e);
    return [e.getBoundingClientRect().width, range.getBoundingClientRect().width];
  });
  expect(text).toBeLessThanOrEqual(box);
  expect(problems).toEqual([]);
});

test("25 minutes count down; a break counts down with the ring still; Break's over; Resume; Give Up plays undo", async ({ app }) => {
  const { page, problems } = await openMain(app);
  await page.locator("#focus-open").click();
  await expect(page.locator("#focus-choose")).toBeVisible();
  await expect(page.locator("#focus-open")).toHaveAttribute("aria-expanded", "true");
  await expect(page.getByRole("radio", { name: "Nothing in particular" })).toBeFocused();
  await expect(page.locator("input[name=focus-length][value='25']")).toBeChecked();
  await expect(page.locator("#focus-note")).toHaveText("One leaf for every minute, up to 120 a day.");
  await page.getByRole("button", { name: "Start Focus" }).click();
  await expect(page.locator("#focus-time")).toHaveText("25:00");
  await expect(page.locator("#focus-stop")).toBeFocused();
  await expect(page.locator("#focus-stop")).toHaveText("Give Up");
  await expect(page.locator("#focus-title")).toHaveText("Focus");
  await expect(page.locator("#focus-time")).toHaveAttribute("aria-label", "Focus time left");
  expect(await page.evaluate(() => localStorage.getItem("focusLength"))).toBe("25");

  await later(app, page, 60);
  await expect(page.locator("#focus-time")).toHaveText("24:00");
  const arc = await page.locator("#focus-arc").getAttribute("stroke-dasharray");
  expect(arc).not.toBe("0 100");

  await page.locator("#focus-break").click();
  await expect(page.getByRole("button", { name: "5 min", exact: true })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(page.locator("#focus-breaks")).toBeHidden();
  await expect(page.locator("#focus-break")).toBeFocused();
  await page.locator("#focus-break").click();
  await page.getByRole("button", { name: "5 min", exact: true }).click();
  await expect(page.locator("#focus-resume")).toBeFocused();
  await expect(page.locator("#focus-title")).toHaveText("On a break");
  await expect(page.locator("#focus-time")).toHaveText("5:00");
  await expect(page.locator("#focus-time")).toHaveAttribute("aria-label", "Break time left");
  await later(app, page, 120);
  await expect(page.locator("#focus-time")).toHaveText("3:00");
  expect(await page.locator("#focus-arc").getAttribute("stroke-dasharray")).toBe(arc);
  await later(app, page, 200);
  await expect(page.locator("#focus-title")).toHaveText("Break's over");
  await expect(page.locator("#focus-time")).toHaveText("0:00");
  await expect(page.locator("#focus-resume")).toBeVisible();

  await page.locator("#focus-resume").click();
  await expect(page.locator("#focus-break")).toBeFocused();
  await expect(page.locator("#focus-title")).toHaveText("Focus");
  await expect(page.locator("#focus-time")).toHaveText("24:00");
  await page.locator("#focus-stop").click();
  await expect(page.locator("#focus-open")).toBeFocused();
  await expect(page.locator("#focus-run")).toBeHidden();
  const s = await seen(page);
  expect(s.tunes).toEqual(["quest", "undo", "quest", "undo"]);
  // Giving up says so, and nothing else is said on the way.
  expect(s.toasts).toEqual([["Focus session given up.", false]]);
  expect(problems).toEqual([]);
});

for (const lang of ["en", "pl", "de"]) {
  test.describe(`an open session in ${lang}`, () => {
    test.use({ appOptions: { lang } });

    test("stopped at 59 s celebrates nothing; at 60 s one minute well spent", async ({ app }) => {
      const { page } = await openMain(app);
      await startFocus(page, "open");
      await expect(page.locator("#focus-time")).toHaveText("0:00");
      await later(app, page, 59);
      await expect(page.locator("#focus-time")).toHaveText("0:59");
      await page.locator("#focus-stop").click();
      await expect(page.locator("#focus-run")).toBeHidden();
      expect((await seen(page)).toasts).toEqual([]);
      expect((await seen(page)).tunes.at(-1)).toBe("undo");

      await startFocus(page);
      expect(await page.evaluate(() => localStorage.getItem("focusLength"))).toBe("open");
      await later(app, page, 60);
      await page.locator("#focus-stop").click();
      const want = await page.evaluate(() => tr("{n} minutes well spent. +{n} leaves", { n: 1 }));
      expect(want).toBe({ en: "1 minute well spent. +1 leaf", pl: "1 minuta dobrze wykorzystana. +1 liść", de: "1 Minute gut genutzt. +1 Blatt" }[lang]);
      await expect.poll(async () => (await seen(page)).toasts).toEqual([[want, true]]);
      expect((await seen(page)).tunes.at(-1)).toBe("level");
    });
  });
}

test("a session that runs out while the window is open ends once, naming its planned length", async ({ app }) => {
  const { page } = await openMain(app);
  await startFocus(page, "10");
  await expect(page.locator("#focus-time")).toHaveText("10:00");
  await app.moveClock(app.clock + 600 * 1000);
  await expect(page.locator("#focus-run")).toBeHidden({ timeout: 8000 });
  // The refresh that finds the end first counts the leaves, then the
  // session's end replaces that news.
  await expect.poll(async () => (await seen(page)).toasts).toEqual([["+10 leaves", false], ["10 minutes well spent. +10 leaves", true]]);
  // More refreshes find nothing more to celebrate.
  await page.evaluate(() => Promise.all([refreshGame(), refreshGame()]));
  expect((await seen(page)).toasts).toHaveLength(2);
});

test("sessions started and given up by a second client show on the next refresh without a toast", async ({ app }) => {
  const { page } = await openMain(app);
  await app.host.ask({ cmd: "start_focus", args: { text: "Write <b>it</b>", minutes: 30 } });
  await page.evaluate(() => refreshGame());
  await expect(page.locator("#focus-run")).toBeVisible();
  await expect(page.locator("#focus-title")).toHaveText("Write <b>it</b>");
  await expect(page.locator("#focus-time")).toHaveText("30:00");
  await app.host.ask({ cmd: "break_focus", args: { minutes: 10 } });
  await page.evaluate(() => refreshGame());
  await expect(page.locator("#focus-title")).toHaveText("On a break");
  await app.host.ask({ cmd: "stop_focus", args: {} });
  await page.evaluate(() => refreshGame());
  await expect(page.locator("#focus-run")).toBeHidden();
  await expect(page.locator("#focus-open")).toBeVisible();
  const s = await seen(page);
  expect(s.toasts).toEqual([]);
  expect(s.tunes).toEqual([]);
});

const LENGTHS = [
  ["none", null, "25", "25", false],
  ["0", "0", "25", "25", false],
  ["letters", "abc", "25", "25", false],
  ["open", "open", "open", "25", true],
  ["35", "35", null, "35", false],
  ["50", "50", "50", "50", false],
];

for (const [name, stored, radio, field, disabled] of LENGTHS) {
  test(`a stored length of ${name} sets the panel`, async ({ app }) => {
    await app.context.addInitScript((v) => {
      if (v === null) localStorage.removeItem("focusLength");
      else localStorage.setItem("focusLength", v);
    }, stored);
    const { page } = await app.open("main");
    const got = await page.evaluate(() => ({
      radio: (document.querySelector("input[name=focus-length]:checked") || {}).value || null,
      field: document.getElementById("focus-minutes").value,
      disabled: document.getElementById("focus-minutes").disabled,
    }));
    expect(got).toEqual({ radio, field, disabled });
  });
}

test("the panel: tasks of the day, lengths and the field as one value, Escape and a press outside close it", async ({ app }) => {
  const { page } = await openMain(app);
  await page.evaluate(() => { current = { tasks: [{ text: "Write", done: false }, { text: "Done one", done: true }, { text: "Call", done: false }] }; });
  await page.evaluate(() => openFocus("Call"));
  await expect(page.getByRole("radio", { name: "Call" })).toBeFocused();
  expect(await page.locator("input[name=focus-task]").evaluateAll((all) => all.map((r) => r.value))).toEqual(["", "Write", "Call"]);
  await page.keyboard.press("Escape");
  await expect(page.locator("#focus-choose")).toBeHidden();
  await expect(page.locator("#focus-open")).toBeFocused();
  await page.evaluate(() => openFocus("Not a task"));
  await expect(page.getByRole("radio", { name: "Nothing in particular" })).toBeFocused();

  const field = page.locator("#focus-minutes");
  await page.locator("input[name=focus-length][value='90']").check();
  await expect(field).toHaveValue("90");
  await field.fill("50");
  await expect(page.locator("input[name=focus-length][value='50']")).toBeChecked();
  await field.fill("35");
  expect(await page.locator("input[name=focus-length]:checked").count()).toBe(0);
  await page.locator("input[name=focus-length][value='open']").check();
  await expect(field).toBeDisabled();
  await page.locator("input[name=focus-length][value='10']").focus();
  await page.keyboard.press("ArrowRight");
  await expect(page.locator("input[name=focus-length][value='25']")).toBeChecked();
  await expect(field).toBeEnabled();
  await expect(field).toHaveValue("25");

  // The stepper moves by 5 and the radios follow; "No limit" stills it.
  await page.getByRole("button", { name: "More: Minutes of focus" }).click();
  await expect(field).toHaveValue("30");
  expect(await page.locator("input[name=focus-length]:checked").count()).toBe(0);
  await page.getByRole("button", { name: "Less: Minutes of focus" }).click();
  await expect(page.locator("input[name=focus-length][value='25']")).toBeChecked();
  await page.locator("input[name=focus-length][value='open']").check();
  await expect(page.getByRole("button", { name: "More: Minutes of focus" })).toBeDisabled();
  await page.locator("input[name=focus-length][value='25']").check();
  await expect(page.getByRole("button", { name: "More: Minutes of focus" })).toBeEnabled();

  // A refusal stays in the panel.
  await field.fill("5000");
  await page.getByRole("button", { name: "Start Focus" }).click();
  await expect(page.locator("#focus-note")).toHaveText("Focus for 1 to 1440 minutes.");
  await expect(page.locator("#focus-choose")).toBeVisible();

  await page.mouse.click(900, 600);
  await expect(page.locator("#focus-choose")).toBeHidden();
  await expect(page.locator("#focus-open")).toHaveAttribute("aria-expanded", "false");
});

test("the panel opened again after the day changed lists that day's open tasks and nothing left from before", async ({ app }) => {
  const { page } = await openMain(app);
  const rows = () => page.locator("#focus-tasks label").evaluateAll((all) => all.map((row) => {
    const radio = row.querySelector("input");
    return [row.className, radio.value, row.textContent.trim(), radio.checked];
  }));
  const day = (...texts) => page.evaluate((t) => { current = { tasks: t.map((text) => ({ text, done: false })) }; }, texts);
  await day("Write", "Call", "Plan the week");
  await page.evaluate(() => openFocus("Plan the week"));
  expect(await rows()).toEqual([
    ["none", "", "Nothing in particular", false], ["", "Write", "Write", false],
    ["", "Call", "Call", false], ["", "Plan the week", "Plan the week", true]]);
  await page.keyboard.press("Escape");
  await day("Call");
  await page.evaluate(() => openFocus("Plan the week"));
  expect(await rows()).toEqual([["none", "", "Nothing in particular", true], ["", "Call", "Call", false]]);
  await page.keyboard.press("Escape");
  await day("Read", "Call", "Write", "Walk");
  await page.evaluate(() => openFocus("Walk"));
  expect(await rows()).toEqual([
    ["none", "", "Nothing in particular", false], ["", "Read", "Read", false], ["", "Call", "Call", false],
    ["", "Write", "Write", false], ["", "Walk", "Walk", true]]);
  await expect(page.getByRole("radio", { name: "Walk" })).toBeFocused();
  expect(await page.locator("input[name=focus-task]:checked").count()).toBe(1);
});
