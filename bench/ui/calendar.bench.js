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
const { runPageBench } = require("./bench");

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

runPageBench({
  name: "calendar_month",
  goal: GOAL,
  turns: 20,
  prepare: async (app) => {
    await fill(app.host);
    await app.host.ask({ cmd: "set_onboarded", args: { done: true } });
  },
  open: async (app) => {
    const { page } = await app.open("main", { table: null });
    await page.waitForFunction(() => typeof today === "string" && today !== "");
    return page;
  },
  inPage: runTurns,
  extra: (times) => `chips=${times.chips}`,
});
