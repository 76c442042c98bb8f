// The drawing kit on a page of its own, without a host: the hash, stalks,
// shoots, the small grove, the scene that widens with its window and the
// whole world scene, each as a table of cases compared as serialized SVG.
const { test, expect } = require("@playwright/test");
const { openFixture } = require("./fixture");

// A second hash, written apart from the page's: code units decoded by hand
// (a lone surrogate is a code point of its own) and arithmetic in BigInt.
function referenceHash(text) {
  const M = 0x100000000n;
  let h = 2166136261n;
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i);
    const next = text.charCodeAt(i + 1);
    if (c >= 0xd800 && c < 0xdc00 && next >= 0xdc00 && next < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
      i++;
    }
    h = ((h ^ BigInt(c)) * 16777619n) % M;
  }
  h = ((h ^ (h >> 15n)) * 2246822507n) % M;
  return Number(h ^ (h >> 13n));
}

const HASHES = [
  ["abc", 2633718225],
  ["", 535972289],
  ["🐼", 1037935810],
  ["źdźbło", 359178961],
  ["Zażółć gęślą jaźń", 919316205],
  ["\uD800", 4088302332],
  ["a\uDC00b", 1402427338],
  ["🐼\uD83D", 1399438118],
];

test("hash: fixed values, agreeing with a second implementation, lone surrogates included", async ({ page }) => {
  const problems = await openFixture(page);
  const got = await page.evaluate((texts) => texts.map((t) => hash(t)), HASHES.map(([t]) => t));
  HASHES.forEach(([text, want], i) => {
    expect(got[i], JSON.stringify(text)).toBe(want);
    expect(referenceHash(text), JSON.stringify(text)).toBe(want);
  });
  // More texts, the two implementations against each other.
  const texts = ["panda 2026-12-17", "a".repeat(300), "\uDFFF\uD800", "日本語のタスク", "e\u0301"];
  const more = await page.evaluate((list) => list.map((t) => hash(t)), texts);
  texts.forEach((t, i) => expect(more[i], t).toBe(referenceHash(t)));
  expect(problems).toEqual([]);
});

// What a stalk of h must draw, from the rules alone.
function expectedStalk(h) {
  const joints = 3 + (h % 3);
  const seg = 15 + ((h >>> 4) % 4);
  const w = 7 + ((h >>> 7) % 3);
  const r = (x) => Math.round(x * 100) / 100;
  const rects = [];
  for (let i = 0; i < joints; i++) {
    rects.push(`<rect class="culm" x="${r(-w / 2)}" y="${-(i + 1) * seg}" width="${w}" height="${r(seg - 1.5)}" rx="2.4"></rect>`);
    rects.push(`<rect class="shine" x="${r(-w / 2 + 1.4)}" y="${-(i + 1) * seg + 2}" width="1.6" height="${seg - 6}" rx="0.8"></rect>`);
  }
  const leaves = [];
  for (let i = 1; i <= joints; i++) {
    if (i < joints && (h >>> (8 + i)) & 1) continue;
    leaves.push([r(((h >>> (12 + i)) & 1 ? 1 : -1) * w / 2), -i * seg]);
  }
  return { joints, seg, w, rects: rects.join(""), leaves };
}

test("stalks: joints, segment, width and leaves from chosen hashes; withered shoots lean by the lowest bit", async ({ page }) => {
  await openFixture(page);
  // Chosen to cover 3, 4 and 5 joints, every segment and width, bare and
  // leafy nodes on both sides.
  const chosen = [0, 1, 2, 0x10, 0x20, 0x30, 0x80, 0x100, 0x35, 0x1ff, 0xffffffff, 0x12345678, 2633718225 >>> 3];
  const drawn = await page.evaluate((list) => list.map((h) => {
    const g = stalk(svgEl("g"), h);
    return {
      rects: [...g.querySelectorAll("rect")].map((r) => r.outerHTML).join(""),
      leaves: [...g.querySelectorAll("path.leaf")].map((p) => p.getAttribute("d").match(/^M(-?[\d.]+) (-?[\d.]+)/).slice(1).map(Number)),
    };
  }), chosen);
  const seen = { joints: new Set(), seg: new Set(), w: new Set() };
  chosen.forEach((h, i) => {
    const want = expectedStalk(h);
    expect(drawn[i].rects, `h=${h}`).toBe(want.rects);
    expect(drawn[i].leaves, `h=${h}`).toEqual(want.leaves);
    seen.joints.add(want.joints);
    seen.seg.add(want.seg);
    seen.w.add(want.w);
  });
  expect([...seen.joints].sort()).toEqual([3, 4, 5]);
  expect(seen.seg.size).toBe(4);
  expect(seen.w.size).toBe(3);

  const shoots = await page.evaluate(() => [1, 2].map((h) => withered(svgEl("g"), h).innerHTML));
  expect(shoots[0]).toContain('d="M0 0C0 -14 2 -22 12 -26"');
  expect(shoots[1]).toContain('d="M0 0C0 -14 -2 -22 -12 -26"');
});

