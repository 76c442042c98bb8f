// The panda's world as a picture: the large panda with its moods and worn
// things, the garden things, the eight landscapes under four skies, and the
// whole scene of a day, widened to fill its window. Colours come from
// classes and the sky attribute only (scene.css), so day, night and theme
// are one switch.
//
// From the page's other scripts:
//   common.js: keepInOrder.
//   grove.js: clearDrawing, hash, pieceClass, piecesOf, stalk, svgEl, withered.
"use strict";

// Numbers the `place` groups of the page, so every copy refers to its own.
let placeCount = 0;

// ---- The large panda, on a 120 by 120 field with its feet at y = 118.

const HEAD_WEAR = {
  flower(g) {
    const f = svgEl("g", { class: "w-flower", transform: "translate(24 -31)" }, g);
    for (let i = 0; i < 5; i++) {
      svgEl("ellipse", { class: "petal", cx: 0, cy: -5, rx: 3.4, ry: 5, transform: `rotate(${i * 72})` }, f);
    }
    svgEl("circle", { class: "gold", cx: 0, cy: 0, r: 2.8 }, f);
  },
  straw(g) {
    const f = svgEl("g", { class: "w-straw" }, g);
    svgEl("ellipse", { class: "straw", cx: 0, cy: -21, rx: 42, ry: 7 }, f);
    svgEl("path", { class: "straw", d: "M-21 -22q1 -20 21 -20t21 20z" }, f);
    svgEl("path", { class: "band", d: "M-21 -24h42v5h-42z" }, f);
  },
  leafcap(g) {
    const f = svgEl("g", { class: "w-leafcap" }, g);
    svgEl("path", { class: "cap", d: "M-27 -15q4 -20 27 -21q23 1 27 21q-27 -7 -54 0z" }, f);
    svgEl("path", { class: "vein", d: "M0 -35v20" }, f);
    svgEl("path", { class: "leaf", d: "M0 -36q6 -10 15 -9q-5 9 -15 9z" }, f);
  },
  towel(g) {
    const f = svgEl("g", { class: "w-towel" }, g);
    svgEl("rect", { class: "towel", x: -20, y: -40, width: 40, height: 15, rx: 5 }, f);
    svgEl("rect", { class: "stripe", x: -20, y: -34, width: 40, height: 3.5 }, f);
  },
  beanie(g) {
    const f = svgEl("g", { class: "w-beanie" }, g);
    svgEl("path", { class: "wool", d: "M-26 -18q0 -24 26 -24t26 24z" }, f);
    svgEl("rect", { class: "snow", x: -28, y: -22, width: 56, height: 8, rx: 4 }, f);
    svgEl("circle", { class: "snow", cx: 0, cy: -44, r: 6 }, f);
  },
  crown(g) {
    const f = svgEl("g", { class: "w-crown" }, g);
    svgEl("path", { class: "crownbody", d: "M-18 -20l-2 -18l10 9l10 -14l10 14l10 -9l-2 18z" }, f);
    for (const [x, y] of [[-20, -38], [0, -43], [20, -38]]) svgEl("circle", { class: "gold", cx: x, cy: y, r: 2.6 }, f);
  },
  glasses(g) {
    const f = svgEl("g", { class: "w-glasses" }, g);
    svgEl("circle", { class: "rim", cx: -11, cy: 1, r: 8 }, f);
    svgEl("circle", { class: "rim", cx: 11, cy: 1, r: 8 }, f);
    svgEl("path", { class: "rim", d: "M-3 0q3 -3 6 0M-19 0l-11 -4M19 0l11 -4" }, f);
  },
  shades(g) {
    const f = svgEl("g", { class: "w-shades" }, g);
    svgEl("path", { class: "dark", d: "M-20 -4h16q1 11 -8 11t-8 -11zM4 -4h16q1 11 -8 11t-8 -11z" }, f);
    svgEl("path", { class: "rim", d: "M-4 -3h8M-20 -3l-10 -3M20 -3l10 -3" }, f);
    svgEl("path", { class: "glint", d: "M-16 -1l3 0M8 -1l3 0" }, f);
  },
};

