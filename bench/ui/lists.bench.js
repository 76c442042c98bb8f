// The Unfinished view over "All days" of ten years: 14,699 open tasks on
// 3,650 days (2016-01-01 onwards; four or five a day, some labelled, some
// nested, some done among them), as long a list as the shared ten-year
// database gives. Three results:
//
// - unfinished_all_days: from choosing the range to the list's first
//   screen drawn, against the same `unfinished` call alone through the
//   host, in turns on the same page (goal 2.0);
// - unfinished_first_screen: from the answer in the page to the first
//   screen painted, against a budget of 100 ms (the "ratio" is the time
//   over the budget, so the goal is 1.0);
// - unfinished_whole: from the answer in the page to the last row in the
//   list and painted, against a budget of 1 s; "elements" counts what the
//   list holds then (the days out of sight have no controls yet).
//
// The answer's own way through the test bridge is left out of the last
// two: it is the core's and the bridge's time, not the page's.
//
//   node bench/ui/lists.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need.
"use strict";
const { runBench, report, sum } = require("./bench");

const GOAL = 2.0;
const DAYS = 3650;
const ROWS = 14699;

function isoDay(n) {
  const d = new Date(Date.UTC(2016, 0, 1) + n * 86400000);
  return d.toISOString().slice(0, 10);
}

// Day `n`'s page: four open tasks (five on every 37th day until the count
// is reached), one done, one of the open ones a sub-task.
function dayBody(n, extra) {
  const lines = [
    `- [ ] Call the office about ${n} #work`,
    `- [x] Finished thing ${n}`,
    `- [ ] Buy bread and milk ${n}`,
    `  - [ ] Whole grain if there is ${n}`,
    `- [ ] Read chapter ${n % 40} #home`,
  ];
  if (extra) lines.push(`- [ ] One more for day ${n} #errands`);
  return `${lines.join("\n")}\n`;
}

// In the page: subject turns choose "All days" and wait for the first
// screen; the whole list is awaited outside the timing.
async function runTurns(n) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  await openUnfinished();
  const asked = invoke;
  let answered = 0;
  window.invoke = async (...args) => {
    const value = await asked(...args);
    if (args[0] === "unfinished") answered = performance.now();
    return value;
  };
  const out = { subject: [], yardstick: [], first: [], whole: [], rows: 0, elements: 0 };
  for (let turn = 0; turn < n * 2; turn++) {
    const subject = turn % 2 === 0;
    $("range").value = "7";
    await drawUnfinished();
    await unfinishedRest;
    await frame();
    const start = performance.now();
    if (subject) {
      $("range").value = "all";
      await drawUnfinished();
    } else {
      await asked("unfinished", { from: "0001-01-01", to: today });
    }
    const end = await frame();
    (subject ? out.subject : out.yardstick).push(end - start);
    if (subject) {
      out.first.push(end - answered);
      await unfinishedRest;
      out.whole.push((await frame()) - answered);
      out.rows = document.querySelectorAll("#unfinished-list .row").length;
      out.elements = document.querySelectorAll("#unfinished-list *").length;
    }
  }
  window.invoke = asked;
  return out;
}

runBench(5, async (app, turns) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  let rows = 0;
  for (let day = 0; day < DAYS; day++) {
    const extra = rows + 4 * (DAYS - day) < ROWS;
    rows += extra ? 5 : 4;
    await app.host.ask({ cmd: "save", args: { date: isoDay(day), rev: 0, body: dayBody(day, extra) } });
  }
  const { page } = await app.open("main", { table: null });
  await page.waitForFunction(() => typeof openUnfinished === "function" && !!current);
  const times = await page.evaluate(runTurns, turns);
  if (times.rows !== ROWS) throw new Error(`the list holds ${times.rows} rows, not ${ROWS}`);
  const whole = `rows=${times.rows}  elements=${times.elements}`;
  report("unfinished_all_days", turns, sum(times.subject), sum(times.yardstick), GOAL, whole);
  report("unfinished_first_screen", turns, sum(times.first), 100 * turns, 1.0, "budget=100ms");
  report("unfinished_whole", turns, sum(times.whole), 1000 * turns, 1.0, "budget=1000ms");
});
