// The `app` fixture: a host of its own for each test, and the app's
// windows opened as pages of one browser context (they share local
// storage, as the app's windows do). Pages are fulfilled from the host's
// copy of the served files, headers included, so Chromium enforces the
// app's own policy; nothing else is ever fetched.
const fs = require("fs");
const path = require("path");
const base = require("@playwright/test");
const { Host } = require("./host");
const { installShell } = require("./shell");

const ORIGIN = "http://app.corvane.test";
const PAGE_OF = { main: "index.html", popover: "popover.html", settings: "settings.html" };
// Test pages of the harness's own under /fixture/, served beside the app's
// files with the main page's headers, so its policy holds there too.
const FIXTURES = path.resolve(__dirname, "..", "fixtures");
const FIXTURE_TYPES = { ".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

class App {
  constructor(context, host, clock) {
    this.context = context;
    this.host = host;
    this.clock = clock;
    this.windows = [];
    this.table = undefined;
    this.calls = [];  // every message a page sent through the bridge
    this.answered = [];  // each of them once its answer went back to the page
    this.held = new Map();  // command name → the promise its answers wait for
  }

  // A new database would open on the first-run guide; tests meet it only
  // when they ask for it with `guide`.
  // `movingZone` holds each page's zone through a session of the test's
  // own instead of the context's, so that `moveZone` can change it while
  // the pages stay open (the browser takes one holder of the zone only).
  // `tz` is the zone of the host and the pages alike.
  static async start(browser, { lang = "en", clock = Date.UTC(2026, 11, 17, 9, 0, 0), guide = false, places = null, syncFolder = null, movingZone = false, tz = "Europe/Warsaw" } = {}) {
    const host = new Host({ lang, clock, tz, places, syncFolder });
    if (!guide) await host.ask({ cmd: "set_onboarded", args: { done: true } });
    const zone = movingZone ? {} : { timezoneId: tz };
    const context = await browser.newContext({ viewport: { width: 980, height: 680 }, ...zone });
    const app = new App(context, host, clock);
    if (movingZone) app.zone = tz;
    await context.exposeBinding("__corvaneHost", async (_source, text) => {
      const message = JSON.parse(text);
      app.calls.push(message);
      const answer = JSON.stringify(await host.send(message));
      if (app.held.has(message.cmd)) await app.held.get(message.cmd);
      app.answered.push(message);
      return answer;
    });
    await context.exposeBinding("__corvaneReport", ({ page }, text) => app.problemsOf(page).push("policy: " + text));
    await context.route("**/*", (route) => app.fulfil(route));
    host.onEvent((line) => app.deliver(line));
    return app;
  }

  async fulfil(route) {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort("blockedbyclient");
    if (url.pathname.startsWith("/fixture/")) return this.fulfilFixture(route, url.pathname.slice("/fixture/".length));
    const asset = await this.host.ask({ host: "asset", path: url.pathname });
    return route.fulfill({ status: asset.status, headers: asset.headers, body: Buffer.from(asset.body, "base64") });
  }

  async fulfilFixture(route, name) {
    const type = FIXTURE_TYPES[path.extname(name)];
    if (!/^[a-z0-9_-]+\.[a-z]+$/.test(name) || !type) return route.fulfill({ status: 404, body: "" });
    const frame = await this.host.ask({ host: "asset", path: "/index.html" });
    const headers = { ...frame.headers, "Content-Type": type };
    return route.fulfill({ status: 200, headers, body: fs.readFileSync(path.join(FIXTURES, name)) });
  }

  deliver({ event, window, payload }) {
    for (const w of this.windows) {
      if (window !== "*" && window !== w.label) continue;
      w.page.evaluate(([n, p]) => window.__corvaneEvent(n, p), [event, payload]).catch(() => {});
    }
  }

  problemsOf(page) {
    const w = this.windows.find((x) => x.page === page);
    return w ? w.problems : [];
  }

  // Opens the window `label` on its page. `table: null` opens it without a
  // message table, as a page that never got one; `page` opens another file
  // (a fixture) as that window; `titleBar: true` as a window whose title
  // bar the shell draws (as the desktop app's decorated windows are).
  async open(label, { table = "host", page: file = PAGE_OF[label], titleBar = false } = {}) {
    if (table === "host") {
      if (this.table === undefined) this.table = await this.host.ask({ host: "l10n" });
      table = this.table;
    }
    const page = await this.context.newPage();
    const problems = [];
    this.windows.push({ label, page, problems });
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("requestfailed", (r) => problems.push("request failed: " + r.url() + " " + (r.failure() || {}).errorText));
    page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
    page.on("response", (r) => { if (r.status() >= 400) problems.push("status " + r.status() + ": " + r.url()); });
    await page.clock.setFixedTime(this.clock);
    if (this.zone) {
      const zoneHolder = await this.context.newCDPSession(page);
      await zoneHolder.send("Emulation.setTimezoneOverride", { timezoneId: this.zone });
      this.windows[this.windows.length - 1].zoneHolder = zoneHolder;
    }
    await page.addInitScript(installShell, { label, table, titleBar });
    await page.goto(`${ORIGIN}/${file}`);
    return { page, problems };
  }

  // Keeps the pages' answers to `cmd` from them, the host's work done,
  // until the function it returns is called: a host slow to answer.
  hold(cmd) {
    let release;
    this.held.set(cmd, new Promise((resolve) => { release = resolve; }));
    return () => {
      this.held.delete(cmd);
      release();
    };
  }

  // Moves the host's clock and every page's clock to `ms` together.
  async moveClock(ms) {
    this.clock = ms;
    await this.host.ask({ host: "clock", ms });
    for (const w of this.windows) await w.page.clock.setFixedTime(ms);
  }

  // Moves every page's zone to `zone` (only with `movingZone`), then tells
  // the pages "changed", as the app does once it noticed the new zone.
  async moveZone(zone) {
    this.zone = zone;
    for (const w of this.windows) await w.zoneHolder.send("Emulation.setTimezoneOverride", { timezoneId: zone });
    this.deliver({ event: "changed", window: "*", payload: null });
  }

  async close() {
    await this.context.close();
    await this.host.close();
  }
}

const test = base.test.extend({
  appOptions: [{}, { option: true }],
  app: async ({ browser, appOptions }, use) => {
    const app = await App.start(browser, appOptions);
    await use(app);
    await app.close();
  },
});

module.exports = { test, expect: base.expect, App, ORIGIN, PAGE_OF };
