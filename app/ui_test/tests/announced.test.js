// What assistive technology meets in the planning views: the task dialog
// is a dialog named by its task, the panda's world offers only the panda
// (its drawing is decoration), and Settings names its shortcut once.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

test("the task dialog is a dialog named by its task, with no form between", async ({ app }) => {
  await writeDay(app, TODAY, "- [ ] Call the dentist\n");
  const { page } = await openMain(app);
  await page.locator("#preview .tools .edit").first().click();
  const dialog = page.getByRole("dialog", { name: "Call the dentist" });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole("form")).toHaveCount(0);
});

const ONLY_PANDA = "- group \"The panda's world\":\n  - button \"Pet the panda\"";

// The world's shapes outside the panda that assistive technology could
// still reach, and any ancestor of the panda that is not kept out of its
// way.
function unhidden() {
  const grove = $("grove");
  const panda = grove.querySelector(".panda");
  return [...grove.querySelectorAll("*")].filter((e) => {
    if (panda.contains(e)) return false;
    if (e.contains(panda)) return e.getAttribute("role") !== "none";
    return !e.closest("[aria-hidden=true]");
  }).map((e) => e.tagName + (e.getAttribute("class") ? "." + e.getAttribute("class") : ""));
}

test("the panda's world shows assistive technology only the panda", async ({ app }) => {
  await writeDay(app, TODAY, "- [x] Water the plants\n- [ ] Call the dentist\n");
  const { page } = await openMain(app);
  await expect(page.locator("#grove .panda")).toBeVisible();
  await expect.poll(() => page.locator("#grove").ariaSnapshot()).toBe(ONLY_PANDA);
  // Chromium leaves unnamed shapes out of its tree by itself, other
  // engines expose them as images: each is hidden in the page itself.
  await expect.poll(() => page.evaluate(unhidden)).toEqual([]);
  // Hearts drawn when the panda is petted are hidden as they come.
  await page.locator("#grove .panda").click();
  await expect.poll(() => page.locator("#grove").ariaSnapshot()).toBe(ONLY_PANDA);
  await expect.poll(() => page.evaluate(unhidden)).toEqual([]);
});

test("Settings names the tray panel's shortcut once", async ({ app }) => {
  const { page } = await app.open("settings");
  await expect(page.locator("#shortcut")).toHaveAccessibleName(/^Shortcut for the tray panel/);
  const tree = await page.locator("body").ariaSnapshot();
  expect(tree.split("Shortcut for the tray panel").length - 1).toBe(1);
});
