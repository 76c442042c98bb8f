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
const http = require("http");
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

// The app's files as the desktop app serves them: from memory, in one
// place, each request answered at once. The test harness instead stops
// every request in the browser and hands it to this driver, which asks the
// host for the file: a round trip through two more processes per file that
// the app never makes. Each file is asked of the host once, on its first
// request, and kept with its headers (the page's policy included); the
// browser reaches this server under the app's own origin.
function servedFiles() {
  const files = new Map();
  let app = null;
  const server = http.createServer(async (request, response) => {
    const name = new URL(request.url, "http://app.corvane.test").pathname;
    try {
      if (!files.has(name)) {
        const asset = await app.host.ask({ host: "asset", path: name });
        files.set(name, { status: asset.status, headers: asset.headers, body: Buffer.from(asset.body, "base64") });
      }
      const file = files.get(name);
      response.writeHead(file.status, file.headers);
      response.end(file.body);
    } catch (error) {
      response.writeHead(500);
      response.end();
    }
  });
  return {
    listen: () => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port))),
    // From now on the browser fetches the app's files here, not through
    // the harness's interception of every request.
    serve: async (started) => {
      app = started;
      await app.context.unroute("**/*");
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Runs `body(app, turns)` against a started app, `turns` being the command
// line's or `defaultTurns`; any failure is printed and exits with 1. With
// `{ asTheAppServes: true }` the pages' files come as the app serves them
// (servedFiles above) instead of through the harness's interception.
function runBench(defaultTurns, body, { asTheAppServes = false } = {}) {
  const main = async () => {
    const host = process.argv[2];
    if (!host) throw new Error(`usage: node ${path.relative(root, require.main.filename)} <corvane-host> [turns]`);
    process.env.CORVANE_HOST = path.resolve(host);
    const turns = Number(process.argv[3] || defaultTurns);
    const { App } = require(path.join(uiTest, "tests", "app.js"));
    const files = asTheAppServes ? servedFiles() : null;
    const args = files ? [`--host-resolver-rules=MAP app.corvane.test:80 127.0.0.1:${await files.listen()}`] : [];
    const browser = await chromium.launch({ executablePath: process.env.CORVANE_CHROMIUM || "/usr/bin/chromium", headless: true, args });
    const app = await App.start(browser, {});
    try {
      if (files) await files.serve(app);
      await body(app, turns);
    } finally {
      await app.close();
      await browser.close();
      if (files) await files.close();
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
