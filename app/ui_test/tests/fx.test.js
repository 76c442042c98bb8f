// Sounds and effects on a page of their own: Web Audio replaced by a spy
// that records every context, note and level; reduced motion; a window
// that rests while nobody looks at it.
const { test, expect } = require("@playwright/test");
const { openFixture } = require("./fixture");

const SCRIPTS = ["common.js", "grove.js", "scene.js", "fx.js"];
const BODY = '<svg id="grove" class="grove"></svg><p id="says" class="says"></p><ul><li id="row">A task</li></ul>';

// Stands in for Web Audio before the page's scripts run.
function spyAudio() {
  const log = { contexts: 0, notes: [], states: [] };
  window.audioLog = log;
  class Param {
    constructor(note, name) { this.note = note; this.name = name; this.value = 0; }
    setValueAtTime(v, t) { this.note[this.name].push(["set", v, t]); }
    linearRampToValueAtTime(v, t) { this.note[this.name].push(["linear", v, t]); }
    exponentialRampToValueAtTime(v, t) { this.note[this.name].push(["exp", v, t]); }
  }
  class Spy {
    constructor() {
      log.contexts++;
      this.state = "running";
      this.currentTime = 0;
      this.destination = {};
    }
    createOscillator() {
      const note = { gain: [] };
      log.notes.push(note);
      const osc = { type: "sine", frequency: { value: 0 }, connect() {} };
      osc.start = (t) => { note.start = t; note.wave = osc.type; note.f = osc.frequency.value; };
      osc.stop = (t) => { note.stop = t; };
      this.last = note;
      return osc;
    }
    createGain() {
      return { gain: new Param(this.last, "gain"), connect() {} };
    }
    suspend() { this.state = "suspended"; log.states.push(["suspend", Date.now()]); return Promise.resolve(); }
    resume() { this.state = "running"; log.states.push(["resume", Date.now()]); return Promise.resolve(); }
  }
  window.AudioContext = Spy;
}

// Each tune as its table gives it: [frequency, offset, length, level, wave].
const TUNES = {
  tok: [[520, 0, 0.12, 0.16, "triangle"], [1260, 0, 0.05, 0.05, "sine"], [700, 0.09, 0.14, 0.12, "triangle"]],
  add: [[440, 0, 0.1, 0.09, "triangle"]],
  undo: [[420, 0, 0.12, 0.08, "triangle"], [330, 0.07, 0.14, 0.08, "triangle"]],
  quest: [[523, 0, 0.4, 0.12, "sine"], [659, 0.09, 0.4, 0.12, "sine"], [784, 0.18, 0.4, 0.12, "sine"]],
  level: [[523, 0, 0.6, 0.12, "sine"], [659, 0.1, 0.6, 0.12, "sine"], [784, 0.2, 0.6, 0.12, "sine"], [1047, 0.3, 0.6, 0.12, "sine"], [1319, 0.4, 0.6, 0.12, "sine"]],
  sad: [[392, 0, 0.4, 0.08, "sine"], [349, 0.16, 0.4, 0.08, "sine"], [294, 0.32, 0.4, 0.08, "sine"]],
  pet: [[880, 0, 0.09, 0.07, "sine"], [1175, 0.07, 0.14, 0.07, "sine"]],
  buy: [[784, 0, 0.25, 0.1, "triangle"], [988, 0.06, 0.25, 0.1, "triangle"], [1175, 0.12, 0.25, 0.1, "triangle"]],
};

const close = (a, b) => Math.abs(a - b) < 1e-9;

test("each tune: its notes, offsets, levels and envelopes; an unknown tune plays nothing", async ({ page }) => {
  await page.addInitScript(spyAudio);
  await openFixture(page, { scripts: SCRIPTS, body: BODY });
  for (const [name, want] of Object.entries(TUNES)) {
    const notes = await page.evaluate((n) => {
      audioLog.notes = [];
      play(n);
      return audioLog.notes;
    }, name);
    expect(notes.length, name).toBe(want.length);
    notes.forEach((note, i) => {
      const [f, at, length, level, wave] = want[i];
      expect([note.f, note.wave], `${name} ${i}`).toEqual([f, wave]);
      expect(close(note.start, at), `${name} ${i} start`).toBe(true);
      expect(close(note.stop, at + length + 0.02), `${name} ${i} stop`).toBe(true);
      const [set, rise, fall] = note.gain;
      expect([set[0], set[1]], name).toEqual(["set", 0]);
      expect(close(set[2], at)).toBe(true);
      expect([rise[0], rise[1]], name).toEqual(["linear", level]);
      expect(close(rise[2], at + 0.006)).toBe(true);
      expect([fall[0], fall[1]], name).toEqual(["exp", 0.0001]);
      expect(close(fall[2], at + length)).toBe(true);
    });
  }
  expect(await page.evaluate(() => { audioLog.notes = []; play("fanfare"); play("toString"); return [audioLog.notes.length, audioLog.contexts]; }))
    .toEqual([0, 1]);
});

