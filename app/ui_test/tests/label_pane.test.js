// The Labels pane of the settings window against the real host: what is
// sent and what is not, and the keyboard's place across repaints.
const { test, expect } = require("./app");
const { callsOf, lastArgs, answeredOf, frames } = require("./views");

async function openLabels(app, labels = [["Work", "blue"], ["Home", "green"], ["Errands", "orange"]]) {
  // A new database may come with labels of its own.
  for (const old of await app.host.ask({ cmd: "labels", args: {} })) {
    await app.host.ask({ cmd: "delete_label", args: { name: old.name, strip: false } });
  }
  for (const [name, color] of labels) await app.host.ask({ cmd: "set_label", args: { name, color } });
  const { page, problems } = await app.open("settings");
  await expect(page.locator("#version")).not.toBeEmpty();
  await page.locator("#tab-labels").click();
  await expect(page.locator("#label-list li")).toHaveCount(labels.length);
  return { page, problems };
}

const names = (page) => page.locator("#label-list .label-name").allTextContents();

test("adding: an empty name, or one that differs only by case or a leading # sends nothing", async ({ app }) => {
  const { page, problems } = await openLabels(app);
  const field = page.locator("#label-new-name");
  await field.press("Enter");
  await expect(page.locator("#labels-note")).toHaveText("Name the label first.");
  await expect(field).toBeFocused();
  for (const typed of ["work", "#HOME", "  #Errands "]) {
    await field.fill(typed);
    await field.press("Enter");
    await expect(page.locator("#labels-note")).toHaveText(/^There is a label (Work|Home|Errands) already\. Choose its color in its row\.$/);
  }
  expect(callsOf(app, "set_label")).toEqual([]);
  await field.fill("#Garden");
  await field.press("Enter");
  await expect(page.locator("#labels-note")).toHaveText("Added Garden. Write #Garden in a task, or choose Label… on it.");
  expect(lastArgs(app, "set_label")).toEqual({ name: "Garden", color: "green" });
  await expect(field).toHaveValue("");
  await expect(field).toBeFocused();
  expect(await names(page)).toEqual(["Work", "Home", "Errands", "Garden"]);
  expect(problems).toEqual([]);
});

test("renaming in place: the same name, an empty one or Escape send nothing; a new name renames everywhere", async ({ app }) => {
  const { page } = await openLabels(app);
  const rename = async (keys) => {
    await page.getByRole("button", { name: "Work, rename" }).click();
    const field = page.locator("input.label-edit");
    await expect(field).toBeFocused();
    await field.fill(keys.text);
    await field.press(keys.key);
    await expect(page.getByRole("button", { name: `${keys.expect}, rename` })).toBeFocused();
  };
  await rename({ text: "Work", key: "Enter", expect: "Work" });
  await rename({ text: "  ", key: "Enter", expect: "Work" });
  await rename({ text: "Other", key: "Escape", expect: "Work" });
  expect(callsOf(app, "rename_label")).toEqual([]);
  await rename({ text: "#Job", key: "Enter", expect: "Job" });
  expect(lastArgs(app, "rename_label")).toEqual({ from: "Work", to: "Job" });
  await expect(page.locator("#labels-note")).toHaveText("Renamed Work to Job in every task.");
  expect(await names(page)).toEqual(["Job", "Home", "Errands"]);
});

test("ordering: Down on the last handle does nothing, Down on the first moves it; a drag back to its place saves nothing", async ({ app }) => {
  const { page } = await openLabels(app);
  const handle = (name) => page.locator(`#label-list li[data-name="${name}"] .handle`);
  await handle("Errands").focus();
  await page.keyboard.press("ArrowDown");
  await handle("Work").focus();
  await page.keyboard.press("ArrowUp");
  expect(callsOf(app, "order_labels")).toEqual([]);
  await page.keyboard.press("ArrowDown");
  await expect.poll(() => lastArgs(app, "order_labels")).toEqual({ names: ["Home", "Work", "Errands"] });
  await expect(page.locator("#labels-note")).toHaveText("Work is 2 of 3 now.");
  await expect(handle("Work")).toBeFocused();
  await expect(handle("Work")).toHaveAttribute("aria-label", "Move Work, 2 of 3");

  // Down over the next row and back up again: the order is as it was.
  const box = await handle("Home").boundingBox();
  const below = await handle("Errands").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, below.y + below.height - 2, { steps: 5 });
  await page.mouse.move(box.x + box.width / 2, box.y + 2, { steps: 5 });
  await page.mouse.up();
  expect(callsOf(app, "order_labels")).toHaveLength(1);
  expect(await names(page)).toEqual(["Home", "Work", "Errands"]);

  // A real drag to the end saves the new order.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, below.y + below.height - 2, { steps: 8 });
  await page.mouse.up();
  await expect.poll(() => lastArgs(app, "order_labels")).toEqual({ names: ["Work", "Errands", "Home"] });
  await expect(handle("Home")).toBeFocused();
});