test("the visitor of a perfect day, and the six visitors drawn with their parts", async ({ page }) => {
  await openFixture(page);
  const got = await page.evaluate(() => ({
    names: pandaKinds.map(([name]) => name),
    days: ["2026-12-17", "2026-01-01", "2025-06-30"].map((d) => [panda(d)[0], pandaKinds[hash("panda " + d) % 6][0]]),
    parts: pandaKinds.map(([, draw]) => {
      const g = svgEl("g");
      draw(g);
      return [g.querySelectorAll(".fur").length > 0, g.querySelectorAll(".patch").length > 0];
    }),
  }));
  expect(got.names).toEqual(["Muncher", "Napper", "Cheerer", "Climber", "Tumbler", "Peeker"]);
  for (const [mine, rule] of got.days) expect(mine).toBe(rule);
  for (const p of got.parts) expect(p).toEqual([true, true]);
});

test("drawGrove: positions, sizes and classes of each piece, at most the limit", async ({ page }) => {
  await openFixture(page, { body: '<svg id="g"></svg>' });
  const tasks = [["Write the report", true], ["Call mum", false], ["Buy bamboo", true], ["Write the report", true]];
  const cases = [
    { dry: false, width: 150, height: 72, limit: 12 },
    { dry: true, width: 150, height: 72, limit: 12 },
    { dry: true, width: 150, height: 72, limit: 2 },
    { dry: false, width: 400, height: 120, limit: 12 },
  ];
  for (const c of cases) {
    const drawn = await page.evaluate(({ tasks, c }) => {
      const svg = drawGrove(document.getElementById("g"), tasks, c.dry, c.width, c.height, c.limit);
      return {
        viewBox: svg.getAttribute("viewBox"),
        pieces: [...svg.children].map((g) => [g.getAttribute("class"), g.getAttribute("transform"), g.firstElementChild.getAttribute("class")]),
      };
    }, { tasks, c });
    const pieces = tasks.filter((t) => t[1] || c.dry).slice(0, c.limit);
    const slot = (c.width - 16) / Math.max(pieces.length, 1);
    const scale = Math.min(c.height / 104, Math.max(0.35, slot / 40));
    const want = pieces.map(([text, done], i) => {
      const h = referenceHash(text);
      const x = 8 + slot * (i + 0.5) + (((h >>> 9) % 100) / 100 - 0.5) * slot * 0.35;
      const size = scale * (0.9 + ((h >>> 5) % 20) / 100);
      return [done ? `stalk g${(h >>> 17) % 4}` : "stalk withered", `translate(${x.toFixed(1)} ${c.height}) scale(${size.toFixed(2)})`,
        done ? "culm" : "dry"];
    });
    expect(drawn.viewBox).toBe(`0 0 ${c.width} ${c.height}`);
    expect(drawn.pieces, JSON.stringify(c)).toEqual(want);
  }
  // Two tasks of the same text grow the same stalk; the order places them.
  const same = await page.evaluate(() => {
    const svg = document.getElementById("g");
    return [svg.children[0].innerHTML === svg.children[2].innerHTML, svg.children[0].getAttribute("transform") !== svg.children[2].getAttribute("transform")];
  });
  expect(same).toEqual([true, true]);
});

