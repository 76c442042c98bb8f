// The main window on a very large day, each figure against a fixed time
// budget (the "ratio" is the time taken over the budget, so the goal is
// 1.0):
//
// - day500_first_rows: the window opened on a day of 500 tasks, from
//   navigation to its first rows painted with their tools (200 ms). The
//   pages' files come as the app serves them, from memory at once, not
//   each through the harness's interception and the host (see bench.js);
//   beside it, the time that also counts the test browser making the new
//   page, which the app's window does once at start;
// - day500_preview: Edit → Preview on that day, from the day's answer in
//   the page to the rendered page painted with its tools on screen (50 ms);
// - day500_add: a task added through the add form, from the answer in the
//   page to the new row painted (50 ms);
// - day2000_keys: a key typed in the add field over a day of 2,000 tasks,
//   from the key to the next painted frame (16 ms; the time until the
//   reading of the words is painted is printed beside it);
// - day2000_keys_editor: the same keys typed at the end of that day in the
//   editor (16 ms);
// - day2000_add: a task added to that day, from the answer in the page to
//   the new row painted (100 ms).
//
// Where a result is timed from an answer, the time from the click or the
// key (the core's work and its way through the test bridge included) is
// printed beside it as "whole".
//
//   node bench/ui/bigday.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need.
"use strict";
const { runBench, report } = require("./bench");
const { installShell } = require("../../app/ui_test/tests/shell");

const DAY = "2026-12-17";

function bigDay(tasks) {
  const lines = [];
  for (let i = 0; i < tasks; i++) {
    const label = ["#work", "#home", "#errands", ""][i % 4];
    lines.push(`- [${i % 3 === 0 ? "x" : " "}] Task number ${i} with some words ${label}`.trimEnd());
    if (i % 10 === 0) lines.push(`  A note for task ${i}, with **bold** text.`);
  }
  return `${lines.join("\n")}\n`;
}

// Times `times` results against `budget` ms each.
function budget(name, list, ms, extra = "") {
  const total = list.reduce((a, b) => a + b, 0);
  report(name, list.length, total, ms * list.length, 1.0, `budget=${ms}ms${extra ? `  ${extra}` : ""}`);
}

// In the page: the rows with their tools strips painted, at least `n` of them.
const rowsPainted = (n) => document.querySelectorAll("#preview .tools").length >= n;

// In the page: helpers the page benchmarks install once. `shown(test)`
// waits, frame by frame, for `test()` to hold just before a frame and
// answers the time that frame has been painted. `answeredAt(cmd)` is when
// the last answer to `cmd` reached the page: the page's own work is timed
// from there, the core's work and the test bridge's left out.
function installHelpers() {
  window.shown = async (test) => {
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      if (test()) {
        return new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now());
          channel.port2.postMessage(null);
        });
      }
    }
  };
  const asked = invoke;
  const at = {};
  window.answeredAt = (cmd) => at[cmd] || 0;
  window.invoke = async (...args) => {
    const value = await asked(...args);
    at[args[0]] = performance.now();
    return value;
  };
}

// In the page: adds `turns` tasks through the form, each from Return to
// the frame that shows its row painted ("whole") and from the answer in
// the page to that frame ("page").
async function addTurns(turns) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const field = document.getElementById("add-input");
  const out = { page: [], whole: [] };
  for (let turn = 0; turn < turns; turn++) {
    const text = `Added task ${turn} ${Math.random().toString(36).slice(2, 8)}`;
    field.focus();
    field.value = text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    await frame();
    const start = performance.now();
    document.getElementById("add-form").requestSubmit();
    const end = await window.shown(() => {
      const box = [...document.querySelectorAll("#preview input.task")].reverse().find((b) => b.dataset.text === text);
      return !!box && !!box.nextElementSibling && box.nextElementSibling.matches(".tools");
    });
    out.whole.push(end - start);
    out.page.push(end - answeredAt("add_quick"));
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  return out;
}

const mean = (list) => (list.reduce((a, b) => a + b, 0) / list.length).toFixed(2);

