// The shortcut recorder and the Appearance pane of the settings window,
// and names from elsewhere (labels, devices, folders) shown as text.
const { test, expect } = require("./app");
const { callsOf, lastArgs } = require("./views");

async function openSettings(app) {
  const opened = await app.open("settings");
  await expect(opened.page.locator("#version")).not.toBeEmpty();
  return opened;
}

const closes = (app) => app.calls.filter((c) => c.host === "shell" && c.op === "close").length;

const RECORDED = [
  ["Alt+KeyK", "Alt+K"],
  ["Control+Alt+Shift+Meta+KeyK", "Ctrl+Alt+Shift+Super+K"],
  ["Meta+ArrowUp", "Super+Up"],
  ["Control+Shift+Digit5", "Ctrl+Shift+5"],
];

test("the recorder: keys by position, modifiers alone wait, Escape keeps the old one and a second Escape closes", async ({ app }) => {
  const { page, problems } = await openSettings(app);
  const face = page.locator("#shortcut");
  await expect(face).toHaveText("Off");
  await expect(page.locator("#shortcut-clear")).toBeHidden();
  for (const [keys, sent] of RECORDED) {
    await face.click();
    await expect(face).toHaveText("Press the keys");
    await expect(page.locator("#shortcut-note")).toHaveText("Escape keeps the one you have.");
    await page.keyboard.press("Shift");
    await page.keyboard.press("Control");
    await expect(face).toHaveText("Press the keys");
    await page.keyboard.press(keys);
    await expect.poll(() => lastArgs(app, "set_shortcut")).toEqual({ keys: sent });
    await expect(face).not.toHaveText("Press the keys");
  }
  expect(callsOf(app, "set_shortcut")).toHaveLength(RECORDED.length);
  await expect(face).toHaveText("Ctrl+Shift+5");
  await expect(page.locator("#shortcut-clear")).toBeVisible();

  await face.click();
  await page.keyboard.press("Escape");
  await expect(face).toHaveText("Ctrl+Shift+5");
  await expect(page.locator("#shortcut-note")).toHaveText("");
  expect(callsOf(app, "set_shortcut")).toHaveLength(RECORDED.length);
  expect(closes(app)).toBe(0);
  await page.keyboard.press("Escape");
  await expect.poll(() => closes(app)).toBe(1);

  await page.locator("#shortcut-clear").click();
  await expect.poll(() => lastArgs(app, "set_shortcut")).toEqual({ keys: "" });
  await expect(face).toHaveText("Off");
  await expect(face).toBeFocused();
  expect(problems).toEqual([]);
});

test("a stored Cmd shows as Super, and a shortcut that cannot be registered says why in the note", async ({ app }) => {
  const { page } = await openSettings(app);
  await page.evaluate(() => paintSettings({ ...settingsView, shortcut: "Cmd+Shift+K", shortcut_error: "Another program holds Super+Shift+K." }));
  await expect(page.locator("#shortcut")).toHaveText("Super+Shift+K");
  await expect(page.locator("#shortcut-note")).toHaveText("Another program holds Super+Shift+K.");
  // Leaving the recorder while it records stops it and clears the note.
  await page.locator("#shortcut").click();
  await page.locator("#shortcut-clear").focus();
  await expect(page.locator("#shortcut")).toHaveText("Super+Shift+K");
  await expect(page.locator("#shortcut-note")).toHaveText("");
  expect(callsOf(app, "set_shortcut")).toEqual([]);
});

async function openAppearance(app) {
  const opened = await openSettings(app);
  await opened.page.locator("#tab-appearance").click();
  await expect(opened.page.locator("#themes .choice").first()).toBeVisible();
  return opened;
}

test("swatches: the dark tokens in dark mode, the same for a theme that is always dark", async ({ app }) => {
  const { page } = await openAppearance(app);
  const view = await app.host.ask({ cmd: "appearance", args: {} });
  const fills = () => page.evaluate(() => [...document.querySelectorAll("#themes .choice")].map((b) =>
    [b.dataset.key.split("|")[1], b.querySelector('rect[data-token="air"]').getAttribute("fill")]));
  const want = (dark) => view.themes.map((t) => [t.id, (t.light && !dark ? t.light : t.dark).air]);
  expect(await fills()).toEqual(want(false));
  await page.emulateMedia({ colorScheme: "dark" });
  await expect.poll(fills).toEqual(want(true));
  const alwaysDark = view.themes.find((t) => !t.light);
  expect(want(false).find(([id]) => id === alwaysDark.id)).toEqual(want(true).find(([id]) => id === alwaysDark.id));
  await expect(page.locator("#themes .choice[aria-pressed=true]")).toHaveCount(1);
  await expect(page.locator("#icons .choice img").first()).toHaveAttribute("src", /^icons\/[a-z0-9_]+\.png$/);
});

