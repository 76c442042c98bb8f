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

test("the panda's world shows assistive technology only the panda", async ({ app }) => {
  await writeDay(app, TODAY, "- [x] Water the plants\n- [ ] Call the dentist\n");
  const { page } = await openMain(app);
  await expect(page.locator("#grove .panda")).toBeVisible();
  await expect.poll(() => page.locator("#grove").ariaSnapshot()).toBe(ONLY_PANDA);
  // Hearts drawn when the panda is petted are hidden as they come.
  await page.locator("#grove .panda").click();
  await expect.poll(() => page.locator("#grove").ariaSnapshot()).toBe(ONLY_PANDA);
});

test("Settings names the tray panel's shortcut once", async ({ app }) => {
  const { page } = await app.open("settings");
  await expect(page.locator("#shortcut")).toHaveAccessibleName(/^Shortcut for the tray panel/);
  const tree = await page.locator("body").ariaSnapshot();
  expect(tree.split("Shortcut for the tray panel").length - 1).toBe(1);
});
