// The main window with large text, long words and a large screen, in
// English, Polish and German. Large text makes every CSS pixel bigger: the
// window's smallest size (760 × 520) at one and a half times the text is
// a page of 507 × 347 CSS pixels.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const LANGS = ["en", "pl", "de"];
const LARGE = { width: Math.floor(760 / 1.5), height: Math.floor(520 / 1.5) };
const EVENING = Date.UTC(2026, 11, 17, 17, 0, 0);
// Words longer than any line they could sit on.
const LONG_DE = "Donaudampfschifffahrtskapitänsmütze";
const LONG_58 = "Rechtsschutzversicherungsgesellschaftenkapitänsmützenband";

test.describe.configure({ timeout: 60000 });

const frames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
const rect = (locator) => locator.evaluate((e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
});
const within = (r, width, height) => r.top >= 0 && r.left >= 0 && r.bottom <= height + 0.5 && r.right <= width + 0.5;
// Whether an element shows all it holds: nothing wider than its box.
const whole = (locator) => locator.evaluate((e) => e.scrollWidth <= e.clientWidth + 1);

async function started(app, body, lang) {
  await writeDay(app, TODAY, body);
  const opened = await openMain(app);
  await opened.page.evaluate(() => { window.play = () => {}; });
  await expect(opened.page.locator("#preview input.task").first()).toBeVisible();
  return opened;
}