runBench(10, async (app, turns) => {
  for (const name of ["work", "home", "errands"]) await app.host.ask({ cmd: "set_label", args: { name, color: "blue" } });
  await app.host.ask({ cmd: "save", args: { date: DAY, rev: 0, body: bigDay(500) } });

  // Opening the window on the day, and (printed beside it) on an empty
  // day: what the window costs before it has any row to draw. Also beside
  // it, how much of the day's opening passed before the page's load event:
  // the test browser's new page and the page's files, each one handed over
  // by this driver's routes, not the page's own work on the day.
  const opens = [];
  const wholes = [];
  const empty = [];
  const loads = [];
  // The window as App.open makes it, timed from its navigation.
  const open = async () => {
    const t0 = Date.now();
    const page = await app.context.newPage();
    app.windows.push({ label: "main", page, problems: [] });
    await page.clock.setFixedTime(app.clock);
    await page.addInitScript(installShell, { label: "main", table: null });
    const t1 = Date.now();
    await page.goto("http://app.corvane.test/index.html");
    return { page, t0, t1 };
  };
  // Once untimed: the files are asked of the host on their first request.
  await (await open()).page.close();
  app.windows.pop();
  for (let turn = 0; turn < turns * 2; turn++) {
    const big = turn % 2 === 0;
    await app.moveClock(Date.UTC(2026, 11, big ? 17 : 19, 9, 0, 0));
    const { page, t0, t1 } = await open();
    if (big) loads.push(Date.now() - t1);
    if (big) await page.waitForFunction(rowsPainted, 20, { timeout: 60000, polling: "raf" });
    else await page.waitForFunction(() => !!document.querySelector("#preview .empty"), null, { timeout: 60000, polling: "raf" });
    (big ? opens : empty).push(Date.now() - t1);
    if (big) wholes.push(Date.now() - t0);
    await page.close();
    app.windows.pop();
  }
  await app.moveClock(Date.UTC(2026, 11, 17, 9, 0, 0));
  budget("day500_first_rows", opens, 200,
    `empty_day=${mean(empty)}ms  until_load=${mean(loads)}ms  with_new_page=${mean(wholes)}ms`);

  const { page } = await app.open("main", { table: null });
  await page.waitForFunction(rowsPainted, 500, { timeout: 60000 });
  await page.evaluate(installHelpers);

  // Edit → Preview.
  const previews = await page.evaluate(async (n) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
    const out = { page: [], whole: [] };
    for (let turn = 0; turn < n; turn++) {
      document.getElementById("mode-edit").click();
      while (document.getElementById("editor").hidden || !document.getElementById("editor").value) await frame();
      await new Promise((resolve) => setTimeout(resolve, 100));
      await frame();
      const start = performance.now();
      document.getElementById("mode-preview").click();
      const end = await window.shown(() => !document.getElementById("preview").hidden && document.querySelectorAll("#preview .tools").length >= 20 &&
        answeredAt("day") > start);
      out.whole.push(end - start);
      out.page.push(end - Math.max(answeredAt("day"), answeredAt("fallen")));
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    return out;
  }, turns);
  budget("day500_preview", previews.page, 50, `whole=${mean(previews.whole)}ms`);

  const adds = await page.evaluate(addTurns, turns);
  budget("day500_add", adds.page, 50, `whole=${mean(adds.whole)}ms`);

  // The day of 2,000 tasks.
  await app.host.ask({ cmd: "save", args: { date: "2026-12-18", rev: 0, body: bigDay(2000) } });
  await page.evaluate(() => openDay("2026-12-18"));
  await page.waitForFunction(rowsPainted, 2000, { timeout: 60000 });
  // Keys in the add field, then in the editor holding the same day.
  await page.evaluate(() => {
    window.keyTimes = { add: [], read: [], editor: [] };
    let at = 0;
    const painted = (list, from) => requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => list.push(performance.now() - from);
      channel.port2.postMessage(null);
    });
    for (const [id, list] of [["add-input", window.keyTimes.add], ["editor", window.keyTimes.editor]]) {
      const box = document.getElementById(id);
      box.addEventListener("keydown", (e) => { at = e.timeStamp; });
      box.addEventListener("input", () => painted(list, at));
    }
    // The reading of the words painted: the line's text follows the field.
    new MutationObserver(() => painted(window.keyTimes.read, at))
      .observe(document.getElementById("add-quick-text"), { childList: true, characterData: true, subtree: true });
    const field = document.getElementById("add-input");
    field.value = "";
    field.focus();
  });
  const keys = Math.max(40, turns * 4);
  const words = "buy milk tomorrow at 5pm ";
  const type = async () => {
    for (let k = 0; k < keys; k++) {
      await page.keyboard.type(words[k % words.length]);
      await page.waitForTimeout(40);
    }
    await page.waitForTimeout(300);
  };
  await type();
  await page.evaluate(() => { document.getElementById("add-input").value = ""; });
  await page.locator("#mode-edit").click();
  await page.waitForFunction(() => document.getElementById("editor").value.length > 1000);
  await page.evaluate(() => {
    const box = document.getElementById("editor");
    box.focus();
    box.setSelectionRange(box.value.length, box.value.length);
  });
  await type();
  await page.locator("#mode-preview").click();
  await page.waitForFunction(rowsPainted, 2000, { timeout: 60000 });
  const typed = await page.evaluate(() => window.keyTimes);
  budget("day2000_keys", typed.add, 16, typed.read.length ? `reading_shown=${mean(typed.read)}ms` : "");
  budget("day2000_keys_editor", typed.editor, 16);

  const bigAdds = await page.evaluate(addTurns, turns);
  budget("day2000_add", bigAdds.page, 100, `whole=${mean(bigAdds.whole)}ms`);
}, { asTheAppServes: true });