const BODY_WEAR = {
  scarf(g) {
    const f = svgEl("g", { class: "w-scarf", transform: "translate(60 66)" }, g);
    svgEl("path", { class: "scarf", d: "M-24 0q24 10 48 0v8q-24 10 -48 0z" }, f);
    svgEl("path", { class: "scarf", d: "M8 8l4 22h-9l-3 -20z" }, f);
  },
  bow(g) {
    const f = svgEl("g", { class: "w-bow", transform: "translate(60 66)" }, g);
    svgEl("path", { class: "bow", d: "M0 8l-13 -7v14zM0 8l13 -7v14z" }, f);
    svgEl("circle", { class: "knot", cx: 0, cy: 8, r: 3.2 }, f);
  },
  bell(g) {
    const f = svgEl("g", { class: "w-bell", transform: "translate(60 66)" }, g);
    svgEl("path", { class: "collar", d: "M-24 1q24 9 48 0v5q-24 9 -48 0z" }, f);
    svgEl("path", { class: "gold", d: "M-5 19q0 -9 5 -9t5 9z" }, f);
    svgEl("circle", { class: "gold", cx: 0, cy: 20, r: 1.8 }, f);
  },
};

function pandaHead(g, x, y, mood, tilt, wear) {
  const place = svgEl("g", { class: "p-head", transform: `translate(${x} ${y}) rotate(${tilt})` }, g);
  const head = svgEl("g", { class: "p-nod" }, place);
  const ears = svgEl("g", { class: "p-ears" }, head);
  svgEl("circle", { class: "patch", cx: -22, cy: -20, r: 10 }, ears);
  svgEl("circle", { class: "patch", cx: 22, cy: -20, r: 10 }, ears);
  svgEl("ellipse", { class: "fur", cx: 0, cy: 0, rx: 31, ry: 27 }, head);
  svgEl("path", { class: "shade", d: "M-26 10q26 22 52 0q-26 12 -52 0z" }, head);
  svgEl("ellipse", { class: "patch", cx: -11, cy: 1, rx: 7.5, ry: 10, transform: "rotate(28 -11 1)" }, head);
  svgEl("ellipse", { class: "patch", cx: 11, cy: 1, rx: 7.5, ry: 10, transform: "rotate(-28 11 1)" }, head);
  svgEl("ellipse", { class: "blush", cx: -19, cy: 12, rx: 5, ry: 3 }, head);
  svgEl("ellipse", { class: "blush", cx: 19, cy: 12, rx: 5, ry: 3 }, head);
  if (mood === "asleep") {
    svgEl("path", { class: "eyeline", d: "M-15 2q4 4 8 0M7 2q4 4 8 0" }, head);
  } else if (mood === "happy") {
    svgEl("path", { class: "eyeline", d: "M-15 3q4 -6 8 0M7 3q4 -6 8 0" }, head);
  } else {
    const eyes = svgEl("g", { class: "p-eyes" }, head);
    for (const ex of [-11, 11]) {
      svgEl("circle", { class: "eye", cx: ex, cy: 1, r: 3.6 }, eyes);
      svgEl("circle", { class: "pupil", cx: ex + 0.6, cy: 1.4, r: 2.2 }, eyes);
      svgEl("circle", { class: "glint", cx: ex + 1.4, cy: 0, r: 0.8 }, eyes);
    }
  }
  svgEl("path", { class: "nose", d: "M-4 10q4 -2 8 0q-1 3 -4 4q-3 -1 -4 -4z" }, head);
  if (mood === "happy") {
    svgEl("path", { class: "mouthopen", d: "M-6 16q6 9 12 0z" }, head);
    svgEl("path", { class: "tongue", d: "M-3 19q3 3 6 0q-3 -1 -6 0z" }, head);
  } else if (mood === "asleep") {
    svgEl("path", { class: "mouth", d: "M-3 17q3 2 6 0" }, head);
  } else {
    svgEl("path", { class: "mouth", d: "M-5 16q2.5 2 5 0q2.5 2 5 0" }, head);
  }
  for (const id of wear) if (HEAD_WEAR[id]) HEAD_WEAR[id](head);
  return place;
}

function heldCane(g, className) {
  const cane = svgEl("g", { class: className }, g);
  svgEl("rect", { class: "held", x: 80, y: 28, width: 6, height: 70, rx: 2.5, transform: "rotate(12 83 63)" }, cane);
  svgEl("path", { class: "leaf", d: "M82 32q10 -8 22 -4q-10 8 -22 4zM80 42q-4 -12 2 -20q4 10 -2 20z" }, cane);
  svgEl("ellipse", { class: "patch", cx: 80, cy: 78, rx: 8, ry: 12, transform: "rotate(-30 80 78)" }, cane);
  return cane;
}

function zMark(g, x, y, size) {
  svgEl("path", { class: "z", d: `M${x} ${y}h${size}l${-size} ${size}h${size}` }, g);
}

