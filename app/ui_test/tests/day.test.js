// The day view against the real host on a temporary database, with the
// page clock on Thursday 17 December 2026, 10:00 in Europe/Warsaw.
const { test, expect } = require("./app");

const TODAY = "2026-12-17";

async function openMain(app, options) {
  const opened = await app.open("main", options);
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  return opened;
}

const callsOf = (app, cmd) => app.calls.filter((c) => c.cmd === cmd);
const body = (app, date = TODAY) => app.host.ask({ cmd: "day", args: { date } }).then((d) => d.body);

// Every text the toast line shows, however briefly.
async function watchToasts(page) {
  await page.evaluate(() => {
    window.toasts = [];
    const line = $("toast");
    new MutationObserver(() => { if (line.textContent) window.toasts.push(line.textContent); }).observe(line, { childList: true, subtree: true, characterData: true });
  });
}
const toasts = (page) => page.evaluate(() => window.toasts.join("\n"));

async function editMode(page) {
  await page.locator("#mode-edit").click();
  await expect(page.locator("#editor")).toBeFocused();
}

test("start-up saves the shell's held edit before the first read of a day", async ({ app }) => {
  const { page, problems } = await openMain(app);
  const order = app.calls.map((c) => c.cmd).filter((c) => c === "save_draft" || c === "day" || c === "draft");
  expect(order.slice(0, 2)).toEqual(["save_draft", "day"]);
  await expect(page.locator("#day-title")).toHaveText("Today");
  await expect(page.locator("#preview")).toHaveText("Your panda is hungry. Add the first task above.");
  expect(problems).toEqual([]);
});

test("carryOffset keeps the caret with the text it belongs to", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  const cases = [
    // Text inserted at the start of the caret's empty line: the caret goes below it.
    ["a\n\nb", "a\nnew\n\nb", 2, 6],
    // At the very start of the text.
    ["abc", "xyabc", 0, 2],
    // In the middle of a line being written: text added at the caret goes after it.
    ["hello world", "hello big world", 6, 6],
    ["hello", "hello there", 5, 5],
    // In the common end: keeps its distance from the end.
    ["one\ntwo\nthree", "zero\none\ntwo\nthree", 8, 13],
    // Inside a rewritten middle.
    ["abcXXXXXXdef", "abcYdef", 8, 4],
    // Before the change.
    ["abcdef", "abcdefgh", 2, 2],
  ];
  const got = await page.evaluate((c) => c.map(([a, b, at]) => carryOffset(a, b, at)), cases);
  expect(got).toEqual(cases.map((c) => c[3]));
});

test("steady typing saves about once a second, a pause of 300 ms at once, and nothing is lost", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  await page.clock.pauseAt(app.clock + 60000);
  const before = callsOf(app, "save").length;
  for (let i = 0; i < 30; i++) {
    await page.keyboard.type("a");
    await page.clock.runFor(100);
  }
  await expect.poll(() => callsOf(app, "save").length - before).toBeGreaterThanOrEqual(2);
  expect(callsOf(app, "save").length - before).toBeLessThanOrEqual(4);
  const during = callsOf(app, "save").length;
  await page.keyboard.type("b");
  await page.clock.runFor(299);
  expect(callsOf(app, "save").length).toBe(during);
  await page.clock.runFor(2);
  await expect.poll(() => body(app)).toBe(`${"a".repeat(30)}b`);
  // The shell holds the newest text as the unsaved draft.
  await expect.poll(() => callsOf(app, "draft").at(-1)?.args.body).toBe(`${"a".repeat(30)}b`);
});

