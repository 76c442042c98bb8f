// A page of our own for the drawing code, without a host: the page folder's
// files served straight from disk under the app's origin, and a body of
// the test's choosing. The clock is fixed and Math.random seeded, so a
// picture is the same on every run.
const fs = require("fs");
const path = require("path");
const { ORIGIN } = require("./app");

const UI = path.resolve(__dirname, "..", "..", "ui");
const TYPES = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html" };

function seedRandom(seed) {
  let s = seed >>> 0;
  Math.random = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

async function openFixture(page, { scripts = ["common.js", "grove.js", "scene.js"], body = "", clock = Date.UTC(2026, 11, 17, 9, 0, 0), seed = 7, timers = false, css = "" } = {}) {
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Fixture</title>
<link rel="stylesheet" href="style.css"><link rel="stylesheet" href="scene.css">${css ? `<style>${css}</style>` : ""}</head>
<body class="main">${body}${scripts.map((s) => `<script src="${s}"></script>`).join("")}</body></html>`;
  await page.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort("blockedbyclient");
    if (url.pathname === "/fixture.html") return route.fulfill({ status: 200, contentType: "text/html", body: html });
    const file = path.join(UI, path.basename(url.pathname));
    if (!fs.existsSync(file)) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || "application/octet-stream", body: fs.readFileSync(file) });
  });
  const problems = [];
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  // With `timers` the test moves time itself; else time stands and timers run.
  if (timers) await page.clock.install({ time: clock });
  else await page.clock.setFixedTime(clock);
  await page.addInitScript(seedRandom, seed);
  await page.goto(`${ORIGIN}/fixture.html`);
  // Time stands until the test runs it on.
  if (timers) await page.clock.pauseAt(clock + 5000);
  return problems;
}

module.exports = { openFixture, seedRandom, UI };