// The large panda: mood "idle" (default), "munch", "sleep" or "cheer",
// wearing the given ids (unknown ones draw nothing).
function drawPanda(g, mood = "idle", wear = []) {
  const worn = Array.isArray(wear) ? wear : [];
  stirScene();
  svgEl("ellipse", { class: "p-shadow", cx: 60, cy: 117, rx: 40, ry: 5 }, g);
  if (mood === "sleep") {
    const body = svgEl("g", { class: "p-breathe" }, g);
    svgEl("ellipse", { class: "fur", cx: 70, cy: 100, rx: 40, ry: 17 }, body);
    svgEl("path", { class: "patch", d: "M52 86q18 -8 36 0v26q-18 6 -36 0z" }, body);
    svgEl("ellipse", { class: "patch", cx: 102, cy: 108, rx: 10, ry: 7 }, body);
    svgEl("ellipse", { class: "patch", cx: 52, cy: 112, rx: 11, ry: 5 }, g);
    pandaHead(g, 34, 88, "asleep", -8, worn);
    const zzz = svgEl("g", { class: "p-zzz" }, g);
    zMark(zzz, 62, 58, 7);
    zMark(zzz, 72, 46, 9);
    zMark(zzz, 84, 32, 11);
    return g;
  }
  const body = svgEl("g", { class: "p-breathe" }, g);
  svgEl("ellipse", { class: "fur", cx: 60, cy: 88, rx: 30, ry: 28 }, body);
  svgEl("ellipse", { class: "belly", cx: 60, cy: 94, rx: 18, ry: 16 }, body);
  for (const [x, turn] of [[38, -25], [82, 25]]) {
    svgEl("ellipse", { class: "patch", cx: x, cy: 110, rx: 12, ry: 8, transform: `rotate(${turn} ${x} 110)` }, body);
    svgEl("ellipse", { class: "pad", cx: x, cy: 111, rx: 5, ry: 3.5 }, body);
    for (const dx of [-5, 0, 5]) svgEl("circle", { class: "pad", cx: x + dx, cy: 105, r: 1.5 }, body);
  }
  if (mood === "cheer") {
    svgEl("path", { class: "patch", d: "M32 66q28 12 56 0v10q-28 12 -56 0z" }, body);
    const left = svgEl("g", { class: "p-armL" }, g);
    svgEl("ellipse", { class: "patch", cx: 30, cy: 56, rx: 8, ry: 18, transform: "rotate(-30 30 56)" }, left);
    const right = svgEl("g", { class: "p-armR" }, g);
    svgEl("ellipse", { class: "patch", cx: 90, cy: 56, rx: 8, ry: 18, transform: "rotate(30 90 56)" }, right);
  } else {
    svgEl("path", { class: "patch", d: "M31 70q29 -12 58 0v12q-29 -10 -58 0z" }, body);
    svgEl("ellipse", { class: "patch", cx: 38, cy: 88, rx: 8, ry: 15, transform: "rotate(20 38 88)" }, body);
  }
  const onBody = worn.find((id) => BODY_WEAR[id]);
  if (onBody) BODY_WEAR[onBody](g);
  const headMood = mood === "cheer" ? "happy" : "awake";
  pandaHead(g, 60, 40, headMood, mood === "munch" ? -2 : 0, worn);
  if (mood === "munch" || mood === "idle") heldCane(g, mood === "munch" ? "p-munch" : "p-hold");
  return g;
}

// ---- Garden things, in the world's coordinates.