for (const lang of LANGS) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang, clock: EVENING } });

    test(`with large text in the smallest window, the focus chooser opens wholly in the window (${lang})`, async ({ app }) => {
      const more = Array.from({ length: 24 }, (_, i) => `- [ ] Errand number ${i + 1}\n`).join("");
      const { page, problems } = await started(app, `- [ ] Write the report\n- [ ] Call Ann\n${more}`);
      await page.setViewportSize(LARGE);
      const chooser = page.locator("#focus-choose");
      // Its top edge, its first line and its chosen task lie in the
      // window, and nothing (the strip at the top of the content) lies
      // over them.
      const opened = () => chooser.evaluate((c) => {
        const r = c.getBoundingClientRect();
        const chosen = c.querySelector("input:checked");
        const b = chosen.getBoundingClientRect();
        const first = c.firstElementChild.getBoundingClientRect();
        const on = (x, y) => c.contains(document.elementFromPoint(x, y));
        return {
          top: r.top >= 0 && on(r.left + r.width / 2, r.top + 2),
          first: first.top >= r.top && on(first.left + first.width / 2, first.top + 2),
          chosen: b.top >= r.top && b.bottom <= r.bottom && on(b.left + b.width / 2, b.top + b.height / 2),
          focused: document.activeElement === chosen,
          task: chosen.value,
        };
      });
      const wholly = async (task) => {
        await expect(chooser).toBeVisible();
        await frames(page);
        expect(within(await rect(chooser), LARGE.width, LARGE.height)).toBe(true);
        const start = chooser.locator("[type=submit]");
        expect(within(await rect(start), LARGE.width, LARGE.height)).toBe(true);
        expect(await opened()).toEqual({ top: true, first: true, chosen: true, focused: true, task });
      };
      await page.locator("#focus-open").click();
      await wholly("");
      await page.keyboard.press("Escape");
      await expect(chooser).toBeHidden();
      // From the menu, with the keyboard on a row far down the day: the
      // Focus button is scrolled away, and the day stays where it is.
      const row = page.locator("#preview input.task").nth(22);
      await row.focus();
      const read = await page.evaluate(() => document.querySelector(".content").scrollTop);
      expect(read).toBeGreaterThan(200);
      await app.host.ask({ host: "event", name: "menu", window: "main", payload: "focus" });
      await wholly("Errand number 21");
      expect(await page.evaluate(() => document.querySelector(".content").scrollTop)).toBe(read);
      await page.keyboard.press("Escape");
      await expect(chooser).toBeHidden();
      expect(problems).toEqual([]);
    });

    test(`with large text in the smallest window, the task dialog's footer takes two rows at most (${lang})`, async ({ app }) => {
      const { page, problems } = await started(app, "- [ ] Write the report\n");
      await page.setViewportSize(LARGE);
      await page.evaluate(() => openTask(current.tasks[0], date, false));
      await expect(page.locator("#task")).toBeVisible();
      await frames(page);
      const foot = await page.locator("#task footer").evaluate((f) => {
        // Buttons whose middles lie within half a button of each other
        // share a row.
        const middles = [...f.querySelectorAll("button")].filter((b) => b.getClientRects().length)
          .map((b) => { const r = b.getBoundingClientRect(); return [r.top + r.height / 2, r.height]; })
          .sort((a, b) => a[0] - b[0]);
        let rows = 0;
        let last = -Infinity;
        for (const [middle, height] of middles) {
          if (middle - last > height / 2) rows += 1;
          last = middle;
        }
        return { rows };
      });
      const save = await rect(page.locator("#t-save"));
      const body = await rect(page.locator("#task .dialog-body"));
      expect({ rows: foot.rows <= 2, save: within(save, LARGE.width, LARGE.height), body: body.height >= 120 })
        .toEqual({ rows: true, save: true, body: true });
      expect(problems).toEqual([]);
    });

    test(`a long word in a task wraps in the evening dialog and the focus chooser (${lang})`, async ({ app }) => {
      const { page, problems } = await started(app, `- [ ] ${LONG_DE}\n- [ ] ${LONG_58}\n- [ ] Call Ann\n`);
      await page.evaluate(() => eveningOpen());
      await expect(page.locator("#evening")).toBeVisible();
      const rows = page.locator("#evening-list .close-row");
      await expect(rows).toHaveCount(3);
      for (let i = 0; i < 3; i++) {
        const text = await rect(rows.nth(i).locator(".close-text"));
        const tools = await rect(rows.nth(i).locator(".close-tools"));
        const apart = text.right <= tools.left + 0.5 || text.bottom <= tools.top + 0.5;
        expect({ row: i, apart, whole: await whole(rows.nth(i).locator(".close-text")) }).toEqual({ row: i, apart: true, whole: true });
      }
      await page.keyboard.press("Escape");
      await expect(page.locator("#evening")).toBeHidden();

      await page.locator("#focus-open").click();
      const chooser = page.locator("#focus-choose");
      await expect(chooser).toBeVisible();
      const box = await chooser.evaluate((e) => ({ width: e.offsetWidth, whole: e.scrollWidth <= e.clientWidth + 1 }));
      expect(box).toEqual({ width: 326, whole: true });
      const inside = async (locator) => {
        const r = await rect(locator);
        const c = await rect(chooser);
        return r.left >= c.left && r.right <= c.right;
      };
      expect({
        start: await inside(chooser.locator("[type=submit]")),
        open: await inside(chooser.locator("#focus-lengths label").last()),
        name: await inside(chooser.locator("#focus-tasks label").nth(2)),
      }).toEqual({ start: true, open: true, name: true });
      expect(problems).toEqual([]);
    });

    test(`with large text the settings window's tabs wrap, each name whole and none over another (${lang})`, async ({ app }) => {
      const { page, problems } = await app.open("settings");
      // The window's usual width with large text, and its least.
      for (const width of [Math.floor(620 / 1.5), Math.floor(480 / 1.5)]) {
        await page.setViewportSize({ width, height: Math.floor(560 / 1.5) });
        await expect(page.locator("#tab-general")).toBeVisible();
        await frames(page);
        const tabs = await page.locator("#panes [role=tab]").evaluateAll((all) => all.map((t) => {
          const r = t.getBoundingClientRect();
          const name = t.querySelector("span");
          return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, whole: name.scrollWidth <= name.clientWidth + 1 && r.right <= innerWidth + 0.5 && r.left >= 0 };
        }));
        const overlaps = tabs.some((a, i) => tabs.some((b, j) => i < j && a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5));
        expect({ width, whole: tabs.every((t) => t.whole), overlaps }).toEqual({ width, whole: true, overlaps: false });
      }
      expect(problems).toEqual([]);
    });

    for (const width of [980, 760]) {
      test(`starting focus at ${width} wide moves neither the Preview/Edit switch nor the page (${lang})`, async ({ app }) => {
        const { page, problems } = await started(app, "- [ ] Write the quarterly report for the board\n- [ ] Call Ann\n");
        await page.setViewportSize({ width, height: 520 });
        await frames(page);
        const places = async () => ({ mode: await rect(page.locator("#mode-edit")), add: (await rect(page.locator("#add-input"))).top });
        const before = await places();
        await page.locator("#focus-open").click();
        await page.locator("#focus-tasks input").nth(1).check();
        await page.locator("#focus-choose [type=submit]").click();
        await expect(page.locator("#focus-run")).toBeVisible();
        await frames(page);
        const after = await places();
        expect(after).toEqual(before);
        expect(problems).toEqual([]);
      });
    }

    test(`a picker opened in the task dialog lies in the top layer, above the dialog and its scroll bar (${lang})`, async ({ app }) => {
      const { page, problems } = await started(app, "- [ ] Write the report\n");
      await page.setViewportSize({ width: 760, height: 520 });
      await page.evaluate(() => openTask(current.tasks[0], date, false));
      await expect(page.locator("#task")).toBeVisible();
      const faces = await page.locator("#task button.pick").all();
      for (const [i, face] of faces.entries()) {
        if (!(await face.isVisible())) continue;
        // Scrolling closes a picker: the face is brought into view first.
        await face.evaluate((f) => f.scrollIntoView({ block: "center" }));
        await frames(page);
        await face.click();
        const box = page.locator(".pick-box");
        await expect(box, `face ${i} ${await face.textContent()}`).toBeVisible();
        expect(await box.evaluate((b) => b.matches(":popover-open") && !!b.closest("dialog"))).toBe(true);
        await page.keyboard.press("Escape");
        await expect(box).toHaveCount(0);
        await expect(page.locator("#task")).toBeVisible();
      }
      expect(problems).toEqual([]);
    });

    test(`the panel keeps its day's name on one line and its list scrolls (${lang})`, async ({ app }) => {
      await app.moveClock(Date.UTC(2026, 11, 24, 9, 0, 0));
      const long = Array.from({ length: 12 }, (_, i) => `- [ ] Errand number ${i + 1} of a long day`).join("\n") + "\n";
      await writeDay(app, "2026-12-24", long);
      const { page, problems } = await app.open("popover");
      await page.setViewportSize({ width: 340, height: 440 });
      await expect(page.locator("#list .pop-row")).toHaveCount(12);
      await expect(page.locator("#day-title")).not.toBeEmpty();
      await frames(page);
      const found = await page.evaluate(() => {
        const title = $("day-title");
        const text = title.firstChild;
        // The day's number and its month on one line, wherever the name breaks.
        const top = (from, to) => {
          const range = document.createRange();
          range.setStart(text, from);
          range.setEnd(text, to);
          return Math.round(range.getClientRects()[0].top);
        };
        const at = text.data.indexOf("24");
        const month = text.data.search(/(Dec|Dez|gru)/i);
        const list = $("list");
        return {
          together: top(at, at + 2) === top(month, month + 3),
          whole: title.scrollWidth <= title.clientWidth + 1,
          scrolls: list.scrollHeight > list.clientHeight,
        };
      });
      expect(found).toEqual({ together: true, whole: true, scrolls: true });
      expect(problems).toEqual([]);
    });

    test(`in the smallest window a month day's "{n} more" keeps to one line with its count in sight (${lang})`, async ({ app }) => {
      await writeDay(app, TODAY, Array.from({ length: 9 }, (_, i) => `- [ ] Errand ${i + 1}`).join("\n") + "\n");
      const { page, problems } = await openMain(app);
      await page.setViewportSize({ width: 760, height: 520 });
      await page.locator("#nav-calendar").click();
      await page.locator("#cal-month").click();
      const more = page.locator(`.cal-cell[data-date="${TODAY}"] .cal-more`);
      await expect(more).toBeVisible();
      await expect.poll(() => more.evaluate((m) => {
        const cell = m.closest(".cal-cell").getBoundingClientRect();
        const r = m.getBoundingClientRect();
        return m.scrollWidth <= m.clientWidth + 1 && r.height <= 20 && r.right <= cell.right + 0.5 && /\d/.test(m.textContent);
      })).toBe(true);
      expect(problems).toEqual([]);
    });

    test(`in the smallest window a meeting's join button shows its words whole (${lang})`, async ({ app }) => {
      const { page, problems } = await started(app, "- [ ] Talk to the tax adviser about the yearly accounts\n- [ ] Team call https://meet.google.com/abc-defg-hij\n");
      await page.setViewportSize({ width: 760, height: 520 });
      const join = page.locator("#preview button.join").first();
      await expect(join).toBeVisible();
      await frames(page);
      expect(await whole(join)).toBe(true);
      expect(problems).toEqual([]);
    });

    test(`on a large screen the scene, its cane, the add field and the list end at the same edge (${lang})`, async ({ app }) => {
      const { page, problems } = await started(app, "- [ ] Write the report\n- [x] Call Ann\n");
      await page.setViewportSize({ width: 1920, height: 1080 });
      await expect(page.locator("#cane")).toBeVisible();
      await frames(page);
      const edges = {};
      for (const [name, selector] of [["scene", "#grove"], ["cane", "#cane"], ["add", "#add-input"], ["list", "#preview"]]) {
        const r = await rect(page.locator(selector));
        edges[name] = [Math.round(r.left), Math.round(r.right)];
      }
      expect(edges).toEqual({ scene: edges.add, cane: edges.add, add: edges.add, list: edges.add });
      expect(problems).toEqual([]);
    });

    test(`with large text in the smallest window, the day's title stands whole beside Preview and Edit (${lang})`, async ({ app }) => {
      const { page, problems } = await started(app, "- [ ] Write the report\n");
      await page.setViewportSize(LARGE);
      await frames(page);
      const title = await page.locator("#day-title").evaluate((h) => {
        const range = document.createRange();
        range.selectNodeContents(h);
        return range.getBoundingClientRect().right;
      });
      expect(title).toBeLessThanOrEqual((await rect(page.locator("#day-mode"))).left + 0.5);
      expect(problems).toEqual([]);
    });

    test(`with large text in the smallest window, the editor grows with its text and only the page scrolls (${lang})`, async ({ app }) => {
      const lines = Array.from({ length: 40 }, (_, i) => `- [ ] Task number ${i + 1} of a long day`).join("\n");
      const { page, problems } = await started(app, `${lines}\n`);
      await page.setViewportSize(LARGE);
      await page.locator("#mode-edit").click();
      const editor = page.locator("#editor");
      await expect(editor).toBeVisible();
      const inner = () => editor.evaluate((e) => e.scrollHeight - e.clientHeight);
      await expect.poll(inner).toBeLessThanOrEqual(1);
      expect(await page.locator("main.content").evaluate((c) => c.scrollHeight > c.clientHeight)).toBe(true);
      // Lines typed at the end make it taller, never a box that scrolls.
      await editor.evaluate((e) => e.setSelectionRange(e.value.length, e.value.length));
      for (let i = 0; i < 6; i++) await page.keyboard.type("- [ ] One more line\n");
      await expect.poll(inner).toBeLessThanOrEqual(1);
      expect(problems).toEqual([]);
    });

    test(`with large text in the smallest window, the week keeps its days readable and scrolls sideways (${lang})`, async ({ app }) => {
      const { page, problems } = await started(app, "- [ ] Write the report\n");
      await page.setViewportSize(LARGE);
      await page.locator("#nav-calendar").click();
      await expect(page.locator(".cal-week .cal-headday").first()).toBeVisible();
      await frames(page);
      const widths = await page.locator(".cal-week .cal-headday").evaluateAll((days) => days.map((d) => d.getBoundingClientRect().width));
      expect(widths).toHaveLength(7);
      for (const w of widths) expect(w).toBeGreaterThanOrEqual(60);
      expect(await page.locator("#cal-body").evaluate((b) => b.scrollWidth > b.clientWidth)).toBe(true);
      // Its title on one line, the buttons beside it or under it.
      const lines = await page.locator("#cal-title").evaluate((h) => {
        const range = document.createRange();
        range.selectNodeContents(h);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      expect(lines).toBe(1);
      expect(problems).toEqual([]);
    });
  });
}
