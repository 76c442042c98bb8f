// The Unfinished view over "All days" with 2,000 open tasks spread over
// 1,000 days: from choosing the range to the list's first screen drawn,
// against the same `unfinished` call alone through the host, in turns on
// the same page. The rows below the first screen follow over the next
// frames; the time until the last of them is there is printed beside the
// result ("whole"), and each turn waits for them outside the timing so
// they never land in the yardstick's turn.
// Reports "ratio" (subject over yardstick) beside "goal", as the C++
// benchmarks do.
//
//   node bench/ui/lists.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need.
"use strict";
const { runPageBench } = require("./bench");

const GOAL = 2.0;

function isoDay(start, n) {
  const d = new Date(Date.UTC(2024, 0, 1) + (start + n) * 86400000);
  return d.toISOString().slice(0, 10);
}

// In the page: a subject turn chooses "All days" and waits for the list to
// be drawn.
async function runTurns(n) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  await openUnfinished();
  const out = { subject: [], yardstick: [], whole: [], rows: 0 };
  for (let turn = 0; turn < n * 2; turn++) {
    const subject = turn % 2 === 0;
    await frame();
    const start = performance.now();
    if (subject) {
      $("range").value = "all";
      await drawUnfinished();
    } else {
      await invoke("unfinished", { from: "0001-01-01", to: today });
    }
    const end = await frame();
    (subject ? out.subject : out.yardstick).push(end - start);
    if (subject) {
      await unfinishedRest;
      out.whole.push(performance.now() - start);
    }
  }
  out.rows = document.querySelectorAll("#unfinished-list .row").length;
  return out;
}

runPageBench({
  name: "unfinished_all_days",
  goal: GOAL,
  turns: 10,
  prepare: async (app) => {
    for (let day = 0; day < 1000; day++) {
      const body = `- [ ] open task ${day} a #work\n- [x] done task ${day}\n- [ ] open task ${day} b\n`;
      await app.host.ask({ cmd: "save", args: { date: isoDay(0, day), rev: 0, body } });
    }
    await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  },
  open: async (app) => {
    const { page } = await app.open("main", { table: null });
    await page.waitForFunction(() => typeof openUnfinished === "function" && !!current);
    return page;
  },
  inPage: runTurns,
  extra: (times) => `rows=${times.rows}  whole=${(times.whole.reduce((a, b) => a + b, 0) / times.whole.length).toFixed(2)}ms`,
});
