// The bridge as the shell gives it: commands reach the host from every
// window, events reach the pages of their window, and the shell's own
// window operations are granted by window.
const { test, expect } = require("./app");

test("a command is answered from every window, and a refusal rejects with its sentence", async ({ app }) => {
  for (const label of ["main", "popover", "settings"]) {
    const { page } = await app.open(label);
    expect(await page.evaluate(() => invoke("first_weekday"))).toBe(1);
    expect(await page.evaluate(() => invoke("export_span"))).toEqual({ from: "2026-12-17", to: "2026-12-17" });
    const refused = await page.evaluate(() => invoke("day", { date: 5 }).then(() => "answered", (e) => e));
    expect(refused).toMatch(/date/);
    const unknown = await page.evaluate(() => invoke("Day").then(() => "answered", (e) => e));
    expect(unknown).toMatch(/Day/);
  }
});

test("a write from one window is seen by another, and the host's events reach the pages of their window", async ({ app }) => {
  const main = (await app.open("main")).page;
  const settings = (await app.open("settings")).page;
  for (const page of [main, settings]) {
    await page.evaluate(() => {
      window.heard = [];
      return listen("pane", (e) => window.heard.push(e.payload));
    });
  }
  await app.host.ask({ host: "event", name: "pane", window: "settings", payload: "sync" });
  await app.host.ask({ host: "event", name: "pane", payload: { to: "all" } });
  // open_settings sends "pane" to the settings window itself.
  await main.evaluate(() => invoke("open_settings", { pane: "ai" }));
  await expect.poll(() => settings.evaluate(() => window.heard)).toEqual(["sync", { to: "all" }, "ai"]);
  expect(await main.evaluate(() => window.heard)).toEqual([{ to: "all" }]);
  // A stopped listener hears nothing more.
  await settings.evaluate(async () => {
    window.heardAfter = [];
    const stop = await listen("changed", (e) => window.heardAfter.push(e.payload));
    await stop();
  });
  await app.host.ask({ host: "event", name: "changed", payload: 1 });
  await main.evaluate(() => invoke("add", { date: "2026-12-17", text: "Water the bamboo" }));
  const day = await settings.evaluate(() => invoke("day", { date: "2026-12-17" }));
  expect(day.body).toBe("- [ ] Water the bamboo\n");
  expect(await settings.evaluate(() => window.heardAfter)).toEqual([]);
});

test("local storage is shared by the windows", async ({ app }) => {
  const main = (await app.open("main")).page;
  await main.evaluate(() => localStorage.setItem("settingsPane", "sync"));
  const settings = (await app.open("settings")).page;
  expect(await settings.evaluate(() => localStorage.getItem("settingsPane"))).toBe("sync");
});

test("the shell's window operations follow the permission table", async ({ app }) => {
  const TABLE = {
    main: { close: false, setTitle: false, startDragging: true, toggleMaximize: true },
    popover: { close: false, setTitle: false, startDragging: true, toggleMaximize: true },
    settings: { close: true, setTitle: true, startDragging: false, toggleMaximize: false },
  };
  for (const [label, ops] of Object.entries(TABLE)) {
    const { page } = await app.open(label);
    for (const [op, allowed] of Object.entries(ops)) {
      const got = await page.evaluate((name) => {
        const w = window.__CORVANE__.window;
        const call = name === "setTitle" ? w.setTitle("Renamed") : w[name]();
        return call.then(() => "done", (e) => e);
      }, op);
      if (allowed) expect(got, `${label} ${op}`).toBe("done");
      else expect(got, `${label} ${op}`).toMatch(/may not/);
    }
  }
});

test("the clock of the pages and of the host move together", async ({ app }) => {
  const { page } = await app.open("main");
  expect(await page.evaluate(() => new Date(Date.now()).toISOString())).toBe("2026-12-17T09:00:00.000Z");
  await app.moveClock(Date.UTC(2026, 11, 18, 9, 0, 0));
  expect(await page.evaluate(() => new Date(Date.now()).toISOString())).toBe("2026-12-18T09:00:00.000Z");
  expect(await page.evaluate(() => invoke("export_span"))).toEqual({ from: "2026-12-18", to: "2026-12-18" });
});

test("the drag strips ask the shell to move the main window and to toggle maximised", async ({ app }) => {
  const { page } = await app.open("main");
  const shellOps = () => app.calls.filter((m) => m.host === "shell" && m.op !== "listen").map((m) => [m.window, m.op]);
  await page.locator("aside .drag").hover();
  await page.mouse.down();
  await page.mouse.up();
  await expect.poll(shellOps).toEqual([["main", "start_dragging"]]);
  await page.locator("main .drag").dblclick();
  await expect.poll(shellOps).toEqual([
    ["main", "start_dragging"], ["main", "start_dragging"], ["main", "toggle_maximize"],
  ]);
  // Elsewhere a press is only a press.
  await page.locator("#history-open").click();
  expect(shellOps()).toHaveLength(3);
});
