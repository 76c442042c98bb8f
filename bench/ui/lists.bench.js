// The Unfinished view over "All days" with 2,000 open tasks spread over
// 1,000 days: from choosing the range to the list drawn, against the same
// `unfinished` call alone through the host, in turns on the same page.
// Reports "ratio" (subject over yardstick) beside "goal", as the C++
// benchmarks do.
//
//   node bench/ui/lists.bench.js build/rel/app/corvane-host [turns]
//
// Needs what the browser tests need.
"use strict";
const path = require("path");

const uiTest = path.resolve(__dirname, "..", "..", "app", "ui_test");
const { chromium } = require(require.resolve("playwright-core", { paths: [uiTest] }));

const GOAL = 2.0;

function isoDay(start, n) {
  const d = new Date(Date.UTC(2024, 0, 1) + (start + n) * 86400000);
  return d.toISOString().slice(0, 10);
}

async function main() {
  const host = process.argv[2];
  if (!host) throw new Error("usage: node bench/ui/lists.bench.js <corvane-host> [turns]");
  process.env.CORVANE_HOST = path.resolve(host);
  const turns = Number(process.argv[3] || 10);
  const { App } = require(path.join(uiTest, "tests", "app.js"));
  const browser = await chromium.launch({ executablePath: process.env.CORVANE_CHROMIUM || "/usr/bin/chromium", headless: true });
  const app = await App.start(browser, {});
  try {
    for (let day = 0; day < 1000; day++) {
      const body = `- [ ] open task ${day} a #work\n- [x] done task ${day}\n- [ ] open task ${day} b\n`;
      await app.host.ask({ cmd: "save", args: { date: isoDay(0, day), rev: 0, body } });
    }
    await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
    const { page } = await app.open("main", { table: null });
    await page.waitForFunction(() => typeof openUnfinished === "function" && !!current);
    const times = await page.evaluate(async (n) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
      await openUnfinished();
      const out = { subject: [], yardstick: [], rows: 0 };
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
      }
      out.rows = document.querySelectorAll("#unfinished-list .row").length;
      return out;
    }, turns);
    const sum = (list) => list.reduce((a, b) => a + b, 0);
    const ratio = sum(times.subject) / sum(times.yardstick);
    console.log(`unfinished_all_days  turns=${turns}  rows=${times.rows}  subject=${(sum(times.subject) / turns).toFixed(2)}ms  ` +
      `yardstick=${(sum(times.yardstick) / turns).toFixed(2)}ms  ratio=${ratio.toFixed(3)}  goal=${GOAL}`);
    console.log(JSON.stringify({ name: "unfinished_all_days", turns, ratio, goal: GOAL }));
  } finally {
    await app.close();
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