const garden = {
  pond(g) {
    svgEl("ellipse", { class: "water", cx: 330, cy: 238, rx: 78, ry: 12 }, g);
    svgEl("path", { class: "glint", d: "M300 234q20 -3 40 0" }, g);
    for (const [x, y] of [[296, 240], [340, 235], [365, 242]]) svgEl("ellipse", { class: "pad", cx: x, cy: y, rx: 9, ry: 3.5 }, g);
    svgEl("circle", { class: "petal", cx: 340, cy: 233, r: 3 }, g);
  },
  stones(g) {
    for (const [x, y] of [[560, 243], [606, 246], [648, 241]]) svgEl("ellipse", { class: "stone", cx: x, cy: y, rx: 14, ry: 4 }, g);
  },
  lantern(g) {
    svgEl("circle", { class: "glow", cx: 256, cy: 184, r: 26 }, g);
    svgEl("rect", { class: "wood", x: 229, y: 160, width: 6, height: 82 }, g);
    svgEl("path", { class: "wood", d: "M232 162h26v4h-26z" }, g);
    svgEl("path", { class: "wood", d: "M256 166v6" }, g);
    svgEl("ellipse", { class: "paper", cx: 256, cy: 184, rx: 11, ry: 13 }, g);
    svgEl("path", { class: "rib", d: "M245 180h22M245 188h22" }, g);
  },
  tea(g) {
    svgEl("rect", { class: "wood", x: 642, y: 226, width: 62, height: 6, rx: 2 }, g);
    svgEl("path", { class: "wood", d: "M648 232v12M698 232v12" }, g);
    svgEl("path", { class: "pot", d: "M656 226q0 -14 12 -14t12 14zM680 218l8 -4" }, g);
    svgEl("rect", { class: "cup", x: 688, y: 219, width: 8, height: 7, rx: 2 }, g);
    svgEl("path", { class: "steam", d: "M692 214q-3 -5 0 -10t0 -10M668 208q-3 -5 0 -10" }, g);
  },
  blossom(g) {
    svgEl("path", { class: "trunk", d: "M178 242l2 -58q-12 -14 -22 -20l4 -3q10 6 20 16q8 -14 18 -20l3 4q-12 8 -16 20l1 61z" }, g);
    for (const [x, y, r] of [[150, 140, 24], [185, 118, 30], [222, 138, 22], [190, 156, 22]]) {
      svgEl("circle", { class: "bloom", cx: x, cy: y, r }, g);
    }
    for (const [x, y] of [[132, 196], [214, 186], [246, 214], [160, 222]]) svgEl("ellipse", { class: "petal", cx: x, cy: y, rx: 2.6, ry: 1.6 }, g);
  },
  fireflies(g) {
    const spots = [[290, 190], [352, 172], [410, 206], [480, 182], [560, 200], [630, 176], [712, 196]];
    spots.forEach(([x, y], i) => svgEl("circle", { class: `fly${i % 2 ? " late" : ""}`, cx: x, cy: y, r: 2.4 }, g));
  },
  kite(g) {
    svgEl("path", { class: "string", d: "M452 88q120 40 290 102" }, g);
    svgEl("path", { class: "kitebody", d: "M452 34l20 24l-20 30l-20 -30z" }, g);
    svgEl("path", { class: "gold", d: "M452 34l20 24h-40z" }, g);
    svgEl("path", { class: "string", d: "M452 88q-6 10 2 18t0 16" }, g);
  },
  snowpanda(g) {
    svgEl("circle", { class: "snow", cx: 486, cy: 228, r: 16 }, g);
    svgEl("circle", { class: "snow", cx: 486, cy: 204, r: 11 }, g);
    svgEl("circle", { class: "patch", cx: 478, cy: 194, r: 3.5 }, g);
    svgEl("circle", { class: "patch", cx: 494, cy: 194, r: 3.5 }, g);
    svgEl("circle", { class: "patch", cx: 482, cy: 203, r: 2 }, g);
    svgEl("circle", { class: "patch", cx: 490, cy: 203, r: 2 }, g);
    svgEl("path", { class: "scarf", d: "M475 213q11 5 22 0v4q-11 5 -22 0zM492 216l3 10h-4l-2 -9z" }, g);
  },
  telescope(g) {
    svgEl("path", { class: "tripod", d: "M573 212l-11 30M573 212l11 30M573 212v30" }, g);
    svgEl("rect", { class: "tube", x: 558, y: 196, width: 30, height: 8, rx: 3, transform: "rotate(-28 573 200)" }, g);
  },
};

const THINGS_BEHIND = ["blossom", "kite", "pond", "lantern", "telescope", "snowpanda", "stones"];
const THINGS_FRONT = ["tea", "fireflies"];

function drawThing(svg, id) {
  if (!Object.prototype.hasOwnProperty.call(garden, id)) return null;
  const g = svgEl("g", { class: `thing t-${id}` }, svg);
  garden[id](g);
  return g;
}

// ---- Landscapes. Shapes come from two seeded rules, so they match
// everywhere.

function hills(seed, base, amp, n) {
  const pts = [];
  for (let i = 0; i <= n; i++) {
    pts.push([Math.round(-20 + 1040 * i / n), Math.round(base - (hash(seed + "." + i) % 1000) / 1000 * amp)]);
  }
  let d = `M${pts[0][0]} ${pts[0][1]}`;
  for (let i = 1; i < pts.length; i++) {
    const [x0, y0] = pts[i - 1];
    const [x1, y1] = pts[i];
    const mid = (x0 + x1) / 2;
    d += `C${mid} ${y0} ${mid} ${y1} ${x1} ${y1}`;
  }
  return d + "L1020 270L-20 270Z";
}

