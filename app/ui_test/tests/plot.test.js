// A day's plot in the calendar: few shapes for the browser to keep, and the
// picture it always was. The page clock stands on Thursday 17 December
// 2026 in Europe/Warsaw.
const { test, expect } = require("./app");
const { openMain } = require("./views");

// Days of every kind from a fixed seed: none to twenty tasks, some done,
// in the past, today and to come, with routines to come, fallen leaves,
// and days cleared, which bring the panda.
function randomDays(count) {
  let seed = 20261217;
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed / 2 ** 32;
  };
  const dates = ["2026-12-01", "2026-12-16", "2026-12-17", "2026-12-18", "2027-01-04"];
  const days = [];
  for (let d = 0; d < count; d++) {
    const n = [0, 1, 2, 3, 5, 8, 12, 14, 20][Math.floor(next() * 9)];
    const cleared = n >= 3 && next() < 0.2;
    const tasks = [];
    for (let i = 0; i < n; i++) tasks.push({ text: `Task ${d}.${i} ${Math.floor(next() * 1e6)}`, done: cleared || next() < 0.45 });
    const upcoming = [];
    for (let i = Math.floor(next() * 4); i > 0; i--) upcoming.push({ text: `Routine ${i}` });
    days.push({ date: dates[d % dates.length], tasks, upcoming, fallen: next() < 0.3 ? Math.floor(next() * 8) : 0 });
  }
  return days;
}

const SIZES = [[120, 44], [100, 62]];

test("a stalk in a day's plot is three shapes, a dry shoot two, a sprout one, all in one row under one scale, with nothing see-through of its own", async ({ app }) => {
  const { page, problems } = await openMain(app, { table: null });
  const days = randomDays(40);
  const got = await page.evaluate(([list, sizes]) => {
    const box = document.createElement("div");
    document.body.append(box);
    const out = [];
    for (const day of list) {
      for (const [w, h] of sizes) {
        const svg = drawPlot(day, w, h);
        box.replaceChildren(svg);
        const rows = [...svg.children].filter((e) => e.matches("g.stalk") && /^scale\(/.test(e.getAttribute("transform") || ""));
        const shapes = rows.length ? [...rows[0].children] : [];
        out.push({
          rows: rows.length,
          shapes: shapes.map((e) => `${e.tagName}.${e.getAttribute("class")}`),
          unplaced: shapes.filter((e) => e.hasAttribute("transform") || e.children.length).length,
          faded: shapes.concat(svg.querySelector(".soil")).filter((e) => getComputedStyle(e).opacity !== "1").length,
          tones: day.tasks.map((t) => `g${(hash(t.text) >>> 17) % 4}`),
        });
      }
    }
    box.remove();
    return out;
  }, [days, SIZES]);
  let i = 0;
  for (const day of days) {
    for (const [w, h] of SIZES) {
      const plot = got[i++];
      const name = `${day.date}, ${day.tasks.length} tasks, ${w}x${h}`;
      expect(plot.rows, name).toBe(1);
      expect(plot.unplaced, name).toBe(0);
      expect(plot.faded, name).toBe(0);
      const pieces = day.tasks.map((t, k) => (t.done ? `path.culm ${plot.tones[k]} path.shine path.leaf` : day.date < "2026-12-17" ? "path.dry path.dryleaf" : "path.sprout"))
        .concat(day.upcoming.map(() => "path.sprout")).slice(0, 12);
      expect(plot.shapes.join(" "), name).toBe(pieces.join(" "));
    }
  }
  expect(problems).toEqual([]);
});

// The plot as it was drawn when each piece was an element of its own: a
// rectangle for every joint and its shine, each piece moved and scaled on
// its own, the soil and the shine faded as wholes.
function pieceByPiece(day, w, h) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "plot");
  svg.setAttribute("viewBox", `0 0 ${w} ${h}`);
  svg.setAttribute("preserveAspectRatio", "xMidYMax slice");
  svg.setAttribute("aria-hidden", "true");
  const soil = svgEl("path", { class: "soil", d: `M${-w} ${h - 5} Q${svgNum(0.2 * w)} ${h - 10} ${w / 2} ${h - 6} T${2 * w} ${h - 6} V${h + 4} H${-w} Z` }, svg);
  soil.style.setProperty("fill-opacity", "1");
  soil.style.setProperty("opacity", "0.55");
  const tasks = day.tasks || [];
  const cleared = tasks.length >= 3 && tasks.every((t) => t.done);
  const room = cleared ? w - 40 : w - 6;
  const items = tasks.map((t) => [t.text, t.done ? "grown" : day.date < today ? "dry" : "sprout"]);
  (day.upcoming || []).forEach((_, i) => items.push([`r${i}`, "sprout"]));
  const shown = items.slice(0, 12);
  const slot = Math.min(20, room / Math.max(shown.length, 1));
  const size = Math.min(1, (h - 8) / 100, slot / 15);
  shown.forEach(([text, kind], i) => {
    const n = hash(text);
    const g = svgEl("g", {
      class: `stalk g${(n >>> 17) % 4}`,
      transform: `translate(${(6 + slot * (i + 0.5)).toFixed(1)} ${h - 6}) scale(${size.toFixed(2)})`,
    }, svg);
    if (kind === "grown") stalk(g, n >>> 3);
    else if (kind === "dry") withered(g, n >>> 3);
    else svgEl("path", { class: "sprout", d: "M0 0 V-13 M0 -11 q-11 -2 -12 -11 q11 0 12 11 M0 -13 q2 -10 13 -11 q0 10 -13 11" }, g);
  });
  for (const shine of svg.querySelectorAll(".shine")) {
    shine.style.setProperty("fill-opacity", "1");
    shine.style.setProperty("opacity", "0.3");
  }
  for (let i = 0; i < Math.min(day.fallen || 0, 5); i++) {
    const turn = (hash(`${day.date}${i}`) % 60) - 30;
    svgEl("path", { class: "fallen", d: FALLEN_LEAF, transform: `translate(${w - 12 - 12 * i} ${h - 4}) rotate(${turn})` }, svg);
  }
  if (cleared) {
    const g = svgEl("g", { transform: `translate(${w - 42} ${h - 44}) scale(0.36)` }, svg);
    drawPanda(g, "cheer", later("onItems") || []);
  }
  return svg;
}

