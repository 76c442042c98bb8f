// Rebuilding a list of 200 task rows the way every view does it, through
// keepFocus and settle (the keyboard kept, the rows gliding), against a
// bare replaceChildren of the same rows. Each turn times from the start of
// the rebuild to the next painted frame; subject and yardstick run in turns
// on the same page, so both see the same machine load. Reports the counter
// "ratio" (subject over yardstick) beside "goal", as the C++ benchmarks do.
//
//   node bench/ui/kit.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need: app/ui_test's packages and Chromium.
"use strict";
const { runPageBench } = require("./bench");

const GOAL = 2.0;

// In the page: both rebuilds make the same 200 fresh rows (one task moved
// to the end, as ticking does), with the keyboard on a row's checkbox.
async function runTurns(turns) {
  const root = document.createElement("ul");
  root.className = "markdown";
  document.body.prepend(root);
  labelList = [{ name: "home", color: "green" }, { name: "work", color: "#2f9e44" }];
  const task = (i) => ({ text: `Task number ${i} #home`, index: i, done: false, tracked: i * 7, running: null, link: null,
    links: [], labels: ["home", "work"] });
  const row = (i) => {
    const t = task(i);
    const li = document.createElement("li");
    li.className = "bench-row";
    li.dataset.date = "2026-12-17";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.className = "task";
    box.dataset.text = t.text;
    box.setAttribute("aria-label", t.text);
    const tools = document.createElement("span");
    tools.className = "tools";
    tools.append(trackButton(t, () => {}), removeButton(t, async () => {}));
    li.append(box, ` ${bare(t.text, t.labels)}`, chips(t.labels), tools);
    return li;
  };
  const order = (turn) => {
    const list = Array.from({ length: 200 }, (_, i) => i);
    list.push(list.splice(turn % 200, 1)[0]);
    return list;
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  root.replaceChildren(...order(0).map(row));
  const times = { subject: [], yardstick: [] };
  for (let turn = 0; turn < turns * 2; turn++) {
    const subject = turn % 2 === 0;
    const rows = order(turn).map(row);
    root.querySelectorAll("input.task")[50].focus();
    await frame();
    const start = performance.now();
    if (subject) {
      keepFocus(root, () => settle(root, ".bench-row", (r) => r.firstChild.dataset.text, () => root.replaceChildren(...rows)));
    } else {
      root.replaceChildren(...rows);
    }
    const end = await frame();
    (subject ? times.subject : times.yardstick).push(end - start);
    for (const animation of document.getAnimations()) animation.finish();
  }
  root.remove();
  return times;
}

runPageBench({
  name: "kit_rebuild_200_rows",
  goal: GOAL,
  turns: 40,
  open: async (app) => (await app.open("main", { page: "fixture/kit.html", table: null })).page,
  inPage: runTurns,
});