function ridge(seed, base, amp, step = 50) {
  let h = seed >>> 0;
  const pts = [];
  for (let x = -20; x <= 1020; x += step) {
    h = (Math.imul((h ^ 0x9E3779B9) >>> 0, 1664525) + 1013904223) >>> 0;
    pts.push(`${x} ${Math.round(base - ((h >>> 8) % 1000) / 1000 * amp)}`);
  }
  const last = -20 + Math.floor(1040 / step) * step;
  return `M${pts.join("L")}L${last} 270L-20 270Z`;
}

function mist(g, y) {
  svgEl("path", { class: "mist", d: `M-20 ${y}q260 -14 520 0t520 0v12q-260 10 -520 0t-520 0z` }, g);
}

const LANDSCAPES = [
  (g) => {
    svgEl("path", { class: "far", d: hills("v1", 150, 90, 7) }, g);
    svgEl("path", { class: "near", d: hills("v2", 182, 60, 6) }, g);
    for (let i = 0; i < 26; i++) {
      const x = 12 + 39 * i + (hash("b" + i) % 18);
      const top = 92 + (hash("c" + i) % 60);
      svgEl("path", { class: "reed", d: `M${x} 222L${x} ${top}` }, g);
      svgEl("path", { class: "reedleaf", d: `M${x} ${top + 20}q8 -6 16 -4q-8 6 -16 4zM${x} ${top + 40}q-8 -6 -16 -4q8 6 16 4z` }, g);
    }
  },
  (g) => {
    svgEl("path", { class: "far", d: hills("r1", 120, 80, 5) }, g);
    mist(g, 150);
    svgEl("path", { class: "near", d: hills("r2", 160, 70, 7) }, g);
    mist(g, 186);
    const deck = (x) => 206 - 94 * Math.sin(((x - 90) / 430) * Math.PI) * 0.53;
    let arch = "M90 206";
    for (let x = 100; x <= 520; x += 10) arch += `L${x} ${Math.round(deck(x))}`;
    svgEl("path", { class: "bridge", d: arch }, g);
    let posts = "";
    for (let x = 110; x <= 500; x += 30) posts += `M${x} ${Math.round(deck(x))}v-18`;
    svgEl("path", { class: "rail", d: posts }, g);
  },
  (g) => {
    svgEl("path", { class: "far", d: hills("t1", 120, 70, 5) }, g);
    for (let i = 0; i < 6; i++) svgEl("path", { class: i % 2 ? "terrace alt" : "terrace", d: hills("tt" + i, 142 + 15 * i, 24, 5) }, g);
    for (let i = 0; i < 40; i++) {
      svgEl("ellipse", { class: "bush", cx: hash("tb" + i) % 1000, cy: 160 + (hash("tc" + i) % 58), rx: 7, ry: 4 }, g);
    }
    svgEl("rect", { class: "hut", x: 880, y: 150, width: 46, height: 30 }, g);
    svgEl("path", { class: "roof", d: "M870 152l33 -22l33 22z" }, g);
  },
  (g) => {
    svgEl("path", { class: "far", d: hills("l1", 128, 84, 6) }, g);
    svgEl("path", { class: "near", d: hills("l2", 150, 34, 8) }, g);
    svgEl("rect", { class: "lake", x: -20, y: 152, width: 1040, height: 78 }, g);
    svgEl("ellipse", { class: "reflection", cx: 640, cy: 186, rx: 14, ry: 34 }, g);
    svgEl("path", { class: "ripple", d: "M80 170h60M260 196h90M470 176h50M760 204h80M880 168h50" }, g);
  },
  (g) => {
    svgEl("path", { class: "far", d: ridge(7, 130, 80) }, g);
    svgEl("path", { class: "near", d: hills("s2", 172, 50, 6) }, g);
    for (const [x, y, w] of [[260, 208, 92], [520, 200, 74]]) {
      svgEl("ellipse", { class: "rock", cx: x, cy: y, rx: w + 8, ry: 14 }, g);
      svgEl("ellipse", { class: "spring", cx: x, cy: y, rx: w, ry: 9 }, g);
    }
    for (const x of [210, 260, 310, 490, 540]) svgEl("path", { class: "steam", d: `M${x} 200q-8 -14 0 -28t0 -28` }, g);
  },
  (g) => {
    svgEl("path", { class: "far", d: "M-20 270L-20 140L90 60L170 120L260 40L370 130L470 70L580 140L690 50L800 118L900 66L1020 130L1020 270Z" }, g);
    svgEl("path", { class: "cap", d: "M70 75L90 60L110 75L98 72L90 80L80 72ZM240 55L260 40L282 56L268 52L260 62L250 52ZM670 66L690 50L712 66L698 62L690 72L680 62ZM882 80L900 66L920 80L908 76L900 84L892 76Z" }, g);
    svgEl("path", { class: "snowhill", d: hills("n2", 196, 34, 6) }, g);
    for (let i = 0; i < 46; i++) svgEl("circle", { class: "flake", cx: hash("f" + i) % 1000, cy: hash("g" + i) % 220, r: 1.6 }, g);
  },
  (g) => {
    svgEl("path", { class: "far", d: ridge(21, 120, 90, 80) }, g);
    mist(g, 140);
    svgEl("rect", { class: "temple", x: 416, y: 108, width: 64, height: 44 }, g);
    svgEl("path", { class: "roof", d: "M396 112q52 -14 104 0l-10 -10q-42 -10 -84 0zM408 84q40 -12 80 0l-8 -9q-32 -9 -64 0z" }, g);
    svgEl("rect", { class: "temple", x: 426, y: 84, width: 44, height: 22 }, g);
    svgEl("rect", { class: "door", x: 440, y: 128, width: 16, height: 24 }, g);
    svgEl("path", { class: "cloudsea", d: "M-20 170q40 -18 80 0t80 0t80 0t80 0t80 0t80 0t80 0t80 0t80 0t80 0t80 0t80 0t80 0v30h-1040z" }, g);
  },
  (g) => {
    for (let i = 0; i < 70; i++) {
      svgEl("circle", { class: "star far-star", cx: hash("s" + i) % 1000, cy: hash("t" + i) % 150, r: 0.8 + (hash("u" + i) % 10) / 8 }, g);
    }
    svgEl("path", { class: "far", d: "M160 270L330 130L420 70L470 30L520 72L600 120L800 270Z" }, g);
    svgEl("path", { class: "cap", d: "M440 55L470 30L500 55L486 50L470 62L456 50Z" }, g);
    svgEl("path", { class: "near", d: hills("p2", 210, 40, 6) }, g);
    for (let i = 0; i < 26; i++) {
      svgEl("rect", { class: "window", x: hash("x" + i) % 1000, y: 206 + (hash("y" + i) % 22), width: 3, height: 3 }, g);
    }
  },
];