// How far two pictures of the same size are apart: the largest difference
// of a colour channel, and the share of pixels that differ by more than 32
// of 255 in any channel.
function apart(a, b) {
  let most = 0;
  let off = 0;
  for (let i = 0; i < a.length; i += 4) {
    let d = 0;
    for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs(a[i + c] - b[i + c]));
    most = Math.max(most, d);
    if (d > 32) off += 1;
  }
  return { most, share: off / (a.length / 4) };
}

for (const scheme of ["light", "dark"]) {
  test(`a day's plot looks as it did when every piece was drawn on its own, in ${scheme}`, async ({ app }) => {
    test.setTimeout(120000);
    const { page, problems } = await openMain(app, { table: null });
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    const days = randomDays(24);
    // Each day at a month cell's and a week head's size, side by side: the
    // way it is drawn now, and piece by piece.
    await page.evaluate(`window.pieceByPiece = ${pieceByPiece.toString()}`);
    await page.evaluate(([list, sizes]) => {
      const old = window.pieceByPiece;
      for (const d of document.querySelectorAll("dialog[open]")) d.close();
      const sheet = document.createElement("div");
      sheet.id = "plots";
      sheet.style.cssText = "position: fixed; inset: 0; z-index: 99; background: var(--air); display: grid; align-content: start; gap: 4px; padding: 4px; grid-template-columns: repeat(4, 120px);";
      list.forEach((day, i) => {
        for (const [w, h] of sizes) {
          for (const [which, draw] of [["now", drawPlot], ["then", old]]) {
            const cell = document.createElement("div");
            cell.id = `p${i}-${w}-${which}`;
            cell.style.cssText = `position: relative; width: 120px; height: ${h}px;`;
            const svg = draw(day, w, h);
            svg.style.cssText = `position: absolute; left: 0; bottom: 0; width: 100%; height: ${h}px;`;
            cell.append(svg);
            sheet.append(cell);
          }
        }
      });
      document.body.append(sheet);
    }, [days, SIZES]);
    const pixels = async (id) => {
      const png = await page.locator(`#${id}`).screenshot({ animations: "disabled" });
      return page.evaluate(async (data) => {
        const img = new Image();
        img.src = `data:image/png;base64,${data}`;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        return Array.from(g.getImageData(0, 0, c.width, c.height).data);
      }, png.toString("base64"));
    };
    const far = [];
    for (let i = 0; i < days.length; i++) {
      for (const [w] of SIZES) {
        const now = await pixels(`p${i}-${w}-now`);
        const then = await pixels(`p${i}-${w}-then`);
        const { most, share } = now.length === then.length ? apart(now, then) : { most: 255, share: 1 };
        // Only the smoothing of the edges may differ, by a shade.
        if (most > 64 || share > 0.01) far.push(`day ${i} (${days[i].date}, ${days[i].tasks.length} tasks) at ${w}: by ${most} at most, ${(share * 100).toFixed(1)} % of pixels`);
      }
    }
    expect(far).toEqual([]);
    expect(problems).toEqual([]);
  });
}