test("keys only mark the draft: one send after the frame carries the newest text, and always goes before the save", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  await page.keyboard.type("a");
  await expect.poll(() => callsOf(app, "draft").at(-1)?.args.body).toBe("a");
  const before = callsOf(app, "draft").length;
  // Five inputs in one task: no draft on any key's way, one after.
  await page.evaluate(() => {
    for (const text of ["ab", "abc", "abcd", "abcde", "abcdef"]) {
      editor().value = text;
      editor().dispatchEvent(new Event("input"));
    }
  });
  await expect.poll(() => callsOf(app, "draft").at(-1)?.args.body).toBe("abcdef");
  expect(callsOf(app, "draft").length - before).toBe(1);
  expect(callsOf(app, "draft").at(-1).args.rev).toBe(await page.evaluate(() => buffer.rev));
  // A save at once after a key sends that key's draft first.
  const order = await page.evaluate(async () => {
    editor().value = "abcdefg";
    editor().dispatchEvent(new Event("input"));
    await flush();
    return "saved";
  });
  expect(order).toBe("saved");
  const last = app.calls.filter((c) => c.cmd === "draft" || c.cmd === "save").slice(-2);
  expect(last.map((c) => [c.cmd, c.args.body])).toEqual([["draft", "abcdefg"], ["save", "abcdefg"]]);
  // Without the task scheduler (the app's own web engine has none) the
  // draft still follows the frame.
  await page.evaluate(() => {
    Object.defineProperty(window, "scheduler", { value: undefined });
    editor().value = "abcdefgh";
    editor().dispatchEvent(new Event("input"));
  });
  await expect.poll(() => callsOf(app, "draft").at(-1)?.args.body).toBe("abcdefgh");
});

test("typing while a save is on its way loses nothing; the next save is based on what that one stored", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  await page.keyboard.type("first");
  await app.host.ask({ host: "delay", cmd: "save", ms: 700 });
  await page.evaluate(() => flush());
  await page.keyboard.type(" second");
  await app.host.ask({ host: "delay", cmd: "save", ms: 0 });
  await expect.poll(() => body(app)).toBe("first second");
  await expect(page.locator("#editor")).toHaveValue("first second");
  const saves = callsOf(app, "save");
  const last = saves[saves.length - 1].args;
  const stored = await app.host.ask({ cmd: "day", args: { date: TODAY } });
  expect(last.rev).toBeGreaterThan(0);
  expect(stored.body).toBe("first second");
});

test("another writer's change is merged in and the caret moves below text inserted at its line", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  await page.keyboard.type("- [ ] one");
  await page.keyboard.press("Shift+Enter");
  await page.evaluate(() => flush());
  await expect.poll(() => body(app)).toBe("- [ ] one\n");
  // A second writer adds a task while this editor is based on the old text.
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "two" } });
  await page.keyboard.type("x");
  await page.evaluate(() => flush());
  await expect.poll(() => body(app)).toContain("two");
  const got = await page.evaluate(() => [editor().value, editor().selectionStart]);
  expect(got[0]).toContain("x");
  expect(got[0]).toContain("- [ ] two");
  expect(got[0].slice(0, got[1]).endsWith("x")).toBe(true);
});

test("list keys in the editor: numbered items, ending a list, a plain break, indenting", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  const cases = [
    { text: "3) [x] a", keys: ["Enter"], want: "3) [x] a\n4) [ ] " },
    { text: "- b", keys: ["Enter"], want: "- b\n- " },
    { text: "  * [ ] c", keys: ["Enter"], want: "  * [ ] c\n  * [ ] " },
    { text: "- [ ] ", keys: ["Enter"], want: "" },
    { text: "- d", keys: ["Shift+Enter"], want: "- d\n" },
    { text: "plain", keys: ["Enter"], want: "plain\n" },
    { text: "- e", keys: ["Control+]"], want: "  - e" },
    { text: " - f", keys: ["Control+["], want: "- f" },
    { text: "    - g", keys: ["Control+["], want: "  - g" },
  ];
  for (const { text, keys, want } of cases) {
    await page.evaluate((t) => { editor().value = t; editor().setSelectionRange(t.length, t.length); }, text);
    for (const key of keys) await page.keyboard.press(key);
    expect(await page.locator("#editor").inputValue(), `${text} ${keys}`).toBe(want);
  }
  // Keys while an input method composes are left alone.
  const composed = await page.evaluate(() => {
    editor().value = "- x";
    editor().setSelectionRange(3, 3);
    const e = new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true, cancelable: true });
    editor().dispatchEvent(e);
    return [editor().value, e.defaultPrevented];
  });
  expect(composed).toEqual(["- x", false]);
});

