// Sound and motion of the main window: short tunes through Web Audio and
// the small animations that answer what the person just did. Sound follows
// the setting, motion the system's reduced-motion wish, and nothing moves
// in a window nobody is looking at.
//
// From the page's other scripts:
//   common.js: $, reducedMotion, startMotion, tr, trk.
//   grove.js: svgEl.
//   game.js: game.
//   page.js: date, today.
"use strict";

let soundOn = true;
let audioCtx = null;
let audioSleepTimer = 0;

// A note: [frequency Hz, offset s, length s, level, wave].
function tuneNote(f, at = 0, length = 0.25, level = 0.12, wave = "sine") {
  return [f, at, length, level, wave];
}

function tuneRun(freqs, every, length, level, wave) {
  return freqs.map((f, i) => tuneNote(f, i * every, length, level, wave));
}

const TUNES = {
  tok: [tuneNote(520, 0, 0.12, 0.16, "triangle"), tuneNote(1260, 0, 0.05, 0.05), tuneNote(700, 0.09, 0.14, 0.12, "triangle")],
  add: [tuneNote(440, 0, 0.1, 0.09, "triangle")],
  undo: [tuneNote(420, 0, 0.12, 0.08, "triangle"), tuneNote(330, 0.07, 0.14, 0.08, "triangle")],
  quest: tuneRun([523, 659, 784], 0.09, 0.4, 0.12, "sine"),
  level: tuneRun([523, 659, 784, 1047, 1319], 0.1, 0.6, 0.12, "sine"),
  sad: tuneRun([392, 349, 294], 0.16, 0.4, 0.08, "sine"),
  pet: [tuneNote(880, 0, 0.09, 0.07), tuneNote(1175, 0.07, 0.14, 0.07)],
  buy: tuneRun([784, 988, 1175], 0.06, 0.25, 0.1, "triangle"),
};

// The audioCtx device is let go 2.5 s after the last tune: an idle one costs
// energy.
function restAudioLater() {
  clearTimeout(audioSleepTimer);
  audioSleepTimer = setTimeout(() => {
    if (audioCtx) audioCtx.suspend().catch(() => {});
  }, 2500);
}

function play(name) {
  if (!soundOn || !Object.prototype.hasOwnProperty.call(TUNES, name)) return;
  try {
    if (!audioCtx) audioCtx = new AudioContext();
    if (audioCtx.state === "suspended") audioCtx.resume().catch(() => {});
    const start = audioCtx.currentTime;
    for (const [f, at, length, level, wave] of TUNES[name]) {
      const osc = audioCtx.createOscillator();
      const gain = audioCtx.createGain();
      osc.type = wave;
      osc.frequency.value = f;
      const t = start + at;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(level, t + 0.006);
      gain.gain.exponentialRampToValueAtTime(0.0001, t + length);
      osc.connect(gain);
      gain.connect(audioCtx.destination);
      osc.start(t);
      osc.stop(t + length + 0.02);
    }
    restAudioLater();
  } catch (e) {
    // No audioCtx device: silence, and nothing else changes.
  }
}

function still() {
  return reducedMotion.matches;
}

// ---- Sprites: small pictures fixed over the window, gone when their
// animation ends.

function makeSprite(className, width, height, draw) {
  const svg = svgEl("svg", { class: `sprite ${className}`.trim(), width, height, viewBox: `0 0 ${width} ${height}`, "aria-hidden": "true" });
  draw(svg);
  document.body.append(svg);
  return svg;
}

function leafSprite(className) {
  return makeSprite(className, 24, 16, (svg) => {
    svgEl("path", { class: "leafsprite", d: "M1 8q10 -9 22 0q-12 9 -22 0z" }, svg);
  });
}

function flySprite(node, frames, timing) {
  const animation = startMotion(node, frames, { fill: "both", ...timing });
  animation.finished.then(() => node.remove(), () => node.remove());
  return animation;
}

function boxCentre(box) {
  return [box.left + box.width / 2, box.top + box.height / 2];
}

function boxOf(thing) {
  return thing && typeof thing.getBoundingClientRect === "function" ? thing.getBoundingClientRect() : thing;
}

// A leaf flies from a finished task to the panda, which then chews.
function feed(from, target) {
  if (still() || !from || !target) return;
  const [x0, y0] = boxCentre(boxOf(from));
  const box = target.getBoundingClientRect();
  const x1 = box.left + box.width / 2;
  const y1 = box.top + box.height * 0.42;
  const mx = x0 + (x1 - x0) * 0.45;
  const my = y0 + (y1 - y0) * 0.6 - 60;
  const leaf = leafSprite("");
  const at = (x, y, turn, scale) => ({ transform: `translate(${x - 12}px, ${y - 8}px) rotate(${turn}deg) scale(${scale})` });
  flySprite(leaf, [at(x0, y0, 0, 0.4), { ...at(mx, my, 160, 1.5), offset: 0.55 }, at(x1, y1, 330, 0.5)],
    { duration: 720, easing: "cubic-bezier(.4,.1,.5,1)" }).finished.then(() => {
    if (!target.querySelector(".p-head")) return;
    target.classList.add("chew");
    setTimeout(() => target.classList.remove("chew"), 900);
  }, () => {});
}