// ---- Sky and backdrop.

function skyAt(moment = new Date()) {
  const hour = (moment instanceof Date ? moment : new Date(moment)).getHours();
  if (hour >= 5 && hour <= 7) return "dawn";
  if (hour >= 8 && hour <= 16) return "day";
  if (hour >= 17 && hour <= 19) return "dusk";
  return "night";
}

// A gentle wave across the whole width of every copy of the landscape.
function groundBand(top) {
  return `M-12600 ${top}q250 -18 500 0${"t500 0".repeat(28)}L1400 270L-12600 270Z`;
}

// A scene drawn again in the same place under the same sky keeps its sky
// and landscape and draws anew only what stands in front of the ground:
// the day's page draws its scene on every day it opens, and a web process
// that builds the whole landscape each time keeps memory for every one.
// `keepFront`: what stands in front of a place that stays is left for the
// caller to put in again (see putFront).
function drawPlace(svg, region, sky, keepFront = false) {
  const r = Number.isInteger(region) && region >= 0 && region < LANDSCAPES.length ? region : 0;
  const front = svg.querySelector(":scope > path.ground.front");
  if (front && svg.getAttribute("data-sky") === sky && svg.getAttribute("data-region") === String(r)) {
    if (!keepFront) while (front.nextSibling) front.nextSibling.remove();
    fitScene(svg);
    return svg;
  }
  svg.setAttribute("data-sky", sky);
  svg.setAttribute("data-region", String(r));
  svg.setAttribute("preserveAspectRatio", "xMaxYMax slice");
  svg.setAttribute("viewBox", "0 0 1000 260");
  clearDrawing(svg);
  const id = `sky-${svg.id || "x"}-${r}-${sky}`;
  const gradient = svgEl("linearGradient", { id, x1: 0, y1: 0, x2: 0, y2: 1 }, svgEl("defs", {}, svg));
  svgEl("stop", { class: "sky1", offset: 0 }, gradient);
  svgEl("stop", { class: "sky2", offset: 1 }, gradient);
  svgEl("rect", { class: "sky", x: -13000, y: 0, width: 14500, height: 260, fill: `url(#${id})` }, svg);
  const stars = svgEl("g", { class: "stars" }, svg);
  for (let i = 0; i < 40; i++) svgEl("circle", { class: "star", cx: hash("a" + i) % 1000, cy: hash("e" + i) % 130, r: 1.1 }, stars);
  const sun = svgEl("g", { class: "sun" }, svg);
  svgEl("circle", { class: "halo", cx: 640, cy: 66, r: 62 }, sun);
  svgEl("circle", { class: "disc", cx: 640, cy: 66, r: 27 }, sun);
  svgEl("circle", { class: "crescent", cx: 652, cy: 60, r: 23 }, sun);
  const clouds = svgEl("g", { class: "clouds" }, svg);
  for (const [x, y, s] of [[110, 50, 1], [420, 32, 0.7], [800, 70, 1.1], [1060, 40, 0.8]]) {
    svgEl("path", {
      class: "cloud", transform: `translate(${x} ${y}) scale(${s})`,
      d: "M-40 10q0 -14 16 -12q6 -16 24 -12q14 -10 26 4q18 0 16 20z",
    }, clouds);
  }
  // Each copy of the landscape ends exactly at its own edges, so a mirrored
  // neighbour never paints over the part beyond them.
  const placeId = `place-${++placeCount}`;
  const clip = svgEl("clipPath", { id: `clip-${placeId}` }, svg.querySelector("defs"));
  svgEl("rect", { x: -0.5, y: -20, width: 1001, height: 300 }, clip);
  const place = svgEl("g", { class: "place", id: placeId, "clip-path": `url(#clip-${placeId})` }, svg);
  LANDSCAPES[r](place);
  svgEl("g", { class: "more" }, svg);
  svgEl("path", { class: "ground back", d: groundBand(217) }, svg);
  svgEl("path", { class: "ground front", d: groundBand(235) }, svg);
  fitScene(svg);
  return svg;
}