test("with sound off no audio context is ever made; the context sleeps 2.5 s after the last tune", async ({ page }) => {
  await page.addInitScript(spyAudio);
  await openFixture(page, { scripts: SCRIPTS, body: BODY, timers: true });
  expect(await page.evaluate(() => { soundOn = false; for (const t of ["tok", "level", "buy"]) play(t); return audioLog.contexts; })).toBe(0);
  await page.evaluate(() => { soundOn = true; play("tok"); });
  await page.clock.runFor(1500);
  await page.evaluate(() => play("add"));
  await page.clock.runFor(2400);
  expect(await page.evaluate(() => [audioLog.contexts, audioLog.states.filter(([s]) => s === "suspend").length])).toEqual([1, 0]);
  await page.clock.runFor(200);
  const states = await page.evaluate(() => audioLog.states);
  expect(states.map(([s]) => s)).toEqual(["suspend"]);
  // The next tune wakes the same context.
  await page.evaluate(() => play("pet"));
  expect(await page.evaluate(() => [audioLog.contexts, audioLog.states.map(([s]) => s)])).toEqual([1, ["suspend", "resume"]]);
});

test("a missing audio device is silence and nothing else", async ({ page }) => {
  await page.addInitScript(() => { window.AudioContext = function () { throw new Error("no device"); }; });
  const problems = await openFixture(page, { scripts: SCRIPTS, body: BODY });
  expect(await page.evaluate(() => { play("tok"); play("level"); return "played"; })).toBe("played");
  expect(problems).toEqual([]);
});

test("effects draw sprites that go away; under reduced motion none, no sulk, yet the sayings change", async ({ page }) => {
  await openFixture(page, { scripts: SCRIPTS, body: BODY, timers: true });
  await page.evaluate(() => drawWorld($("grove"), { sky: "day", tasks: [["a", true]] }));
  const sprites = () => page.locator("svg.sprite").count();
  const made = await page.evaluate(() => {
    feed($("row"), $("grove").querySelector(".panda"));
    sadLeaf($("row").getBoundingClientRect());
    shower();
    hearts($("grove").querySelector(".panda"));
    const count = (s) => document.querySelectorAll(s).length;
    return [count("svg.sprite"), count("svg.sprite.dry"), count("svg.sprite.l3"), count("svg.sprite path.heart")];
  });
  expect(made).toEqual([1 + 1 + 46 + 5, 1, 11, 5]);
  // Each sprite goes when its animation ends, and its motion lets go of it
  // (a motion is kept for the page's life); the fed panda chews 900 ms.
  const held = await page.evaluate(async () => {
    const motions = [...document.querySelectorAll("svg.sprite")].flatMap((a) => a.getAnimations());
    motions.forEach((x) => x.finish());
    for (let i = 0; i < 5; i++) await null;
    return motions.filter((x) => x.effect !== null).length;
  });
  expect(held).toBe(0);
  expect(await sprites()).toBe(0);
  await expect(page.locator("#grove .panda")).toHaveClass(/chew/);
  await page.clock.runFor(900);
  await expect(page.locator("#grove .panda")).not.toHaveClass(/chew/);

  await page.evaluate(() => sulk());
  await expect(page.locator("#grove .panda")).toHaveClass(/sulking/);
  const words = ["Letting go is fine.", "Not everything has to grow.", "Oh. Well, less to carry.", "Poor little leaf."];
  expect(words).toContain(await page.locator("#says").textContent());
  await page.clock.runFor(2700);
  await expect(page.locator("#grove .panda")).toHaveClass(/sulking/);
  await page.clock.runFor(100);
  await expect(page.locator("#grove .panda")).not.toHaveClass(/sulking/);

  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.evaluate(() => {
    $("says").textContent = "";
    feed($("row"), $("grove").querySelector(".panda"));
    sadLeaf($("row").getBoundingClientRect());
    shower(10);
    hearts($("grove").querySelector(".panda"));
    sulk();
  });
  expect(await sprites()).toBe(0);
  await expect(page.locator("#grove .panda")).not.toHaveClass(/sulking/);
  await expect(page.locator("#says")).toHaveText("");
  const pets = await page.evaluate(() => Array.from({ length: 40 }, () => petWords()));
  expect(new Set(pets).size).toBeGreaterThan(3);
  for (const p of pets) {
    expect(["Hehe, that tickles!", "More behind the ear, please.", "Best hands in the valley.", "I was just about to ask.",
      "Friends!", "One more task and then a nap?"]).toContain(p);
  }
});