// A dry leaf drops from a removed task's row.
function sadLeaf(box) {
  if (still() || !box) return;
  const x = box.left + 30;
  const y = box.top;
  const at = (dx, dy, turn) => ({ transform: `translate(${x + dx}px, ${y + dy}px) rotate(${turn}deg)` });
  flySprite(leafSprite("dry"), [
    { ...at(0, 0, 0), opacity: 1 },
    { ...at(46, 70, 70), offset: 0.35 },
    { ...at(-24, 170, -40), offset: 0.7 },
    { ...at(20, 280, 30), opacity: 0 },
  ], { duration: 1900, easing: "ease-in-out" });
}

const LEAF_COLOURS = ["", "l1", "l2", "l3"];

// Leaves falling over the whole window.
function shower(n = 46) {
  if (still()) return;
  const height = window.innerHeight;
  for (let i = 0; i < n; i++) {
    const x = Math.random() * window.innerWidth;
    const sway = (Math.random() - 0.5) * 260;
    const turn = (Math.random() - 0.5) * 1400;
    const at = (dx, y, t) => ({ transform: `translate(${x + dx}px, ${y}px) rotate(${t}deg)` });
    flySprite(leafSprite(LEAF_COLOURS[i % 4]), [at(0, -20, 0), at(sway, height * 0.55, turn / 2), at(-sway / 3, height + 50, turn)],
      { duration: 2200 + Math.random() * 1800, delay: Math.random() * 600, easing: "ease-in" });
  }
}

// Five hearts rising from the panda.
function hearts(target) {
  if (still() || !target) return;
  const [cx, cy] = boxCentre(target.getBoundingClientRect());
  for (let i = 0; i < 5; i++) {
    const x = cx + (Math.random() - 0.5) * 60 - 9;
    const y = cy - 30 - 8;
    const drift = (Math.random() - 0.5) * 50;
    const heart = makeSprite("", 18, 16, (svg) => {
      svgEl("path", { class: "heart", d: "M9 15C2 10 0 7 0 4.5A4.5 4.5 0 0 1 9 3a4.5 4.5 0 0 1 9 1.5C18 7 16 10 9 15z" }, svg);
    });
    flySprite(heart, [
      { transform: `translate(${x}px, ${y}px) scale(0.3)`, opacity: 1 },
      { transform: `translate(${x + drift}px, ${y - 80}px) scale(1)`, opacity: 0 },
    ], { duration: 900 + Math.random() * 400, delay: 70 * i, easing: "ease-out" });
  }
}

const SULK_WORDS = [trk("Letting go is fine."), trk("Not everything has to grow."), trk("Oh. Well, less to carry."), trk("Poor little leaf.")];
const PET_WORDS = [trk("Hehe, that tickles!"), trk("More behind the ear, please."), trk("Best hands in the valley."),
  trk("I was just about to ask."), trk("Friends!"), trk("One more task and then a nap?")];

function anyOf(list) {
  return list[Math.floor(Math.random() * list.length)];
}

let sulkTimer = 0;

// The day panda's short sulk with a word of comfort.
function sulk() {
  if (still()) return;
  const scene = $("grove");
  const says = $("says");
  const pandaGroup = scene && scene.querySelector(".panda");
  if (!pandaGroup) return;
  pandaGroup.classList.add("sulking");
  if (says) {
    says.textContent = tr(anyOf(SULK_WORDS));
    says.hidden = false;
  }
  clearTimeout(sulkTimer);
  sulkTimer = setTimeout(() => {
    const now = scene.querySelector(".panda");
    if (now) now.classList.remove("sulking");
    if (!says) return;
    says.textContent = typeof game !== "undefined" && game ? game.says : "";
    const shownToday = typeof date === "undefined" || typeof today === "undefined" || date === today;
    says.hidden = !shownToday;
  }, 2800);
}

function petWords() {
  return tr(anyOf(PET_WORDS));
}

// ---- Resting: every animation stands still while nobody looks.

function restWhenUnseen() {
  document.body.classList.toggle("resting", document.hidden || !document.hasFocus());
}

window.addEventListener("focus", restWhenUnseen);
window.addEventListener("blur", restWhenUnseen);
document.addEventListener("visibilitychange", restWhenUnseen);
restWhenUnseen();