test("fitScene: more landscape for a wider window, copies edge to edge, never more than twelve", async ({ page }) => {
  await openFixture(page, { body: '<svg id="scene"></svg>' });
  const cases = [
    { width: 1000, height: 260, viewBox: "0 0 1000 260", copies: [] },
    { width: 500, height: 260, viewBox: "0 0 1000 260", copies: [] },
    { width: 3900, height: 260, viewBox: "-2900 0 3900 260", copies: ["translate(0 0) scale(-1 1)", "translate(-2000 0)", "translate(-2000 0) scale(-1 1)"] },
    { width: 100000, height: 260, viewBox: "-99000 0 100000 260", copies: 12 },
    { width: 0, height: 0, viewBox: "0 0 1000 260", copies: [] },
  ];
  for (const c of cases) {
    const got = await page.evaluate(({ width, height }) => {
      const svg = document.getElementById("scene");
      svg.style.width = `${width}px`;
      svg.style.height = `${height}px`;
      svg.style.display = width ? "block" : "none";
      drawPlace(svg, 1, "day");
      const more = svg.querySelector("g.more");
      return {
        viewBox: svg.getAttribute("viewBox"),
        copies: [...more.children].map((u) => u.getAttribute("transform")),
        refs: [...more.children].every((u) => u.getAttribute("href") === "#" + svg.querySelector("g.place").id),
        placeIds: svg.querySelectorAll("g.place").length,
      };
    }, c);
    expect(got.viewBox, `${c.width}`).toBe(c.viewBox);
    if (typeof c.copies === "number") {
      expect(got.copies).toHaveLength(c.copies);
      expect(got.copies[11]).toBe("translate(-12000 0)");
      expect(got.copies[10]).toBe("translate(-10000 0) scale(-1 1)");
    } else {
      expect(got.copies).toEqual(c.copies);
    }
    expect(got.refs).toBe(true);
    expect(got.placeIds).toBe(1);
  }
  // Called again at the same size it keeps the copies it has.
  const kept = await page.evaluate(() => {
    const svg = document.getElementById("scene");
    svg.style.display = "block";
    svg.style.width = "3900px";
    drawPlace(svg, 0, "night");
    const first = svg.querySelector("g.more").firstElementChild;
    fitScene(svg);
    return svg.querySelector("g.more").firstElementChild === first;
  });
  expect(kept).toBe(true);
});

test("drawWorld: at most 24 stalks, dry days with shoots, fallen leaves stop at 9, the panda's mood", async ({ page }) => {
  await openFixture(page, { body: '<svg id="scene"></svg>' });
  const thirty = Array.from({ length: 30 }, (_, i) => [`Task ${i}`, true]);
  const mixed = [["a", true], ["b", false], ["c", true], ["d", false], ["e", true]];
  const cases = [
    { name: "30 finished", o: { tasks: thirty }, stalks: 24, withered: 0, mood: "Cheerer" },
    { name: "a dry day", o: { tasks: mixed, dry: true }, stalks: 3, withered: 2, mood: "Muncher" },
    { name: "today, same tasks", o: { tasks: mixed }, stalks: 3, withered: 0, mood: "Muncher" },
    { name: "no tasks", o: { tasks: [], fallen: 20 }, stalks: 0, withered: 0, mood: "Napper", fallen: 9 },
    { name: "three fallen", o: { tasks: [["x", true]], fallen: 3, mood: "idle" }, stalks: 1, withered: 0, mood: "idle", fallen: 3 },
  ];
  for (const c of cases) {
    const got = await page.evaluate((o) => {
      const svg = drawWorld(document.getElementById("scene"), { sky: "day", ...o });
      return {
        stalks: svg.querySelectorAll(":scope > g.stalk:not(.withered)").length,
        withered: svg.querySelectorAll(":scope > g.stalk.withered").length,
        fallen: [...svg.querySelectorAll(":scope > g.fallen")].map((g) => g.getAttribute("transform")),
        mood: svg.querySelector("g.panda").getAttribute("data-mood"),
        pieces: [...svg.querySelectorAll(":scope > g.stalk")].map((g) => g.getAttribute("transform")),
        sway: svg.querySelectorAll(":scope > g.stalk > g.sway").length,
      };
    }, c.o);
    expect(got.stalks, c.name).toBe(c.stalks);
    expect(got.withered, c.name).toBe(c.withered);
    expect(got.sway, c.name).toBe(c.stalks + c.withered);
    expect(got.mood, c.name).toBe(c.mood);
    const pieces = c.o.tasks.filter((t) => t[1] || c.o.dry).slice(0, 24);
    const slot = Math.min(44, 430 / Math.max(pieces.length, 1));
    expect(got.pieces, c.name).toEqual(pieces.map(([text], i) => {
      const h = referenceHash(text);
      const x = 610 - slot * (i + 0.5) + (((h >>> 9) % 100) / 100 - 0.5) * 12;
      return `translate(${x.toFixed(1)} 240) scale(${(0.95 + ((h >>> 5) % 30) / 100).toFixed(2)})`;
    }));
    const fallen = c.fallen || 0;
    expect(got.fallen, c.name).toEqual(Array.from({ length: fallen }, (_, i) =>
      `translate(${640 - 27 * i - (referenceHash("fl" + i) % 12)} ${246 + (referenceHash("fm" + i) % 8)}) rotate(${(referenceHash("fn" + i) % 60) - 30})`));
  }
});