test("a window nobody looks at rests: the panda stops breathing and the bamboo stops swaying", async ({ page }) => {
  await openFixture(page, { scripts: SCRIPTS, body: BODY });
  await page.evaluate(() => drawWorld($("grove"), { sky: "day", tasks: [["a", true]], mood: "idle" }));
  const state = () => page.evaluate(() => {
    const breathe = getComputedStyle(document.querySelector("#grove .p-breathe"));
    const sway = getComputedStyle(document.querySelector("#grove .sway"));
    return [document.body.classList.contains("resting"), breathe.animationName, breathe.animationPlayState, sway.animationPlayState];
  });
  await page.evaluate(() => { document.hasFocus = () => true; window.dispatchEvent(new Event("focus")); });
  expect(await state()).toEqual([false, "p-breathe", "running", "running"]);
  await page.evaluate(() => { document.hasFocus = () => false; window.dispatchEvent(new Event("blur")); });
  expect(await state()).toEqual([true, "p-breathe", "paused", "paused"]);
  await page.evaluate(() => { document.hasFocus = () => true; window.dispatchEvent(new Event("focus")); });
  expect((await state())[0]).toBe(false);
  await page.emulateMedia({ reducedMotion: "reduce" });
  expect((await state())[1]).toBe("none");
});

test("the scene's steady motions move in steps on one beat of 50 ms, so the page repaints only when something moved", async ({ page }) => {
  await openFixture(page, { scripts: SCRIPTS, body: BODY });
  await page.evaluate(() => { document.hasFocus = () => true; window.dispatchEvent(new Event("focus")); });
  const motions = (options) => page.evaluate((o) => {
    drawWorld($("grove"), o);
    return $("grove").getAnimations({ subtree: true }).map((a) => {
      const style = getComputedStyle(a.effect.target);
      const timing = a.effect.getTiming();
      const stills = a.effect.getKeyframes().filter((k) => /^(step-end|steps\(1(, end)?\))$/.test(k.easing)).map((k) => k.offset);
      const intervals = new Set(a.effect.getKeyframes().map((k) => k.computedOffset)).size - 1;
      return { name: a.animationName, easing: style.animationTimingFunction, duration: timing.duration, delay: timing.delay, stills, intervals };
    });
  }, options);
  const seen = [
    ...await motions({ sky: "night", tasks: [["a", true], ["b", false]], mood: "idle", things: ["kite", "fireflies"] }),
    ...await motions({ sky: "day", tasks: [["a", false]], mood: "sleep" }),
  ];
  expect([...new Set(seen.map((m) => m.name))].sort()).toEqual(["drift", "glow", "p-blink", "p-breathe", "p-nod", "p-zzz", "sway"]);
  for (const m of seen) {
    expect(m.duration % 50, m.name).toBe(0);
    expect(m.delay % 50, m.name).toBe(0);
    if (m.name === "p-blink") expect(m.stills, m.name).toEqual([0, 0.99]);
    else expect(m.easing, m.name).toMatch(/^steps\(\d+\)$/);
    if (m.name !== "p-blink") expect(m.duration / m.intervals / Number(m.easing.match(/\d+/)[0]), m.name).toBe(50);
  }
});

test("chewing and sulking move the panda's head on its body, never off it", async ({ page }) => {
  await openFixture(page, {
    scripts: ["common.js", "grove.js", "scene.js", "fx.js"],
    body: '<svg id="grove" class="grove" viewBox="0 0 860 120" width="860" height="120"></svg><p id="says"></p>',
  });
  const offset = (mood) => page.evaluate((m) => {
    const svg = $("grove");
    svg.replaceChildren();
    drawWorld(svg, { tasks: [["a", true]], seed: 3 });
    const panda = svg.querySelector(".panda");
    const head = () => svg.querySelector(".p-head").getBoundingClientRect();
    for (const a of svg.getAnimations({ subtree: true })) a.pause();
    const still = head();
    if (!m) return 0;
    panda.classList.add(m);
    // Halfway through the motion, where it leans the most.
    let found = 0;
    for (const a of svg.querySelector(".p-head").getAnimations({ subtree: true })) {
      if (a.animationName !== (m === "chew" ? "chew" : "sulk")) continue;
      found += 1;
      a.pause();
      a.currentTime = a.effect.getTiming().duration / 2;
    }
    if (!found) return -1;
    const moved = head();
    return Math.max(Math.abs(moved.left - still.left), Math.abs(moved.top - still.top));
  }, mood);
  for (const mood of ["chew", "sulking"]) {
    const moved = await offset(mood);
    expect(moved, mood).toBeGreaterThanOrEqual(0);
    expect(moved, mood).toBeLessThan(8);
  }
});
