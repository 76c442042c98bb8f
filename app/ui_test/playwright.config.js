// The pages in Debian's Chromium, never a downloaded browser: each test
// starts its own command host on a temporary database and serves the pages
// from it exactly as the app serves them, policy included.
const os = require("os");
const { defineConfig } = require("@playwright/test");

// The processors this run may use (a CPU affinity narrows them), not all
// the machine has: on two cores, two workers share them with the host
// processes the tests start.
const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;

module.exports = defineConfig({
  testDir: "tests",
  // Bounds for a loaded two-core machine, where a new page's first drawing
  // has taken over five seconds beside the builds and the app's tour: a
  // passing test never waits them out, and a failing one still fails.
  timeout: 60000,
  expect: { timeout: 15000 },
  fullyParallel: true,
  forbidOnly: !!process.env.CI,
  retries: 0,
  workers: Math.max(1, Math.min(4, cores)),
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    launchOptions: { executablePath: process.env.CORVANE_CHROMIUM || "/usr/bin/chromium" },
    viewport: { width: 980, height: 680 },
  },
});