test("scenes: skies by the hour, every region and thing drawn, unknown ids draw nothing", async ({ page }) => {
  await openFixture(page, { body: '<svg id="scene"></svg>' });
  const got = await page.evaluate(() => {
    const hours = [0, 4, 5, 7, 8, 16, 17, 19, 20, 23].map((h) => skyAt(new Date(2026, 11, 17, h, 30)));
    const svg = document.getElementById("scene");
    const regions = [];
    for (let r = 0; r < 8; r++) {
      drawPlace(svg, r, "dusk");
      regions.push([svg.getAttribute("data-region"), svg.querySelector("g.place").childElementCount > 0,
        svg.querySelector("linearGradient").id, svg.querySelectorAll(".stars .star").length]);
    }
    drawWorld(svg, { sky: "night", mood: "idle", things: Object.keys(garden).concat(["nothing"]), wear: ["crown", "glasses", "scarf", "bell", "hat"] });
    const things = [...svg.querySelectorAll(":scope > g.thing")].map((g) => g.getAttribute("class"));
    const worn = [".w-crown", ".w-glasses", ".w-scarf", ".w-bell"].map((s) => svg.querySelectorAll(s).length);
    return { hours, regions, things, worn };
  });
  expect(got.hours).toEqual(["night", "night", "dawn", "dawn", "day", "day", "dusk", "dusk", "night", "night"]);
  got.regions.forEach((r, i) => expect(r).toEqual([String(i), true, `sky-scene-${i}-dusk`, 40]));
  expect(got.things).toEqual(["blossom", "kite", "pond", "lantern", "telescope", "snowpanda", "stones", "tea", "fireflies"]
    .map((id) => `thing t-${id}`));
  // The first thing for the body only; every head thing in the order worn.
  expect(got.worn).toEqual([1, 1, 1, 0]);
});

test("the large panda by mood: parts, the sleeping one alone with its marks", async ({ page }) => {
  await openFixture(page);
  const got = await page.evaluate(() => Object.fromEntries(["idle", "munch", "sleep", "cheer"].map((mood) => {
    const g = drawPanda(svgEl("g"), mood, ["flower"]);
    const has = (s) => g.querySelectorAll(s).length;
    return [mood, {
      breathe: has(".p-breathe"), zzz: has(".p-zzz path"), arms: has(".p-armL") + has(".p-armR"), eyes: has(".p-eyes"),
      munch: has(".p-munch"), hold: has(".p-hold"), head: g.querySelector(".p-head").getAttribute("transform"),
      flower: has(".w-flower"), tongue: has(".tongue"),
    }];
  })));
  expect(got).toEqual({
    idle: { breathe: 1, zzz: 0, arms: 0, eyes: 1, munch: 0, hold: 1, head: "translate(60 40) rotate(0)", flower: 1, tongue: 0 },
    munch: { breathe: 1, zzz: 0, arms: 0, eyes: 1, munch: 1, hold: 0, head: "translate(60 40) rotate(-2)", flower: 1, tongue: 0 },
    sleep: { breathe: 1, zzz: 3, arms: 0, eyes: 0, munch: 0, hold: 0, head: "translate(34 88) rotate(-8)", flower: 1, tongue: 0 },
    cheer: { breathe: 1, zzz: 0, arms: 2, eyes: 0, munch: 0, hold: 0, head: "translate(60 40) rotate(0)", flower: 1, tongue: 1 },
  });
});

test("svgEl sets the drawing's attributes and never a handler", async ({ page }) => {
  await openFixture(page);
  const got = await page.evaluate(() => {
    const parent = svgEl("g");
    const c = svgEl("circle", { cx: 1, r: 2.5, onclick: "alert(1)", ONLOAD: "x", class: "a b", skip: null }, parent);
    return [parent.innerHTML, c.namespaceURI];
  });
  expect(got).toEqual(['<circle cx="1" r="2.5" class="a b"></circle>', "http://www.w3.org/2000/svg"]);
});

// Random texts of any code units, lone surrogates included: the page's hash
// and the second one always agree.
test("hash agrees with the second implementation on random texts", async ({ page }) => {
  await openFixture(page);
  let seed = 12345;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0);
  const texts = Array.from({ length: 500 }, () => {
    const units = Array.from({ length: next() % 24 }, () => {
      const pick = next() % 4;
      if (pick === 0) return 0xd800 + (next() % 0x800);
      if (pick === 1) return 0x20 + (next() % 0x60);
      return next() % 0x10000;
    });
    return String.fromCharCode(...units);
  });
  const got = await page.evaluate((list) => list.map((t) => hash(t)), texts);
  texts.forEach((t, i) => expect(got[i], JSON.stringify(t)).toBe(referenceHash(t)));
});

