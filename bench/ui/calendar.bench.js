// Drawing the calendar's month of 42 days with 20 tasks each (their plots
// included), from pressing Month to the next painted frame, against the
// same `calendar` call alone through the host. Subject and yardstick run in
// turns on the same page, so both see the same machine load. Reports the
// counter "ratio" (subject over yardstick) beside "goal", as the C++
// benchmarks do.
//
//   node bench/ui/calendar.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need: app/ui_test's packages and Chromium.
"use strict";
const path = require("path");

const uiTest = path.resolve(__dirname, "..", "..", "app", "ui_test");
const { chromium } = require(require.resolve("playwright-core", { paths: [uiTest] }));

const GOAL = 2.0;
const TASKS = 20;

// Fills the 42 days of December 2026's month grid (Monday weeks): every
// day holds 20 tasks, some done, some planned at a time.
async function fill(host) {
  const first = new Date(Date.UTC(2026, 10, 30, 12));
  for (let d = 0; d < 42; d++) {
    const day = new Date(first.getTime() + d * 86400000).toISOString().slice(0, 10);
    const lines = [];
    for (let i = 0; i < TASKS; i++) lines.push(`- [${i % 3 === 0 ? "x" : " "}] Task ${i} of ${day}`);
    await host.ask({ cmd: "save", args: { date: day, rev: 0, body: lines.join("\n") + "\n" } });
    for (let i = 0; i < 4; i++) {
      await host.ask({ cmd: "schedule", args: { from: day, index: i, text: `Task ${i} of ${day}`, to: day, start: 480 + i * 90, minutes: 45 } });
    }
  }
}

async function main() {
  const host = process.argv[2];
  if (!host) throw new Error("usage: node bench/ui/calendar.bench.js <corvane-host> [turns]");
  process.env.CORVANE_HOST = path.resolve(host);
  const turns = Number(process.argv[3] || 20);
  const { App } = require(path.join(uiTest, "tests", "app.js"));
  const browser = await chromium.launch({ executablePath: process.env.CORVANE_CHROMIUM || "/usr/bin/chromium", headless: true });
  const app = await App.start(browser, {});
  try {
    await fill(app.host);
    await app.host.ask({ cmd: "set_onboarded", args: { done: true } });
    const { page } = await app.open("main", { table: null });
    await page.waitForFunction(() => typeof today === "string" && today !== "");
    const times = await page.evaluate(runTurns, turns);
    const sum = (list) => list.reduce((a, b) => a + b, 0);
    const subject = sum(times.subject);
    const yardstick = sum(times.yardstick);
    const ratio = subject / yardstick;
    const perTurn = (t) => (t / turns).toFixed(2);
    console.log(`calendar_month  turns=${turns}  chips=${times.chips}  subject=${perTurn(subject)}ms  ` +
      `yardstick=${perTurn(yardstick)}ms  ratio=${ratio.toFixed(3)}  goal=${GOAL}`);
    console.log(JSON.stringify({ name: "calendar_month", turns, ratio, goal: GOAL }));
  } finally {
    await app.close();
    await browser.close();
  }
}

// In the page: the calendar view open on the week; each subject turn
// presses Month and waits for the drawing and the next frame, then goes
// back to the week untimed.
async function runTurns(turns) {
  await openCal("week");
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const [from, to] = (() => { calMode = "month"; const r = calRange(); calMode = "week"; return r; })();
  const times = { subject: [], yardstick: [], chips: 0 };
  for (let turn = 0; turn < turns * 2; turn++) {
    const subject = turn % 2 === 0;
    await frame();
    const start = performance.now();
    if (subject) {
      calMode = "month";
      await renderCal();
    } else {
      await invoke("calendar", { from, to });
    }
    const end = await frame();
    (subject ? times.subject : times.yardstick).push(end - start);
    if (subject) {
      times.chips = document.querySelectorAll(".cal-chip").length;
      calMode = "week";
    }
  }
  return times;
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