test("opening another day saves the pending text to the day it belongs to first", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  await page.keyboard.type("- [ ] for today");
  await page.evaluate(() => openDay("2026-12-18"));
  expect(await body(app)).toBe("- [ ] for today");
  expect(await body(app, "2026-12-18")).toBe("");
  await expect(page.locator("#day-title")).toHaveText("Tomorrow");
  await expect(page.locator("#editor")).toHaveValue("");
});

test("a reload within 300 ms of typing brings the text back", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  await page.clock.pauseAt(app.clock + 60000);
  await page.keyboard.type("- [ ] kept");
  // One frame of the stopped clock lets the draft go; the save waits 300 ms.
  await page.clock.runFor(20);
  await expect.poll(() => callsOf(app, "draft").at(-1)?.args.body).toBe("- [ ] kept");
  expect(callsOf(app, "save").length).toBe(0);
  await page.reload();
  await page.clock.resume();
  await expect(page.locator("#preview input.task")).toHaveAttribute("data-text", "kept");
  expect(await body(app)).toBe("- [ ] kept");
});

test("a refused save keeps the text and its dirtiness, says why, and cancels a quit", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  const big = await page.evaluate(() => {
    editor().value = `${"x".repeat(1100000)}`;
    editor().dispatchEvent(new Event("input"));
    return flush().then(() => "saved", (e) => String(e));
  });
  expect(big).toContain("1 MB");
  expect(await page.evaluate(() => [dirty(), editor().value.length])).toEqual([true, 1100000]);
  await app.host.ask({ host: "event", name: "menu", window: "main", payload: "quit" });
  await expect.poll(() => callsOf(app, "cancel_quit").length).toBe(1);
  expect(callsOf(app, "quit").length).toBe(0);
  await expect(page.locator("#error")).toContainText("1 MB");
});

test("a long day shows its first rows' tools at once and gives every row its tools soon after", async ({ app }) => {
  const lines = [];
  for (let i = 0; i < 260; i++) lines.push(`- [ ] row ${i}`);
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: `${lines.join("\n")}\n` } });
  const { page } = await openMain(app, { table: null });
  // Drawn afresh: a drawing over the same page keeps the rows it has.
  const first = await page.evaluate(() => {
    $("preview").replaceChildren();
    renderPreview();
    const rows = [...$("preview").querySelectorAll("li")];
    return [rows[0].querySelector(".tools") !== null, rows[49].querySelector(".tools") !== null, rows[259].querySelector(".tools") !== null];
  });
  expect(first).toEqual([true, true, false]);
  await expect(page.locator("#preview .tools")).toHaveCount(260);
  // Rows after a newer drawing are never decorated twice.
  await page.evaluate(() => { renderPreview(); renderPreview(); });
  await expect(page.locator("#preview .tools")).toHaveCount(260);
  // Every row is the newest drawing's, and no work waits for a paint.
  await expect.poll(() => page.evaluate(() => paintWaiting.length === 0 &&
    [...$("preview").querySelectorAll("input.task")].every((b) => rowTask.has(b)))).toBe(true);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await expect(page.locator("#preview .tools")).toHaveCount(260);
  expect(await page.evaluate(() => [...$("preview").querySelectorAll("li")].every((li) => li.querySelectorAll(":scope > .tools, :scope > p > .tools").length === 1))).toBe(true);
});

