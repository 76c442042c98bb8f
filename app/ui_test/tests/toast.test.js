// The toast line as it is seen and heard: it never stands over the
// control that holds the keyboard, and each toast's words reach a screen
// reader through a live region that stays in the page.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

// Whether the toast, when it shows, overlaps the focused element.
const covers = (page) => page.evaluate(() => {
  const line = $("toast");
  if (line.hidden) return null;
  const a = line.getBoundingClientRect();
  const b = document.activeElement.getBoundingClientRect();
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
});

test("a toast never stands over the control that holds the keyboard", async ({ app }) => {
  const rows = Array.from({ length: 25 }, (_, i) => `- [ ] Task number ${i + 1} with a rather longer name to read`).join("\n");
  await writeDay(app, TODAY, rows + "\n");
  const { page } = await openMain(app);
  await page.locator("#add-input").focus();
  const words = "Removed “Task number 3 with a rather longer name to read”";
  await page.evaluate((w) => toast(w, false), words);
  await expect(page.locator("#toast")).toBeVisible();
  await expect.poll(() => covers(page)).toBe(false);
  // A row's control that stands where the toast shows at the foot.
  const found = await page.evaluate(() => {
    const t = $("toast").getBoundingClientRect();
    const under = [...$("preview").querySelectorAll(".tools button")].find((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom;
    });
    if (under) under.dataset.under = "yes";
    return !!under;
  });
  expect(found).toBe(true);
  const under = page.locator("[data-under]");

  // The keyboard comes to it (from its row's box, Tab by Tab through the
  // row) while the toast shows: the toast moves away.
  const reach = async () => {
    await page.locator("li:has([data-under]) input.task").first().focus();
    for (let i = 0; i < 6 && !(await under.evaluate((e) => e === document.activeElement)); i++) await page.keyboard.press("Tab");
    await expect(under).toBeFocused();
  };
  await reach();
  await expect.poll(() => covers(page)).toBe(false);
  // A new toast, and one with its Undo, come where they cover nothing.
  await page.evaluate((w) => toast(w, true), words);
  await expect.poll(() => covers(page)).toBe(false);
  await page.evaluate((w) => undoToast(w, () => {}), words);
  await expect(page.locator("#toast button.undo")).toBeVisible();
  await expect.poll(() => covers(page)).toBe(false);
  // The keyboard back at the top: the toast back at the foot.
  await page.locator("#add-input").focus();
  await expect.poll(() => covers(page)).toBe(false);
  await expect(page.locator("#toast")).not.toHaveClass(/\bup\b/);
  // Back under the toast: it moves again.
  await reach();
  await expect.poll(() => covers(page)).toBe(false);
  await expect(page.locator("#toast")).toHaveClass(/\bup\b/);
});

test("each toast's words are said by a live region that stays in the page", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Call Ann\n");
  const { page } = await openMain(app);
  const said = page.locator("#toast-said");
  // In the page and drawn (out of sight) before any toast: a region that
  // comes with its words, or is shown with them, is never said.
  await expect(said).toHaveAttribute("role", "status");
  await expect(said).toHaveAttribute("aria-atomic", "false");
  expect(await said.evaluate((e) => !e.hidden && e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible")).toBe(true);
  await expect(said.locator("> *")).toHaveCount(0);
  // The line that shows is no live region of its own, so nothing is said twice.
  expect(await page.locator("#toast").evaluate((e) => [e.getAttribute("role"), e.getAttribute("aria-live")])).toEqual([null, null]);

  // Each toast comes as an element of its own, also one that takes
  // another's place at once; its words once it has all of them.
  // (Each stays until the test hides it: a busy machine could outlast the
  // line's own time between two steps.)
  await page.evaluate(() => { toast("+5 leaves", false); clearTimeout(toast.timer); });
  await expect(said.locator("> *")).toHaveText(["+5 leaves"]);
  await page.evaluate(() => {
    toast("Badge earned: First Leaf", true); toast("Quest done: Add 3 tasks. +25 leaves", true); clearTimeout(toast.timer);
  });
  await expect(said.locator("> *")).toHaveText(["+5 leaves", "Quest done: Add 3 tasks. +25 leaves"]);
  await page.evaluate(() => { hideToast(); undoToast("Removed “Call Ann”", () => {}); clearTimeout(toast.timer); });
  await expect(said.locator("> *")).toHaveText(["Removed “Call Ann” Undo Ctrl+Z"]);
  // The region empties as the line goes.
  await page.evaluate(() => hideToast());
  await expect(page.locator("#toast")).toBeHidden();
  await expect(said.locator("> *")).toHaveCount(0);
});

test("a run of toasts keeps each one's words until a screen reader coming late has had time to read them", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Call Ann\n");
  const { page } = await openMain(app);
  const said = page.locator("#toast-said");
  const words = ["+10 leaves", "Badge earned: First Leaf", "Quest done: Add 3 tasks. +25 leaves", "+5 leaves"];
  // Toasts that come one after another, each said on its own, as ticking
  // a task brings its leaves, a badge and a quest done.
  for (const [i, w] of words.slice(0, 3).entries()) {
    await page.evaluate((t) => { toast(t, true); clearTimeout(toast.timer); }, w);
    await expect(said.locator("> *")).toHaveCount(i + 1);
  }
  await expect(said.locator("> *")).toHaveText(words.slice(0, 3));
  // Once they have stood a toast's time, a later toast lets the earlier go.
  await app.moveClock(app.clock + 5000);
  await page.evaluate((t) => { toast(t, true); clearTimeout(toast.timer); }, words[3]);
  await expect(said.locator("> *")).toHaveText(words.slice(2));
  await page.evaluate(() => hideToast());
  await expect(said.locator("> *")).toHaveCount(0);
});
