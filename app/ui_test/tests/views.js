// Helpers of the planning views' tests: the main window on the real host
// with the first-run guide already answered (unless a test wants it), the
// calls the page made, and spies on what the page shows and plays.
const { expect } = require("./app");

const TODAY = "2026-12-17";

// Unix seconds of a wall time in Europe/Warsaw (UTC+1 in December).
const warsaw = (day, hh, mm) => Date.UTC(Number(day.slice(0, 4)), Number(day.slice(5, 7)) - 1, Number(day.slice(8, 10)), hh - 1, mm) / 1000;

async function openMain(app, { table } = {}) {
  const opened = await app.open("main", table === undefined ? {} : { table });
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  return opened;
}

const callsOf = (app, cmd) => app.calls.filter((c) => c.cmd === cmd);
const lastArgs = (app, cmd) => {
  const all = callsOf(app, cmd);
  return all.length ? all[all.length - 1].args : undefined;
};

async function writeDay(app, date, body) {
  const day = await app.host.ask({ cmd: "day", args: { date } });
  return app.host.ask({ cmd: "save", args: { date, rev: day.rev, body } });
}

const tasksOf = (app, date) => app.host.ask({ cmd: "day", args: { date } }).then((d) => d.tasks);

// Every toast text and every tune, however brief.
async function watchShow(page) {
  await page.evaluate(() => {
    window.seen = { toasts: [], tunes: [], showers: [] };
    const line = $("toast");
    new MutationObserver(() => {
      if (line.textContent) window.seen.toasts.push([line.textContent, line.classList.contains("cheer")]);
    }).observe(line, { childList: true, subtree: true, characterData: true });
    window.play = (name) => window.seen.tunes.push(name);
    window.shower = (n) => window.seen.showers.push(n);
  });
}
const seen = (page) => page.evaluate(() => window.seen);

// How many calls of `cmd` have had their answer handed back to a page.
const answeredOf = (app, cmd) => app.answered.filter((c) => c.cmd === cmd).length;

// Resolves once the page has drawn `n` frames, so whatever an answer that
// already reached it set going has run and been painted.
const frames = (page, n = 2) => page.evaluate((left) => new Promise((done) => {
  const next = () => (left-- > 0 ? requestAnimationFrame(next) : done());
  next();
}), n);

module.exports = { TODAY, warsaw, openMain, callsOf, lastArgs, writeDay, tasksOf, watchShow, seen, answeredOf, frames };
