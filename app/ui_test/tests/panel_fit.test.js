// The menu-bar panel at its size, in English, Polish and German, with
// ordinary and with large text (GDK_DPI_SCALE=1.5 makes every CSS pixel
// one and a half times bigger: the 340 × 440 panel is then a page of
// 226 × 293 CSS pixels): its list shows as many whole rows as fit, none cut
// at the bottom, and scrolls under a scroll bar of the page's own drawing.
const { test, expect } = require("./app");

const LANGS = ["en", "pl", "de"];
const SIZES = [
  ["ordinary text", { width: 340, height: 440 }],
  ["large text", { width: Math.floor(340 / 1.5), height: Math.floor(440 / 1.5) }],
];
const MORNING = Date.UTC(2026, 11, 24, 8, 0, 0);
const ERRANDS = ["Call Ann about the trip", "Post letter", "Water the plants on the balcony", "Buy bread",
  "Book the dentist", "Pay the electricity bill", "Return library books", "Pick up the parcel",
  "Write to the landlord", "Clean the bike", "Plan the weekend", "Order a birthday present"];
const DAY = ERRANDS.map((t, i) => `- [${i === 11 ? "x" : " "}] ${i % 4 === 1 ? "09:30 " : ""}${t}`).join("\n") + "\n";

async function writeDay(app, date, body) {
  const day = await app.host.ask({ cmd: "day", args: { date } });
  return app.host.ask({ cmd: "save", args: { date, rev: day.rev, body } });
}

// How the list lies in the panel once it settled: every row that shows,
// whole or cut; the room the panel leaves it; whether it scrolls; the width
// of its scroll bar.
const measure = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
  const list = $("list");
  const box = list.getBoundingClientRect();
  const rows = [...list.children].map((li) => li.getBoundingClientRect());
  const shown = rows.filter((r) => r.bottom > box.top + 0.5 && r.top < box.bottom - 0.5);
  const cut = shown.filter((r) => r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5).length;
  const next = rows.find((r) => r.bottom > box.bottom + 0.5);
  // What lies under the list in the panel, and the panel's last pixel.
  const under = [...document.body.children].filter((e) => e.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_PRECEDING)
    .map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0);
  const bottom = under.length ? Math.max(...under.map((r) => r.bottom)) : box.bottom;
  const end = document.documentElement.clientHeight - parseFloat(getComputedStyle(document.body).paddingBottom);
  done({
    whole: shown.length - cut, cut,
    scrolls: list.scrollHeight > list.clientHeight + 1,
    bar: list.offsetWidth - list.clientWidth,
    // Room left that one more row would have used.
    spare: end - bottom, nextHeight: next ? next.height : 0,
    overflows: document.body.scrollHeight > document.body.clientHeight + 1,
    parts: [...document.body.children].filter((e) => !(e instanceof HTMLScriptElement)).map((e) => `${e.id || e.tagName}:${Math.round(e.getBoundingClientRect().height)}`).join(" "),
  });
}))));

// Headless Chromium hides every scroll bar unless told not to.
test.use({ launchOptions: { executablePath: process.env.CORVANE_CHROMIUM || "/usr/bin/chromium", ignoreDefaultArgs: ["--hide-scrollbars"] } });

for (const lang of LANGS) {
  test.describe(lang, () => {
    test.use({ appOptions: { lang, clock: MORNING } });

    for (const [name, size] of SIZES) {
      test(`with ${name} the panel's list shows whole rows, as many as fit, and scrolls under a drawn bar (${lang})`, async ({ app }) => {
        await writeDay(app, "2026-12-24", DAY);
        const { page, problems } = await app.open("popover");
        await page.setViewportSize(size);
        await expect(page.locator("#list .pop-row")).toHaveCount(12);
        await expect(page.locator("#says")).not.toBeEmpty();
        for (const undo of [false, true]) {
          if (undo) {
            await page.locator("#list .pop-row button[data-key$=\"|remove\"]").first().click();
            await expect(page.locator("#undo")).toBeVisible();
            await expect(page.locator("#list .pop-row")).toHaveCount(11);
          }
          const got = await measure(page);
          const what = `${name}${undo ? ", undo bar" : ""}: ${JSON.stringify(got)}`;
          expect(got.cut, what).toBe(0);
          expect(got.whole, what).toBeGreaterThanOrEqual(name === "large text" ? 1 : 4);
          expect(got.scrolls, what).toBe(true);
          expect(got.bar, what).toBeGreaterThan(0);
          expect(got.overflows, what).toBe(false);
          // One more whole row would not have fitted.
          expect(got.spare, what).toBeLessThan(got.nextHeight);
        }
        expect(problems).toEqual([]);
      });
    }
  });
}