test("the rendered page: Space ticks, Backspace removes with undo and the keyboard goes to the next task", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "one" } });
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "two" } });
  const { page } = await openMain(app, { table: null });
  const box = (text) => page.locator(`#preview input.task[data-text="${text}"]`);
  await expect(page.locator("#day-state")).toHaveText("2 to do, 0 done");
  await box("one").focus();
  await page.keyboard.press("Space");
  await expect(box("one")).toBeChecked();
  await expect(page.locator("#day-state")).toHaveText("1 to do, 1 done");
  expect(callsOf(app, "set_done").at(-1).args).toEqual({ date: TODAY, index: 0, text: "one", done: true });
  await watchToasts(page);
  await box("two").focus();
  await page.keyboard.press("Backspace");
  await expect(box("two")).toHaveCount(0);
  await expect(box("one")).toBeFocused();
  await expect.poll(() => toasts(page), { timeout: 15000 }).toContain("A leaf fell: “two”");
  await page.locator("#toast button").click();
  await expect(box("two")).toHaveCount(1);
  await expect(page.locator("#day-state")).toHaveText("1 to do, 1 done");
});

test("menu remove without a focused task says how; with one it removes that task", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: TODAY, text: "only" } });
  const { page } = await openMain(app, { table: null });
  await page.locator("#add-input").focus();
  await app.host.ask({ host: "event", name: "menu", window: "main", payload: "remove" });
  await expect(page.locator("#error")).toHaveText("Choose a task with the keyboard first, then remove it.");
  await page.locator('#preview input.task[data-text="only"]').focus();
  await expect(page.locator('#preview input.task[data-text="only"]')).toBeFocused();
  await app.host.ask({ host: "event", name: "menu", window: "main", payload: "remove" });
  await expect(page.locator("#preview input.task")).toHaveCount(0, { timeout: 15000 });
  await expect(page.locator("#preview")).toHaveText("Your panda is hungry. Add the first task above.");
  // With no task left, the keyboard goes to the add field.
  await expect(page.locator("#add-input")).toBeFocused();
});

test("a refresh overtaken by a save does not adopt its older answer", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await editMode(page);
  await page.keyboard.type("typed");
  await app.host.ask({ host: "delay", cmd: "fallen", ms: 500 });
  const refreshed = page.evaluate(() => refresh());
  await page.keyboard.type(" more");
  await page.evaluate(() => flush());
  await app.host.ask({ host: "delay", cmd: "fallen", ms: 0 });
  await refreshed;
  await expect(page.locator("#editor")).toHaveValue("typed more");
  await expect.poll(() => body(app)).toBe("typed more");
});

test("midnight: the day view moves to the new today; another view stays", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await app.moveClock(Date.UTC(2026, 11, 17, 23, 30));
  await page.evaluate(() => refresh());
  await expect(page.locator("#day-title")).toHaveText("Today");
  expect(await page.evaluate(() => [today, date])).toEqual(["2026-12-18", "2026-12-18"]);
  await page.evaluate(() => show("calendar"));
  await app.moveClock(Date.UTC(2026, 11, 18, 23, 30));
  await page.evaluate(() => refresh());
  expect(await page.evaluate(() => [today, date, view])).toEqual(["2026-12-19", "2026-12-19", "calendar"]);
  await expect(page.locator("#view-day")).toBeHidden();
});

const XSS = [
  "<img src=x onerror=alert(1)>",
  '"><svg onload=alert(1)>',
  "[a](javascript:alert(1))",
  "<script>alert(1)</script>",
  "{task}",
  "\u202Eevil\u202C",
  "long ".repeat(400).trim(),
];

test("task texts that look like markup, links or messages show as written", async ({ app }) => {
  const { page, problems } = await openMain(app, { table: null });
  const dialogs = [];
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
  for (const text of XSS) await app.host.ask({ cmd: "add_quick", args: { date: TODAY, text, literal: true, note: text, link: "" } });
  await page.evaluate(() => refresh());
  await expect(page.locator("#preview input.task")).toHaveCount(XSS.length);
  const shown = await page.evaluate(() => [document.querySelector("#preview").textContent,
    [...document.querySelectorAll("#preview .task-note")].map((n) => n.textContent)]);
  // Markdown is the page's language, so a link renders, without its script.
  for (const text of XSS) expect(shown[0], text).toContain(text.startsWith("[a]") ? "a" : text);
  const hostile = await page.evaluate(() => document.querySelectorAll("#preview img, #preview svg, #preview script, #preview [onerror], #preview [onload]").length);
  expect(hostile).toBe(0);
  expect(await page.locator('#preview a[href^="javascript"]').count()).toBe(0);
  expect(dialogs).toEqual([]);
  expect(problems).toEqual([]);
});