test("deleting asks in place: Cancel and Escape keep it, then keeping or stripping the word in tasks", async ({ app }) => {
  await app.host.ask({ cmd: "add", args: { date: "2026-12-17", text: "Post the parcel #Errands" } });
  await app.host.ask({ cmd: "add", args: { date: "2026-12-17", text: "Water the plants #Home" } });
  const { page } = await openLabels(app);
  await page.getByRole("button", { name: "Delete label Errands" }).click();
  const group = page.getByRole("group", { name: "Delete Errands" });
  await expect(group).toContainText("1 task has it.");
  await group.getByRole("button", { name: "Cancel" }).click();
  await expect(page.getByRole("button", { name: "Delete label Errands" })).toBeFocused();
  await page.keyboard.press("Enter");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("button", { name: "Delete label Errands" })).toBeFocused();
  expect(callsOf(app, "delete_label")).toEqual([]);
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Keep #Errands in Tasks" }).click();
  await expect(page.locator("#labels-note")).toHaveText("Deleted Errands. Tasks still say #Errands.");
  expect(lastArgs(app, "delete_label")).toEqual({ name: "Errands", strip: false });
  await expect(page.locator("#label-list .handle").first()).toBeFocused();
  await page.getByRole("button", { name: "Delete label Home" }).click();
  await page.getByRole("button", { name: "Remove It from Tasks" }).click();
  await expect(page.locator("#labels-note")).toHaveText("Deleted Home and took it out of every task.");
  expect(lastArgs(app, "delete_label")).toEqual({ name: "Home", strip: true });
  // The task that kept its #Errands still names that label.
  await expect(page.locator("#label-list .label-name")).toHaveText(["Work", "Errands"]);
});

test("a label no task has is deleted without a choice about tasks", async ({ app }) => {
  const { page } = await openLabels(app);
  await page.getByRole("button", { name: "Delete label Errands" }).click();
  const group = page.getByRole("group", { name: "Delete Errands" });
  await expect(group).toContainText("No task has it.");
  await expect(group.getByRole("button")).toHaveText(["Delete", "Cancel"]);
  await group.getByRole("button", { name: "Delete" }).click();
  await expect(page.locator("#labels-note")).toHaveText("Deleted Errands.");
  expect(lastArgs(app, "delete_label")).toEqual({ name: "Errands", strip: false });
  expect(await names(page)).toEqual(["Work", "Home"]);
});

test("a repaint on \"changed\" while a name is typed leaves the field; a colour applies at once", async ({ app }) => {
  const { page } = await openLabels(app);
  await page.getByRole("button", { name: "Home, rename" }).click();
  await page.locator("input.label-edit").fill("Hom");
  await app.host.ask({ cmd: "set_label", args: { name: "Zebra", color: "red" } });
  const asked = answeredOf(app, "labels");
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  // The repaint would come with the answer to the reload's labels.
  await expect.poll(() => answeredOf(app, "labels")).toBeGreaterThan(asked);
  await frames(page);
  await expect(page.locator("input.label-edit")).toBeFocused();
  await expect(page.locator("input.label-edit")).toHaveValue("Hom");
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.__corvaneEvent("changed", null));
  await expect(page.locator("#label-list li")).toHaveCount(4);

  await page.getByRole("button", { name: /^Color of Home: / }).click();
  await expect(page.locator("#color-pop")).toBeVisible();
  await expect(page.locator("#color-swatches input:checked")).toBeFocused();
  await page.keyboard.press("ArrowRight");
  await expect.poll(() => lastArgs(app, "set_label")).toEqual({ name: "Home", color: "teal" });
  await expect(page.locator("#labels-note")).toHaveText("Home is teal now.");
  await expect(page.locator("#color-pop")).toBeVisible();
  await page.keyboard.press("Enter");
  await expect(page.locator("#color-pop")).toBeHidden();
  await expect(page.getByRole("button", { name: "Color of Home: Teal" })).toBeFocused();
});
