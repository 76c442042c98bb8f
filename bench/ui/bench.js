// The driver the page benchmarks share: reads the host program and the
// turns from the command line, starts the app (a host of its own, its
// pages in Debian's Chromium, headless), hands it to the benchmark and
// closes everything after; prints each result as a human line and a JSON
// line of "ratio" (subject over yardstick) beside "goal", as the C++
// benchmarks do.
//
//   node bench/ui/<name>.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need: app/ui_test's packages and Chromium.
"use strict";
const path = require("path");

const root = path.resolve(__dirname, "..", "..");
const uiTest = path.join(root, "app", "ui_test");
const { chromium } = require(require.resolve("playwright-core", { paths: [uiTest] }));

const sum = (list) => list.reduce((a, b) => a + b, 0);

// Prints one result: the times are totals over `turns`, shown per turn;
// `extra` is the benchmark's own counters ("rows=2000"), if any.
function report(name, turns, subject, yardstick, goal, extra = "") {
  const ratio = subject / yardstick;
  const counters = extra ? `${extra}  ` : "";
  console.log(`${name}  turns=${turns}  ${counters}subject=${(subject / turns).toFixed(2)}ms  ` +
    `yardstick=${(yardstick / turns).toFixed(2)}ms  ratio=${ratio.toFixed(3)}  goal=${goal}`);
  console.log(JSON.stringify({ name, turns, ratio, goal }));
}

// Runs `body(app, turns)` against a started app, `turns` being the command
// line's or `defaultTurns`; any failure is printed and exits with 1.
function runBench(defaultTurns, body) {
  const main = async () => {
    const host = process.argv[2];
    if (!host) throw new Error(`usage: node ${path.relative(root, require.main.filename)} <corvane-host> [turns]`);
    process.env.CORVANE_HOST = path.resolve(host);
    const turns = Number(process.argv[3] || defaultTurns);
    const { App } = require(path.join(uiTest, "tests", "app.js"));
    const browser = await chromium.launch({ executablePath: process.env.CORVANE_CHROMIUM || "/usr/bin/chromium", headless: true });
    const app = await App.start(browser, {});
    try {
      await body(app, turns);
    } finally {
      await app.close();
      await browser.close();
    }
  };
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

// One result from one page: `prepare(app)` fills the host, `open(app)`
// returns the page ready to measure, and `inPage` runs there on
// `argument(turns)` (the turns themselves unless given), returning
// `{ subject: [ms…], yardstick: [ms…], …counts }`; `extra(times)` makes
// the counters printed beside the times.
function runPageBench({ name, goal, turns, prepare = async () => {}, open, inPage, argument = (n) => n, extra = () => "" }) {
  runBench(turns, async (app, n) => {
    await prepare(app);
    const page = await open(app);
    const times = await page.evaluate(inPage, argument(n));
    report(name, n, sum(times.subject), sum(times.yardstick), goal, extra(times));
  });
}

module.exports = { runPageBench, runBench, report, sum };