test("the add form: the reading, Escape keeps it literal, a double Return adds once", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await watchToasts(page);
  const field = page.locator("#add-input");
  await field.fill("Call Anna tomorrow at 3pm");
  await expect(page.locator("#add-quick")).toBeVisible();
  const reading = await page.locator("#add-quick-text").textContent();
  expect(reading).toMatch(/: “Call Anna”$/);
  await field.press("Escape");
  await expect(page.locator("#add-quick")).toBeHidden();
  await field.press("Enter");
  await field.press("Enter");
  await expect.poll(() => body(app)).toBe("- [ ] Call Anna tomorrow at 3pm\n");
  expect(callsOf(app, "add_quick").length).toBe(1);
  expect(callsOf(app, "add_quick")[0].args.literal).toBe(true);
  await expect(field).toHaveValue("");
  await expect(field).toBeFocused();

  // Read, not kept literal: the task goes to tomorrow and the form says so.
  await field.fill("Water plants tomorrow at 9:00");
  await expect(page.locator("#add-quick")).toBeVisible();
  await field.press("Enter");
  await expect.poll(() => toasts(page), { timeout: 15000 }).toContain("Planned for Friday, December 18, 09:00");
  await expect.poll(() => body(app, "2026-12-18")).toContain("Water plants");
});

test("the plan bar's time wins over words; the plan starts over after the add", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  await watchToasts(page);
  await page.evaluate(() => { $("add-time").value = "14:15"; $("add-more").hidden = false; $("add-remind").checked = false; });
  await page.locator("#add-input").fill("Dentist tomorrow at 9");
  await page.locator("#add-input").press("Enter");
  await expect.poll(() => callsOf(app, "add_task").length).toBe(1);
  expect(callsOf(app, "add_task")[0].args).toMatchObject({ date: TODAY, text: "Dentist tomorrow at 9", start: 855, minutes: 30, remind: null });
  await expect.poll(() => toasts(page), { timeout: 15000 }).toContain("Planned for today, 14:15");
  await expect(page.locator("#add-time")).toHaveValue("");
  await expect(page.locator("#add-more")).toBeHidden();
});

test("a failed add puts the text back when the field is empty, else names it", async ({ app }) => {
  const { page } = await openMain(app, { table: null });
  const field = page.locator("#add-input");
  // The next adds fail, the second one only after the user began typing.
  await page.evaluate(() => {
    const real = invoke;
    let fails = 0;
    window.invoke = (cmd, args) => {
      if (cmd !== "add_quick" || fails >= 2) return real(cmd, args);
      fails += 1;
      const busy = "The database is busy. Try again in a moment.";
      if (fails === 1) return Promise.reject(busy);
      return new Promise((_, reject) => { window.failNow = () => reject(busy); });
    };
  });
  await field.fill("First");
  await field.press("Enter");
  await expect(field).toHaveValue("First");
  await expect(page.locator("#error")).toHaveText("The database is busy. Try again in a moment.");
  await field.press("Enter");
  await expect(field).toHaveValue("");
  await field.fill("Next one");
  await page.evaluate(() => window.failNow());
  await expect(page.locator("#error")).toHaveText("Not added: “First” The database is busy. Try again in a moment.");
  await expect(field).toHaveValue("Next one");
  await field.press("Enter");
  await expect.poll(() => body(app)).toBe("- [ ] Next one\n");
});

