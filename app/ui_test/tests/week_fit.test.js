// The week calendar measured at the main window's sizes (it opens at
// 980 × 680 and can be made as small as 760 × 520) and on a large screen,
// in English, Polish and German: its header is in the window, it scrolls
// in one place only, untimed tasks never push the hours out of the
// window, and every block shows its name.
const { test, expect } = require("./app");
const { TODAY, openMain, writeDay } = require("./views");

const LANGS = ["en", "pl", "de"];
const WEEK_SIZES = [[980, 680], [760, 520], [1440, 900]];

test.describe.configure({ timeout: 120000 });

const untimed = (n) => Array.from({ length: n }, (_, i) => `- [ ] Untimed errand number ${i + 1}`).join("\n") + "\n";

// The day view scrolled as far down as it goes, as after working down a
// long list: the calendar must not open where the day was left.
async function scrollDayDown(page) {
  await expect(page.locator("#view-day")).toBeVisible();
  await expect(page.locator("#preview input.task").first()).toBeVisible();
  await page.evaluate(() => { document.querySelector("main.content").scrollTop = 1e6; });
}

async function openWeek(page) {
  await page.locator("#nav-calendar").click();
  await expect(page.locator(".cal-col")).toHaveCount(7);
  // The strip is drawn after the grid and moves it down.
  await expect(page.locator("#season-line")).not.toBeEmpty();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

const weekGeometry = (page) => page.evaluate(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height }; };
  const content = document.querySelector("main.content");
  // Everything in the calendar view, the view and the content that could
  // scroll up and down: scrollable by its style and taller than its box.
  const scrollers = [content, ...content.querySelectorAll("#view-calendar, #view-calendar *")].filter((e) => {
    const y = getComputedStyle(e).overflowY;
    return (y === "auto" || y === "scroll") && e.scrollHeight > e.clientHeight + 1;
  }).map((e) => e.className || e.tagName.toLowerCase());
  const today = document.querySelector(`.cal-any[data-date="${date}"]`);
  const more = today.querySelector(".cal-more");
  return {
    height: innerHeight,
    head: box(document.querySelector(".cal-head")),
    contentTop: content.scrollTop,
    scrollers,
    any: box(document.querySelector(".cal-anytime")),
    grid: box(document.querySelector(".cal-scroll")),
    chips: today.querySelectorAll(".cal-chip").length,
    more: more ? [more.textContent, more.getAttribute("aria-label")] : null,
    // The count is in sight: the button shows all it holds on one line.
    moreWhole: more ? more.scrollWidth <= more.clientWidth + 1 && more.getBoundingClientRect().height <= 24 : null,
    // A block's name as shown, and what it wants: its whole width when
    // nothing clips it, at most the room inside the block.
    blocks: [...document.querySelectorAll(".cal-block")].map((b) => {
      const text = b.querySelector(".cal-text");
      const style = getComputedStyle(b);
      const room = b.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { name: text.textContent, time: b.querySelector(".cal-time").textContent, shown: box(text).width, high: box(text).height, wants: Math.min(text.scrollWidth, room) };
    }),
  };
});

// A week of untimed errands today, a short and a long planned task, and a
// meeting planned tomorrow.
async function fillWeek(app, errands) {
  await writeDay(app, TODAY, untimed(errands));
  await app.host.ask({ cmd: "add_at", args: { date: "2026-12-19", text: "Write the quarterly report", start: 600, minutes: 30 } });
  await app.host.ask({ cmd: "add_at", args: { date: "2026-12-20", text: "Plan the launch of the new site", start: 780, minutes: 60 } });
  await app.host.ask({ cmd: "add_quick", args: { date: "2026-12-18", text: "Standup", literal: true, note: "", link: "https://meet.google.com/abc-defg-hij" } });
  await app.host.ask({ cmd: "schedule", args: { from: "2026-12-18", index: 0, text: "Standup", to: "2026-12-18", start: 540, minutes: 30 } });
}

async function weekAt(app, width, height, errands) {
  await fillWeek(app, errands);
  const opened = await openMain(app);
  await opened.page.setViewportSize({ width, height });
  await scrollDayDown(opened.page);
  await openWeek(opened.page);
  return opened;
}

for (const lang of LANGS) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang } });

    for (const [width, height] of WEEK_SIZES) {
      const at = `at ${width} × ${height} in ${lang}`;

      test(`the week ${at} opens with its header in view and scrolls only its hour grid`, async ({ app }) => {
        const { page, problems } = await weekAt(app, width, height, 14);
        const week = await weekGeometry(page);
        expect(week.contentTop).toBe(0);
        expect(week.head.top).toBeGreaterThanOrEqual(0);
        expect(week.head.bottom).toBeLessThanOrEqual(height);
        expect(week.scrollers).toEqual(["cal-scroll"]);
        expect(week.grid.bottom).toBeLessThanOrEqual(height);
        expect(problems).toEqual([]);
      });

      for (const errands of [14, 500]) {
        test(`the Any time row ${at} stays bounded with ${errands} untimed tasks, the rest behind "{n} more"`, async ({ app }) => {
          const { page, problems } = await weekAt(app, width, height, errands);
          const week = await weekGeometry(page);
          // At most a quarter of the window, and the hour grid keeps at least
          // two hours of it.
          expect(week.any.height).toBeLessThanOrEqual(height / 4);
          expect(week.grid.top + 2 * 46).toBeLessThanOrEqual(height);
          expect(week.scrollers).toEqual(["cal-scroll"]);
          const hidden = errands - week.chips;
          // In words where they fit, else the count alone; named in words.
          const [words, name] = await page.evaluate((n) => [tr("{n} more", { n }), tr("{n} more on {day}", { n, day: longDay(date) })], hidden);
          expect([[words, `+${hidden}`].includes(week.more[0]), week.more[1], week.moreWhole]).toEqual([true, name, true]);
          // The button opens the day with all of them.
          await page.locator(`.cal-any[data-date="${TODAY}"] .cal-more`).click();
          await expect(page.locator("#view-day")).toBeVisible();
          expect(problems).toEqual([]);
        });
      }

      test(`every block ${at} shows its name, as much of it as the block has room for`, async ({ app }) => {
        const { page, problems } = await weekAt(app, width, height, 1);
        const week = await weekGeometry(page);
        expect(week.blocks.map((b) => b.name).sort()).toEqual(["Plan the launch of the new site", "Standup", "Write the quarterly report"]);
        for (const b of week.blocks) {
          expect(b.shown, b.name).toBeGreaterThan(0);
          // All the room it needs, but for the gap before a one-line time.
          expect(b.shown, b.name).toBeGreaterThanOrEqual(b.wants - 5);
          expect(b.high, b.name).toBeGreaterThanOrEqual(12);
        }
        expect(problems).toEqual([]);
      });

      test(`a meeting's block ${at} reads its task's name, the service beside its time`, async ({ app }) => {
        const { page, problems } = await weekAt(app, width, height, 1);
        const meeting = await app.host.ask({ cmd: "day", args: { date: "2026-12-18" } }).then((d) => d.tasks[0].links.find((l) => l.meeting).name);
        const block = page.locator('.cal-col[data-date="2026-12-18"] .cal-block');
        await expect(block.locator(".cal-text")).toHaveText("Standup");
        await expect(block.locator(".cal-time")).toHaveText(`${meeting}, ${await page.evaluate(() => fromTo({ start: 540, minutes: 30 }))}`);
        expect(problems).toEqual([]);
      });
    }
  });
}
