// The day view under a large day, each against a yardstick timed in turns
// on the same machine at the same load:
//
// - day_rows: a 500-task day's rendered page (the core's HTML, tools
//   strips, notes, labels) to the next painted frame, against inserting the
//   same HTML alone (goal 1.5);
// - day_startup: the main window opened on that day, from navigation to
//   its rows painted and start-up done, against the first paint of the same
//   HTML served as a static page with the same style sheets (goal 2.5);
// - day_keys: forty keys typed at the end of a 1 MB day in the editor, key
//   to the next frame, against a bare text area holding the same text
//   (goal 1.3).
//
//   node bench/ui/day.bench.js build/rel/app/corvane-host [turns]
//
// Reports "ratio" (subject over yardstick) beside "goal", as the C++
// benchmarks do. Needs what the browser tests need.
"use strict";
const { runBench, report, sum } = require("./bench");

const DAY = "2026-12-17";
const ORIGIN = "http://app.corvane.test";

function bigDay(tasks) {
  const lines = [];
  for (let i = 0; i < tasks; i++) {
    const label = ["#work", "#home", "#errands", ""][i % 4];
    lines.push(`- [${i % 3 === 0 ? "x" : " "}] Task number ${i} with some words ${label}`.trimEnd());
    if (i % 10 === 0) lines.push(`  A note for task ${i}, with **bold** text.`);
  }
  return `${lines.join("\n")}\n`;
}

runBench(10, async (app, turns) => {
  for (const name of ["work", "home", "errands"]) await app.host.ask({ cmd: "set_label", args: { name, color: "blue" } });
  await app.host.ask({ cmd: "save", args: { date: DAY, rev: 0, body: bigDay(500) } });
  const { page } = await app.open("main", { table: null });
  await page.waitForFunction(() => document.querySelectorAll("#preview .tools").length >= 500, null, { timeout: 60000 });

  const rows = await page.evaluate(async (n) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
    const preview = document.getElementById("preview");
    const times = { subject: [], yardstick: [] };
    for (let turn = 0; turn < n * 2; turn++) {
      const subject = turn % 2 === 0;
      await frame();
      const start = performance.now();
      if (subject) renderPreview();
      else putHtml(preview, current.html);
      const end = await frame();
      (subject ? times.subject : times.yardstick).push(end - start);
    }
    return times;
  }, turns);
  report("day_rows", turns, sum(rows.subject), sum(rows.yardstick), 1.5);

  // The same HTML as a static page with the window's style sheets.
  const html = await page.evaluate(() => current.html);
  const staticPage = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="style.css">` +
    `<link rel="stylesheet" href="scene.css"></head><body class="main"><main class="content"><article id="preview" class="markdown">${html}</article></main></body></html>`;
  const starts = { subject: [], yardstick: [] };
  for (let turn = 0; turn < turns * 2; turn++) {
    const subject = turn % 2 === 0;
    const t0 = Date.now();
    if (subject) {
      const opened = await app.open("main", { table: null });
      await opened.page.waitForFunction(() => document.querySelectorAll("#preview .tools").length >= 500 &&
        document.activeElement === document.getElementById("add-input"), null, { timeout: 60000, polling: "raf" });
      starts.subject.push(Date.now() - t0);
      await opened.page.close();
    } else {
      const plain = await app.context.newPage();
      await plain.route(`${ORIGIN}/static.html`, (route) => route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: staticPage }));
      await plain.goto(`${ORIGIN}/static.html`);
      await plain.waitForFunction(() => document.querySelectorAll("#preview input").length >= 500, null, { polling: "raf" });
      starts.yardstick.push(Date.now() - t0);
      await plain.close();
    }
  }
  report("day_startup", turns, sum(starts.subject), sum(starts.yardstick), 2.5);

  // Forty keys at the end of a 1 MB day, against a bare text area.
  const text = `${"word ".repeat(199990)}\n`;
  await app.host.ask({ cmd: "save", args: { date: "2026-12-16", rev: 0, body: text } });
  await page.evaluate(() => openDay("2026-12-16"));
  await page.locator("#mode-edit").click();
  await page.waitForFunction(() => document.getElementById("editor").value.length > 999000);
  await page.evaluate((t) => {
    const bare = document.createElement("textarea");
    bare.id = "bare";
    bare.className = "editor";
    bare.value = t;
    document.getElementById("view-day").append(bare);
    window.keyTimes = { editor: [], bare: [] };
    for (const [id, list] of [["editor", window.keyTimes.editor], ["bare", window.keyTimes.bare]]) {
      const box = document.getElementById(id);
      let at = 0;
      box.addEventListener("keydown", (e) => { at = e.timeStamp; });
      box.addEventListener("input", () => requestAnimationFrame(() => list.push(performance.now() - at)));
    }
  }, text);
  const keys = 40;
  for (let round = 0; round < keys / 5; round++) {
    for (const id of ["editor", "bare"]) {
      await page.evaluate((i) => {
        const box = document.getElementById(i);
        box.focus();
        box.setSelectionRange(box.value.length, box.value.length);
      }, id);
      for (let k = 0; k < 5; k++) {
        await page.keyboard.type("x");
        await page.waitForTimeout(20);
      }
    }
  }
  await page.waitForTimeout(200);
  const typed = await page.evaluate(() => window.keyTimes);
  report("day_keys", keys, sum(typed.editor), sum(typed.bare), 1.3);
});