for (const [lang, want] of Object.entries({
  en: ["1 to do, 0 done", "2 to do, 1 done", "5 to do, 2 done", "22 to do, 5 done", "All done"],
  pl: ["1 do zrobienia, zrobione: 0", "2 do zrobienia, zrobione: 1", "5 do zrobienia, zrobione: 2", "22 do zrobienia, zrobione: 5", "Wszystko zrobione"],
  de: ["1 offen, 0 erledigt", "2 offen, 1 erledigt", "5 offen, 2 erledigt", "22 offen, 5 erledigt", "Alles erledigt"],
})) {
  test.describe(`day texts in ${lang}`, () => {
    test.use({ appOptions: { lang } });
    test("counts, all done and the empty-day lines", async ({ app }) => {
      const { page } = await openMain(app);
      const got = await page.evaluate(() => [
        ...[[1, 0], [2, 1], [5, 2], [22, 5]].map(([open, done]) => tr("{open} to do, {done} done", { n: open, open, done })),
        tr("All done"),
      ]);
      expect(got).toEqual(want);
      const lines = await page.evaluate(() => [tr("Your panda is hungry. Add the first task above."), tr("Nothing is planned for this day."),
        tr("Routines that will join on this day: {names}.", { names: "a, b" }), tr("Choose a task with the keyboard first, then remove it."),
        tr("Not added: “{text}”", { text: "x" })]);
      if (lang !== "en") for (const line of lines) expect(line).not.toMatch(/^(Your|Nothing|Routines|Choose|Not added)/);
    });
  });
}

test("an added task's tune comes once its new row is on the screen", async ({ app }) => {
  // Web Audio replaced by a spy that notes the day's rows as each note
  // starts; the add's tune is its one note of 440 Hz.
  await app.context.addInitScript(() => {
    window.notes = [];
    window.AudioContext = class {
      constructor() {
        this.state = "running";
        this.currentTime = 0;
        this.destination = {};
      }
      createOscillator() {
        const osc = { type: "sine", frequency: { value: 0 }, connect() {}, stop() {} };
        osc.start = () => window.notes.push({ f: osc.frequency.value, rows: [...document.querySelectorAll("#preview input.task")].map((box) => box.dataset.text) });
        return osc;
      }
      createGain() {
        return { gain: { setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} };
      }
      suspend() { return Promise.resolve(); }
      resume() { return Promise.resolve(); }
    };
  });
  const { page } = await openMain(app);
  await page.evaluate(() => { window.notes = []; });
  await page.locator("#add-input").fill("Water the plants");
  await page.locator("#add-input").press("Enter");
  await expect.poll(() => page.evaluate(() => window.notes.filter((n) => n.f === 440).length)).toBe(1);
  expect(await page.evaluate(() => window.notes.find((n) => n.f === 440).rows)).toContain("Water the plants");
});

// A key typed in the add field changes the field alone: the day's rows are
// drawn on a layer of their own, so the browser neither paints them again
// nor lays their layer out anew for the key, however long the day.
test("the day's rows are drawn on a layer of their own, apart from the add field", async ({ app }) => {
  const lines = [];
  for (let i = 0; i < 60; i++) lines.push(`- [ ] row ${i}`);
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: `${lines.join("\n")}\n` } });
  const { page } = await openMain(app, { table: null });
  await expect(page.locator("#preview .tools")).toHaveCount(60);
  const cdp = await page.context().newCDPSession(page);
  const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
  const backendOf = async (selector) => {
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    return (await cdp.send("DOM.describeNode", { nodeId })).node.backendNodeId;
  };
  const layers = new Promise((resolve) => cdp.on("LayerTree.layerTreeDidChange", ({ layers: list }) => { if (list) resolve(list); }));
  await cdp.send("LayerTree.enable");
  await page.locator("#add-input").focus();
  await page.keyboard.type("a");
  const owners = (await layers).map((layer) => layer.backendNodeId).filter(Boolean);
  expect(owners).toContain(await backendOf("#preview"));
  expect(owners).not.toContain(await backendOf("#add-form"));
});