// The size of a watched scene as last laid out: redrawing it then reads
// no layout, which on a long day would lay out every row again at once.
// Its watcher fits it again whenever the size changes, before that frame
// is painted.
const sceneBoxes = new WeakMap();

function watchScene(svg) {
  if (sceneBoxes.has(svg) || typeof ResizeObserver !== "function") return;
  sceneBoxes.set(svg, null);
  new ResizeObserver((entries) => {
    const size = entries[entries.length - 1].borderBoxSize;
    const box = size && size[0] ? { width: size[0].inlineSize, height: size[0].blockSize } : null;
    sceneBoxes.set(svg, box);
    fitScene(svg);
  }).observe(svg);
}

// A window wider than the picture gets more landscape, not a bigger one:
// mirrored and shifted copies of the place continue it leftwards, edge to
// edge, while the panda keeps its corner on the right.
function fitScene(svg) {
  const box = sceneBoxes.get(svg) || svg.getBoundingClientRect();
  const wide = box.width > 0 && box.height > 0 ? Math.max(1000, Math.ceil(260 * box.width / box.height)) : 1000;
  const view = `${1000 - wide} 0 ${wide} 260`;
  if (svg.getAttribute("viewBox") !== view) svg.setAttribute("viewBox", view);
  const tiles = Math.min(12, Math.ceil((wide - 1000) / 1000));
  const more = svg.querySelector("g.more");
  const place = svg.querySelector("g.place");
  if (!more || !place || more.childElementCount === tiles) return svg;
  while (more.firstChild) more.firstChild.remove();
  for (let k = 1; k <= tiles; k++) {
    const transform = k % 2 ? `translate(${-2000 * (k - 1) / 2} 0) scale(-1 1)` : `translate(${-1000 * k} 0)`;
    svgEl("use", { href: `#${place.id}`, transform }, more);
  }
  return svg;
}

// ---- The whole scene of a day.

const MOOD_NAMES = { sleep: "Napper", cheer: "Cheerer", munch: "Muncher" };

function moodOf(tasks) {
  if (!tasks || !tasks.length) return "sleep";
  return tasks.every((t) => t[1]) ? "cheer" : "munch";
}

function fallenLeaf(svg, i) {
  const x = 640 - 27 * i - (hash("fl" + i) % 12);
  const y = 246 + (hash("fm" + i) % 8);
  const g = svgEl("g", { class: "fallen", transform: `translate(${x} ${y}) rotate(${(hash("fn" + i) % 60) - 30})` }, svg);
  svgEl("path", { class: "fallenleaf", d: "M-9 0q9 -7 18 0q-9 7 -18 0z" }, g);
  svgEl("path", { class: "midrib", d: "M-9 0h18" }, g);
}

