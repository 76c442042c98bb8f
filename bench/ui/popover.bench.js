// The menu-bar panel: from "popover-shown" to the list drawn for a day of
// 200 tasks, against the same `day` call alone through the host. Subject
// and yardstick run in turns on the same page, so both see the same
// machine load. Reports the counter "ratio" (subject over yardstick) beside
// "goal", as the C++ benchmarks do.
//
//   node bench/ui/popover.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need: app/ui_test's packages and Chromium.
"use strict";
const { runPageBench } = require("./bench");

const GOAL = 2.0;
const TASKS = 200;
const TODAY = "2026-12-17";

// In the page: a subject turn delivers "popover-shown" and waits for the
// list to be drawn (the panel's draw count moving on) and the next frame.
async function runTurns({ turns, date, tasks }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const times = { subject: [], yardstick: [] };
  for (let turn = 0; turn < turns * 2; turn++) {
    const subject = turn % 2 === 0;
    await frame();
    const start = performance.now();
    if (subject) {
      // The panel counts its draws: rows that did not change are kept, so
      // the list being current is its count moving on, not new elements.
      const before = document.querySelector("#list").dataset.drawn;
      window.__corvaneEvent("popover-shown", null);
      await new Promise((resolve) => {
        const look = () => {
          const drawn = document.querySelector("#list").dataset.drawn;
          if (drawn !== before && document.querySelectorAll("#list input.task").length === tasks) resolve();
          else setTimeout(look, 0);
        };
        look();
      });
    } else {
      await invoke("day", { date });
    }
    const end = await frame();
    (subject ? times.subject : times.yardstick).push(end - start);
  }
  return times;
}

runPageBench({
  name: "popover_shown",
  goal: GOAL,
  turns: 20,
  prepare: async (app) => {
    const lines = Array.from({ length: TASKS }, (_, i) => `- [${i % 4 === 0 ? "x" : " "}] Task ${i} #work`);
    await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: lines.join("\n") + "\n" } });
  },
  open: async (app) => {
    const { page } = await app.open("popover", { table: null });
    await page.waitForFunction((n) => document.querySelectorAll("#list input.task").length === n, TASKS);
    return page;
  },
  inPage: runTurns,
  argument: (turns) => ({ turns, date: TODAY, tasks: TASKS }),
  extra: () => `tasks=${TASKS}`,
});