test("choosing the same theme twice keeps the keyboard; the theme reaches the main window and the panel", async ({ app }) => {
  const main = (await app.open("main")).page;
  const panel = (await app.open("popover")).page;
  const { page, problems } = await openAppearance(app);
  const night = page.locator('#themes .choice[data-key="themes|night"]');
  await night.focus();
  await page.keyboard.press("Enter");
  await expect.poll(() => lastArgs(app, "set_theme")).toEqual({ id: "night" });
  await expect(night).toHaveAttribute("aria-pressed", "true");
  await expect(night).toBeFocused();
  await page.keyboard.press("Space");
  await expect.poll(() => callsOf(app, "set_theme").length).toBe(2);
  await expect(page.locator('#themes .choice[data-key="themes|night"]')).toBeFocused();
  for (const other of [main, panel, page]) {
    await expect.poll(() => other.evaluate(() => document.documentElement.dataset.theme)).toBe("night");
  }
  await page.evaluate(() => pickAppearance("set_theme", "no-such-theme"));
  await expect(page.locator("#appearance-note")).not.toBeEmpty();
  expect(problems).toEqual([]);
});

const XSS = [
  "<img src=x onerror=alert(1)>",
  '"><svg onload=alert(1)>',
  "<script>alert(1)</script>",
  "{device}",
  "\u202Eevil\u202C",
  "long ".repeat(60).trim(),
];

test("label, device and folder names that look like markup show as written and run nothing", async ({ app }) => {
  const { page, problems } = await openSettings(app);
  const dialogs = [];
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
  const now = Date.UTC(2026, 11, 17, 9, 0, 0) / 1000;
  await app.host.ask({ host: "event", name: "sync", window: "settings", payload: {
    on: true, carrier: "folder", place: XSS[0], key: true, google_ready: false, sign_in: false, error: XSS[1],
    last: now, waiting_out: 0, waiting_in: 0, code: XSS[2],
    devices: XSS.map((name, i) => ({ id: `d${i}`, name, seen: now, this: i === 0 })),
  } });
  await page.locator("#tab-sync").click();
  await expect(page.locator("#sync-devices li b")).toHaveText(XSS);
  await expect(page.locator("#sync-where")).toHaveText(`On, through the folder ${XSS[0]}.`);
  await expect(page.locator("#sync-error")).toHaveText(XSS[1]);
  await expect(page.locator("#sync-code")).toHaveText(`This computer's code: ${XSS[2]}`);
  await page.getByRole("button", { name: `Forget ${XSS[1]}` }).click();
  await expect(page.locator("#sync-note")).toHaveText(`Corvane stops waiting for ${XSS[1]}. If it comes back, it has to join again.`);

  await page.locator("#tab-labels").click();
  await page.evaluate((list) => {
    labelList = list.map((name, i) => ({ name, color: i % 2 ? "#ff00aa" : "blue", open: i, total: i }));
    paintLabelSettings();
  }, XSS);
  await expect(page.locator("#label-list .label-name")).toHaveText(XSS);
  await page.getByRole("button", { name: `Delete label ${XSS[1]}` }).click();
  await expect(page.getByRole("button", { name: `Keep #${XSS[1]} in Tasks` })).toBeVisible();

  await page.locator("#tab-general").click();
  await page.evaluate((folder) => { $("export-note").textContent = tr("Exported {n} days to {folder}", { n: 2, folder }); }, XSS[1]);
  const hostile = await page.evaluate(() => document.querySelectorAll(
    ".panes img:not(.icon-art), .panes svg:not(.icon):not(.swatch-art), .panes script, [onerror], [onload]").length);
  expect(hostile).toBe(0);
  expect(dialogs).toEqual([]);
  expect(problems).toEqual([]);
});