// Whether the drawn `a` is the fresh `b` but for where it stands.
function movedCopy(a, b) {
  if (a.nodeName !== b.nodeName || a.nodeType !== Node.ELEMENT_NODE || a.attributes.length !== b.attributes.length) return false;
  for (const { name, value } of b.attributes) if (name !== "transform" && a.getAttribute(name) !== value) return false;
  if (a.childNodes.length !== b.childNodes.length) return false;
  for (let i = 0; i < a.childNodes.length; i++) if (!a.childNodes[i].isEqualNode(b.childNodes[i])) return false;
  return true;
}

// How far on a drawn part like a fresh one is looked for.
const FRONT_REACH = 4;

// Puts the drawing `fresh` (a fragment) in front of the place, keeping
// each drawn part that is just like a fresh one in its order, moved where
// the fresh one stands: a tick adds or takes one stalk, and the other
// stalks and the panda stay. WebKitGTK keeps memory for every element
// taken out of the page.
function putFront(svg, fresh) {
  const ground = svg.querySelector(":scope > path.ground.front");
  const old = [];
  for (let node = ground ? ground.nextSibling : null; node; node = node.nextSibling) old.push(node);
  const like = (a, b) => a.isEqualNode(b) || movedCopy(a, b);
  keepInOrder(svg, old, [...fresh.childNodes], FRONT_REACH, like, (kept, node) => {
    if (kept.nodeType === Node.ELEMENT_NODE && kept.getAttribute("transform") !== node.getAttribute("transform")) {
      kept.setAttribute("transform", node.getAttribute("transform"));
    }
  });
}

// `o.panda`: more attributes of the panda's group.
function drawWorld(svg, options = {}) {
  const o = options || {};
  drawPlace(svg, o.region || 0, o.sky || skyAt(), true);
  const front = document.createDocumentFragment();
  const things = Array.isArray(o.things) ? o.things : [];
  for (const id of THINGS_BEHIND) if (things.includes(id)) drawThing(front, id);
  const tasks = Array.isArray(o.tasks) ? o.tasks : [];
  const pieces = piecesOf(tasks, !!o.dry, o.limit === undefined ? 24 : o.limit);
  const slot = Math.min(44, 430 / Math.max(pieces.length, 1));
  pieces.forEach(([text, done], i) => {
    const h = hash(text);
    const x = 610 - slot * (i + 0.5) + (((h >>> 9) % 100) / 100 - 0.5) * 12;
    const size = 0.95 + ((h >>> 5) % 30) / 100;
    const g = svgEl("g", { class: pieceClass(text, done), transform: `translate(${x.toFixed(1)} 240) scale(${size.toFixed(2)})` }, front);
    (done ? stalk : withered)(svgEl("g", { class: "sway" }, g), h >>> 3);
  });
  for (let i = 0; i < Math.min(o.fallen || 0, 9); i++) fallenLeaf(front, i);
  for (const id of THINGS_FRONT) if (things.includes(id)) drawThing(front, id);
  const mood = o.mood || moodOf(tasks);
  const g = svgEl("g", { class: "panda", transform: "translate(716 112) scale(1.14)", "data-mood": MOOD_NAMES[mood] || mood, ...(o.panda || {}) }, front);
  drawPanda(g, mood, o.wear || []);
  putFront(svg, front);
  return svg;
}

// ---- Stillness. While any of its motions runs, the engine draws the page
// at every display frame, which keeps a core busy for as long as the
// window shows. So the scene moves for a while after it was drawn anew or
// the person did something in the window, then stands still (the page's
// body is classed `settled`, and scene.css pauses every motion where it
// is) until the next drawing or touch. A window that rests (hidden or
// without the keyboard) settles at once.
const STIR_MS = 10000;
let stirredAt = 0;
let stillTimer = 0;

function stirScene() {
  stirredAt = performance.now();
  if (!document.body || document.hidden || !document.hasFocus()) return;
  document.body.classList.remove("settled");
  if (!stillTimer) stillTimer = setTimeout(settleScene, STIR_MS);
}

function settleScene() {
  stillTimer = 0;
  const left = stirredAt + STIR_MS - performance.now();
  if (left > 0 && !document.hidden && document.hasFocus()) {
    stillTimer = setTimeout(settleScene, left);
    return;
  }
  if (document.body) document.body.classList.add("settled");
}

function restScene() {
  if (document.hidden || !document.hasFocus()) {
    clearTimeout(stillTimer);
    stillTimer = 0;
    if (document.body) document.body.classList.add("settled");
  } else {
    stirScene();
  }
}

for (const name of ["pointerdown", "pointermove", "keydown", "wheel"]) {
  window.addEventListener(name, stirScene, { capture: true, passive: true });
}
window.addEventListener("focus", restScene);
window.addEventListener("blur", restScene);
document.addEventListener("visibilitychange", restScene);
restScene();