test("the same day draws the same scene: two drawings differ only in their place's number", async ({ page }) => {
  await openFixture(page, { body: '<svg id="a"></svg><svg id="b"></svg>' });
  const [a, b] = await page.evaluate(() => {
    const o = { region: 4, sky: "dusk", tasks: [["x", true], ["y", false], ["zz", true]], dry: true, fallen: 4, things: ["tea", "kite"], wear: ["towel", "bow"] };
    const one = drawWorld(document.getElementById("a"), o).innerHTML.replace(/place-\d+/g, "place-N").replace(/sky-a-/g, "sky-");
    const two = drawWorld(document.getElementById("b"), o).innerHTML.replace(/place-\d+/g, "place-N").replace(/sky-b-/g, "sky-");
    return [one, two];
  });
  expect(a).toBe(b);
  expect(a.length).toBeGreaterThan(5000);
});

test("drawWorld after one task changed keeps the other stalks and the panda, and draws what a fresh scene draws", async ({ page }) => {
  await openFixture(page, { body: '<svg id="scene"></svg>' });
  const got = await page.evaluate(() => {
    const svg = document.getElementById("scene");
    const tasks = Array.from({ length: 12 }, (_, i) => [`Task ${i}`, i % 2 === 0]);
    const plain = (node) => node.outerHTML.replace(/place-\d+/g, "place").replace(/ id="[a-z]+"/, "").replace(/sky-[a-z]+-/g, "sky-");
    const parts = () => [...svg.querySelectorAll(":scope > g.stalk, :scope > g.panda")];
    drawWorld(svg, { sky: "day", tasks, panda: { role: "button" } });
    const before = parts();
    tasks[5] = ["Task 5", true];
    drawWorld(svg, { sky: "day", tasks, panda: { role: "button" } });
    const after = parts();
    const fresh = drawWorld(svgEl("svg", { id: "fresh" }, document.body), { sky: "day", tasks, panda: { role: "button" } });
    return {
      same: plain(svg) === plain(fresh),
      kept: after.filter((e) => before.includes(e)).length,
      parts: after.length,
      panda: before.at(-1) === after.at(-1) && after.at(-1).getAttribute("role"),
    };
  });
  // Seven stalks now and the panda: only the stalk of the task ticked is new,
  // though the stalks after it stand elsewhere.
  expect(got).toEqual({ same: true, kept: 7, parts: 8, panda: "button" });
});

test("drawWorld again on the same scene: the same drawing as a fresh one, the landscape kept while place and sky stay", async ({ page }) => {
  await openFixture(page, { body: '<svg id="scene"></svg>' });
  const got = await page.evaluate(() => {
    const a = [["Write", true], ["Call", false], ["Buy", true]];
    const b = Array.from({ length: 30 }, (_, i) => [`Task ${i}`, i % 3 > 0]);
    const steps = [
      { tasks: a, fallen: 2, things: ["pond", "tea"], wear: ["straw"] },
      { tasks: b, dry: true },
      { tasks: [], things: ["kite"] },
      { tasks: a, sky: "night" },
      { tasks: b, sky: "night", region: 3 },
      { tasks: a, sky: "night", region: 3, fallen: 9 },
    ];
    const svg = document.getElementById("scene");
    // Ids are named after the scene and counted per drawing; the drawings compare without them.
    const plain = (node) => node.outerHTML.replace(/place-\d+/g, "place").replace(/ id="scene"/, "").replace(/sky-scene-/g, "sky-x-");
    const out = [];
    let before = null;
    for (const o of steps) {
      const step = { sky: "day", region: 0, ...o };
      drawWorld(svg, step);
      const fresh = svgEl("svg", {}, document.body);
      drawWorld(fresh, step);
      const landscape = svg.querySelector("g.place");
      out.push({ same: plain(svg) === plain(fresh), kept: landscape === before });
      before = landscape;
      fresh.remove();
    }
    return out;
  });
  expect(got).toEqual([
    { same: true, kept: false },
    { same: true, kept: true },
    { same: true, kept: true },
    { same: true, kept: false },
    { same: true, kept: false },
    { same: true, kept: true },
  ]);
});
