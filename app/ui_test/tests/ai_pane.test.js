// The AI Apps pane: its rows, and terminal lines that print the tool's
// path unchanged through the shell, whatever the path holds.
const { test, expect } = require("./app");
const { execFileSync } = require("child_process");

test("terminal lines quote the tool's path for the shell: quotes, $(…), backticks and spaces stay text", async ({ app }) => {
  const { page } = await app.open("settings");
  await expect(page.locator("#version")).not.toBeEmpty();
  const paths = ["/opt/my tools/corvane", '/tmp/a"b/corvane', "/tmp/$(touch x)/corvane", "/tmp/`id`/corvane", "/tmp/it's/corvane", "/tmp/back\\slash/corvane"];
  for (const path of paths) {
    const lines = await page.evaluate((p) => { paintTerminal(p); return $("connect").textContent.split("\n"); }, path);
    expect(lines).toHaveLength(2);
    for (const [line, agent] of lines.map((l, i) => [l, i ? "codex" : "claude"])) {
      // The shell sees the path as one word, then the two words after it.
      const said = execFileSync("sh", ["-c", `printf '%s|' ${line}`], { encoding: "utf8" });
      expect(said, line).toBe(`${path}|connect|${agent}|`);
    }
  }
  // No tool beside the app: no line to run, and no word asking to run one.
  await page.evaluate(() => paintTerminal(null));
  await expect(page.locator("#connect")).toBeHidden();
  await expect(page.locator("#connect-note")).toBeHidden();
});

test("the rows: Connect or Disconnect by state, none for an app not installed, names as text", async ({ app }) => {
  const { page } = await app.open("settings");
  // The real list first, so it cannot land over the one drawn here.
  await expect(page.locator("#ai-apps li").first()).toBeAttached();
  await page.locator("#tab-ai").click();
  await page.evaluate(() => paintAi({
    apps: [
      { id: "claude", name: "Claude <b>Desktop</b>", state: "connected" },
      { id: "zed", name: "Zed", state: "not connected" },
      { id: "cursor", name: "Cursor", state: "not installed" },
    ],
    said: { text: "Zed is connected. Restart Zed to use it.", snippet: "{\"x\": 1}" },
  }));
  const rows = page.locator("#ai-apps li");
  await expect(rows).toHaveCount(3);
  await expect(rows.nth(0).locator("b")).toHaveText("Claude <b>Desktop</b>");
  await expect(rows.nth(0).getByRole("button")).toHaveAttribute("aria-label", "Disconnect Claude <b>Desktop</b>");
  await expect(rows.nth(1).getByRole("button")).toHaveText("Connect");
  await expect(rows.nth(2).getByRole("button")).toHaveCount(0);
  await expect(page.locator("#ai-snippet")).toHaveText("{\"x\": 1}");
  await expect(page.locator("#ai-note")).toHaveText("Zed is connected. Restart Zed to use it.");
});

test("the core's sentence and the text to paste stay through a plain reload of the list", async ({ app }) => {
  const { page } = await app.open("settings");
  await expect(page.locator("#ai-apps li").first()).toBeAttached();
  await page.locator("#tab-ai").click();
  await page.evaluate(() => paintAi({
    apps: [{ id: "zed", name: "Zed", state: "not connected" }],
    said: { text: "Zed's settings could not be edited safely. Paste this into the file yourself:", snippet: "<b>{\"corvane\": 1}</b>" },
  }));
  const before = app.calls.filter((c) => c.cmd === "ai_apps").length;
  await page.evaluate(() => loadAi());
  expect(app.calls.filter((c) => c.cmd === "ai_apps").length).toBe(before + 1);
  await expect(page.locator("#ai-note")).toHaveText("Zed's settings could not be edited safely. Paste this into the file yourself:");
  await expect(page.locator("#ai-snippet")).toHaveText("<b>{\"corvane\": 1}</b>");
  await expect(page.locator("#ai-snippet")).toBeVisible();
  expect(await page.locator("#ai-snippet b").count()).toBe(0);
});
