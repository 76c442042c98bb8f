// Painting the Panda view from one world view (the hero, the eight journey
// pictures and every shop preview, drawn in code) against inserting the
// same markup already serialized. Each turn times from the start of the
// paint to the next painted frame; subject and yardstick run in turns on
// the same page, so both see the same machine load. Reports the counter
// "ratio" (subject over yardstick) beside "goal", as the C++ benchmarks do.
//
//   node bench/ui/panda.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need: app/ui_test's packages and Chromium.
"use strict";
const { runPageBench } = require("./bench");

const GOAL = 2.0;

// In the page: one world view where every place is reached and half the
// shop is owned, so every picture is a whole world.
async function runTurns(turns) {
  await refreshGame();
  const view = JSON.parse(JSON.stringify(world));
  view.steps = 200;
  view.region = 7;
  view.view = 3;
  view.stops.forEach((s) => { s.reached = true; });
  view.wares.forEach((w, i) => { w.owned = i % 2 === 0; w.on = i % 4 === 0; w.locked = null; });
  world = view;
  document.getElementById("view-day").hidden = true;
  document.getElementById("view-progress").hidden = false;
  const parts = ["hero", "stops", "shop"].map((id) => document.getElementById(id));
  paintHome();
  const markup = parts.map((p) => p.innerHTML);
  const shapes = parts.reduce((n, p) => n + p.querySelectorAll("*").length, 0);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const times = { subject: [], yardstick: [], shapes };
  for (let turn = 0; turn < turns * 2; turn++) {
    const subject = turn % 2 === 0;
    await frame();
    const start = performance.now();
    if (subject) {
      paintHome();
    } else {
      parts.forEach((p, i) => { p.innerHTML = markup[i]; });
    }
    const end = await frame();
    (subject ? times.subject : times.yardstick).push(end - start);
  }
  return times;
}

runPageBench({
  name: "panda_paint_view",
  goal: GOAL,
  turns: 30,
  open: async (app) => (await app.open("main", { table: null })).page,
  inPage: runTurns,
  extra: (times) => `shapes=${times.shapes}`,
});