// After an add, what follows the change around the day (the labels' open
// counts, the game, the sidebar's calendar) is asked only once the frame
// with the new row has been drawn, never in the same turn as the row.
test("an add asks the labels and the game after the frame that shows the new row", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: "- [ ] One\n" } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(1);
  await page.evaluate(() => {
    window.frames_ = 0;
    const count = () => { window.frames_ += 1; requestAnimationFrame(count); };
    requestAnimationFrame(count);
    window.seen = {};
    const asked = invoke;
    // The frame in which the new row was first in the page, as seen from
    // the first call made after it went in.
    window.invoke = (cmd, args) => {
      if (window.seen.row === undefined && document.querySelector("#preview input.task[data-text='Two']")) window.seen.row = window.frames_;
      if (window.seen.row !== undefined && window.seen[cmd] === undefined) window.seen[cmd] = window.frames_;
      return asked(cmd, args);
    };
  });
  await page.locator("#add-input").fill("Two");
  await page.locator("#add-input").press("Enter");
  await expect(page.locator("#preview .tools")).toHaveCount(2);
  await expect.poll(() => page.evaluate(() => Object.keys(window.seen).length)).toBeGreaterThan(3);
  const seen = await page.evaluate(() => window.seen);
  for (const cmd of ["labels", "game"]) expect(seen[cmd], cmd).toBeGreaterThan(seen.row);
  expect(problems).toEqual([]);
});

// The scene above the day follows its tasks (a stalk for each), but an add
// shows its new row first: the scene is drawn again once that row's frame
// is painted, not in the same turn.
test("an add draws the scene again after the frame that shows the new row", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: "- [ ] One\n- [x] Done one\n" } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(2);
  await page.evaluate(() => {
    window.sceneDraws = 0;
    window.drawsWhenRowCame = null;
    const draw = window.drawWorld;
    window.drawWorld = (...args) => {
      window.sceneDraws += 1;
      return draw(...args);
    };
    new MutationObserver(() => {
      if (window.drawsWhenRowCame === null && $("preview").querySelector("input.task[data-text='Two']")) window.drawsWhenRowCame = window.sceneDraws;
    }).observe($("preview"), { childList: true, subtree: true });
  });
  await page.locator("#add-input").fill("Two");
  await page.locator("#add-input").press("Enter");
  await expect(page.locator("#preview .tools")).toHaveCount(3);
  expect(await page.evaluate(() => window.drawsWhenRowCame)).toBe(0);
  await expect.poll(() => page.evaluate(() => window.sceneDraws)).toBeGreaterThan(0);
  // The scene drawn after the frame is the one the new day asks for.
  expect(await page.evaluate(() => $("grove").querySelectorAll("g.stalk").length)).toBe(
    await page.evaluate(() => { sceneKey = ""; drawScene(); return $("grove").querySelectorAll("g.stalk").length; }));
  await expect(page.locator("#day-state")).toHaveText("2 to do, 1 done");
  expect(problems).toEqual([]);
});

// The host runs calls on several threads: a tick held on its way must
// keep the untick that follows it back, or the two land in either order.
for (const [window, box] of [["main", "#preview input.task"], ["popover", "#list input.task"]]) {
  test(`a tick and the untick right after it in ${window} reach the host in that order`, async ({ app }) => {
    await app.host.ask({ cmd: "add", args: { date: TODAY, text: "Water the plants" } });
    const { page } = await app.open(window);
    await expect(page.locator(box)).toHaveCount(1);
    await page.evaluate(() => {
      const real = invoke;
      let held = false;
      window.invoke = (cmd, args) => {
        if (cmd !== "set_done" || held) return real(cmd, args);
        held = true;
        return new Promise((resolve, reject) => { window.letGo = () => real(cmd, args).then(resolve, reject); });
      };
    });
    await page.locator(box).click();
    await page.locator(box).click();
    await expect(page.locator(box)).not.toBeChecked();
    expect(callsOf(app, "set_done")).toHaveLength(0);
    await page.evaluate(() => window.letGo());
    await expect.poll(() => callsOf(app, "set_done").map((c) => c.args.done)).toEqual([true, false]);
    await expect.poll(() => body(app)).toBe("- [ ] Water the plants\n");
    await expect(page.locator(box)).not.toBeChecked();
  });
}
