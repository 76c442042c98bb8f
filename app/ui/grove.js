// Drawing the panda's grove: the SVG helper, the text hash every drawing
// choice comes from, the bamboo stalk and the withered shoot, the six small
// visitor pandas and the small grove of a past day. Nothing here keeps
// state: the same tasks always draw the same picture, in every window and
// on every device.
//
// From the page's other scripts:
//   common.js: trk.
"use strict";

const SVG_NS = "http://www.w3.org/2000/svg";

// An SVG element with its attributes, appended to `parent` when given. A
// handler attribute is never set: drawings carry no code.
function svgEl(name, attrs, parent) {
  const node = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (/^on/i.test(key) || value === undefined || value === null) continue;
    node.setAttribute(key, String(value));
  }
  if (parent) parent.append(node);
  return node;
}

// FNV-1a over the code points (a lone surrogate is a code point of its
// own, as iterating a string gives it), then two mixing steps, all in
// unsigned 32-bit arithmetic.
function hash(text) {
  let h = 2166136261;
  for (const ch of String(text)) h = Math.imul(h ^ ch.codePointAt(0), 16777619) >>> 0;
  h = Math.imul(h ^ (h >>> 15), 2246822507) >>> 0;
  return (h ^ (h >>> 13)) >>> 0;
}

// Coordinates rounded to hundredths, so a drawing serializes alike
// whatever the floating-point path that made it.
function svgNum(x) {
  return Math.round(x * 100) / 100;
}

function leafPath(x, y, s) {
  return `M${svgNum(x)} ${svgNum(y)}q${8 * s} -9 ${19 * s} -5q${-7 * s} 8 ${-19 * s} 5z` +
    `M${svgNum(x)} ${svgNum(y)}q${4 * s} -11 ${13 * s} -14q${-2 * s} 10 ${-13 * s} 14z`;
}

// The measures of the stalk of h: its joints, their length, its width, and
// the joints that bear a leaf with the side it grows to (1 right, -1 left).
function stalkShape(h) {
  const joints = 3 + (h % 3);
  const seg = 15 + ((h >>> 4) % 4);
  const w = 7 + ((h >>> 7) % 3);
  const leaves = [];
  for (let i = 1; i <= joints; i++) {
    if (i < joints && (h >>> (8 + i)) & 1) continue;
    leaves.push([i, (h >>> (12 + i)) & 1 ? 1 : -1]);
  }
  return { joints, seg, w, leaves };
}

// One stalk growing up from (0, 0); every measure comes from bits of h.
function stalk(group, h) {
  const { joints, seg, w, leaves } = stalkShape(h);
  for (let i = 0; i < joints; i++) {
    const top = -(i + 1) * seg;
    svgEl("rect", { class: "culm", x: svgNum(-w / 2), y: top, width: w, height: svgNum(seg - 1.5), rx: 2.4 }, group);
    svgEl("rect", { class: "shine", x: svgNum(-w / 2 + 1.4), y: top + 2, width: 1.6, height: seg - 6, rx: 0.8 }, group);
  }
  for (const [i, s] of leaves) svgEl("path", { class: "leaf", d: leafPath(s * w / 2, -i * seg, s) }, group);
  return group;
}

// A rectangle with rounded corners as path text.
function roundRectPath(x, y, w, h, r) {
  const across = svgNum(w - 2 * r);
  const down = svgNum(h - 2 * r);
  return `M${svgNum(x + r)} ${svgNum(y)}h${across}a${r} ${r} 0 0 1 ${r} ${r}v${down}a${r} ${r} 0 0 1 ${-r} ${r}` +
    `h${-across}a${r} ${r} 0 0 1 ${-r} ${-r}v${-down}a${r} ${r} 0 0 1 ${r} ${-r}z`;
}

// The same stalk growing up from (x, y) in three shapes: its joints, their
// shine and its leaves, each one path, the joints' path of the class
// `tone` beside "culm" (one of the four greens). A drawing of many stalks
// stays a few hundred elements instead of thousands, and it looks the
// same: the joints never touch each other, nor their shines.
function stalkAt(group, h, x, y, tone) {
  const { joints, seg, w, leaves } = stalkShape(h);
  let culm = "";
  let shine = "";
  for (let i = 0; i < joints; i++) {
    const top = y - (i + 1) * seg;
    culm += roundRectPath(x - w / 2, top, w, seg - 1.5, 2.4);
    shine += roundRectPath(x - w / 2 + 1.4, top + 2, 1.6, seg - 6, 0.8);
  }
  svgEl("path", { class: `culm ${tone}`, d: culm }, group);
  svgEl("path", { class: "shine", d: shine }, group);
  svgEl("path", { class: "leaf", d: leaves.map(([i, s]) => leafPath(x + s * w / 2, y - i * seg, s)).join("") }, group);
  return group;
}

// A withered shoot from (0, 0): a dry stem and a drooping dry leaf.
function withered(group, h) {
  return witheredAt(group, h, 0, 0);
}

// The same shoot from (x, y).
function witheredAt(group, h, x, y) {
  const s = h & 1 ? 1 : -1;
  svgEl("path", { class: "dry", d: `M${svgNum(x)} ${svgNum(y)}C${svgNum(x)} ${svgNum(y - 14)} ${svgNum(x + 2 * s)} ${svgNum(y - 22)} ${svgNum(x + 12 * s)} ${svgNum(y - 26)}` }, group);
  svgEl("path", { class: "dryleaf", d: `M${svgNum(x + 12 * s)} ${svgNum(y - 26)}q${5 * s} 3 ${3 * s} 13q${-5 * s} -4 ${-3 * s} -13z` }, group);
  return group;
}

// The class of a piece: a finished task's stalk takes one of four greens.
function pieceClass(text, done) {
  return done ? `stalk g${(hash(text) >>> 17) % 4}` : "stalk withered";
}

// ---- The six visitors, each on a 60 by 60 field with the feet at y = 60.

function smallHead(g, x, y, mood, turn) {
  const head = svgEl("g", { transform: `translate(${x} ${y})${turn ? ` rotate(${turn})` : ""}` }, g);
  svgEl("circle", { class: "patch", cx: -12, cy: -11, r: 5.5 }, head);
  svgEl("circle", { class: "patch", cx: 12, cy: -11, r: 5.5 }, head);
  svgEl("ellipse", { class: "fur", cx: 0, cy: 0, rx: 16, ry: 14 }, head);
  svgEl("ellipse", { class: "patch", cx: -6, cy: -1, rx: 4.2, ry: 5.4, transform: "rotate(25 -6 -1)" }, head);
  svgEl("ellipse", { class: "patch", cx: 6, cy: -1, rx: 4.2, ry: 5.4, transform: "rotate(-25 6 -1)" }, head);
  if (mood === "sleep") {
    svgEl("path", { class: "eyeline", d: "M-8.5 0q2.5 2 5 0M3.5 0q2.5 2 5 0" }, head);
  } else if (mood === "happy") {
    svgEl("path", { class: "eyeline", d: "M-8.5 1q2.5 -3 5 0M3.5 1q2.5 -3 5 0" }, head);
  } else {
    svgEl("circle", { class: "eye", cx: -6, cy: -1, r: 1.4 }, head);
    svgEl("circle", { class: "eye", cx: 6, cy: -1, r: 1.4 }, head);
  }
  svgEl("ellipse", { class: "patch", cx: 0, cy: 5, rx: 2.2, ry: 1.5 }, head);
  svgEl("path", { class: "mouth", d: mood === "happy" ? "M-4 8q4 5 8 0" : "M-2 8q2 1.5 4 0" }, head);
  return head;
}

function caneWithLeaf(g, x, top, leafSide) {
  svgEl("rect", { class: "held", x: x - 2, y: top, width: 4, height: 60 - top, rx: 1.5 }, g);
  svgEl("path", { class: "leaf", d: leafPath(x, top + 8, leafSide) }, g);
}

const pandaKinds = [
  [trk("Muncher"), (g) => {
    svgEl("ellipse", { class: "fur", cx: 30, cy: 46, rx: 17, ry: 14 }, g);
    svgEl("ellipse", { class: "patch", cx: 18, cy: 57, rx: 7, ry: 4 }, g);
    svgEl("ellipse", { class: "patch", cx: 42, cy: 57, rx: 7, ry: 4 }, g);
    svgEl("rect", { class: "held", x: 8, y: 38, width: 44, height: 4, rx: 2, transform: "rotate(-35 30 40)" }, g);
    svgEl("ellipse", { class: "patch", cx: 30, cy: 44, rx: 14, ry: 5 }, g);
    smallHead(g, 30, 22, "awake");
  }],
  [trk("Napper"), (g) => {
    svgEl("ellipse", { class: "fur", cx: 36, cy: 50, rx: 22, ry: 10 }, g);
    svgEl("ellipse", { class: "patch", cx: 50, cy: 55, rx: 8, ry: 5 }, g);
    svgEl("ellipse", { class: "patch", cx: 30, cy: 57, rx: 7, ry: 3.5 }, g);
    smallHead(g, 16, 46, "sleep", -10);
  }],
  [trk("Cheerer"), (g) => {
    svgEl("ellipse", { class: "patch", cx: 14, cy: 26, rx: 4.5, ry: 12, transform: "rotate(-25 14 26)" }, g);
    svgEl("ellipse", { class: "patch", cx: 46, cy: 26, rx: 4.5, ry: 12, transform: "rotate(25 46 26)" }, g);
    svgEl("ellipse", { class: "fur", cx: 30, cy: 44, rx: 14, ry: 14 }, g);
    svgEl("ellipse", { class: "patch", cx: 23, cy: 57, rx: 5, ry: 3.5 }, g);
    svgEl("ellipse", { class: "patch", cx: 37, cy: 57, rx: 5, ry: 3.5 }, g);
    smallHead(g, 30, 20, "happy");
  }],
  [trk("Climber"), (g) => {
    svgEl("rect", { class: "held", x: 44, y: 0, width: 5, height: 60, rx: 2 }, g);
    svgEl("ellipse", { class: "fur", cx: 36, cy: 38, rx: 11, ry: 15 }, g);
    svgEl("ellipse", { class: "patch", cx: 45, cy: 28, rx: 6, ry: 3.5 }, g);
    svgEl("ellipse", { class: "patch", cx: 45, cy: 48, rx: 6, ry: 3.5 }, g);
    smallHead(g, 30, 18, "awake");
  }],
  [trk("Tumbler"), (g) => {
    svgEl("circle", { class: "fur", cx: 30, cy: 42, r: 15 }, g);
    svgEl("ellipse", { class: "patch", cx: 20, cy: 26, rx: 4, ry: 7, transform: "rotate(-20 20 26)" }, g);
    svgEl("ellipse", { class: "patch", cx: 40, cy: 26, rx: 4, ry: 7, transform: "rotate(20 40 26)" }, g);
    smallHead(g, 30, 48, "happy", 160);
  }],
  [trk("Peeker"), (g) => {
    caneWithLeaf(g, 10, 6, 1);
    caneWithLeaf(g, 50, 10, -1);
    svgEl("ellipse", { class: "patch", cx: 23, cy: 57, rx: 5, ry: 3 }, g);
    svgEl("ellipse", { class: "patch", cx: 37, cy: 57, rx: 5, ry: 3 }, g);
    smallHead(g, 30, 38, "awake");
  }],
];

// The visitor of a perfect day.
function panda(date) {
  return pandaKinds[hash("panda " + date) % pandaKinds.length];
}

// The pieces a drawing grows: finished tasks, and open ones on a past day,
// in the day's order, at most `limit`.
function piecesOf(tasks, dry, limit) {
  return (tasks || []).filter((t) => t[1] || dry).slice(0, limit);
}

function clearDrawing(svg) {
  while (svg.firstChild) svg.firstChild.remove();
}

// The small grove of one day.
function drawGrove(svg, tasks, dry, width, height, limit = 12) {
  clearDrawing(svg);
  svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
  const pieces = piecesOf(tasks, dry, limit);
  const slot = (width - 16) / Math.max(pieces.length, 1);
  const scale = Math.min(height / 104, Math.max(0.35, slot / 40));
  pieces.forEach(([text, done], i) => {
    const h = hash(text);
    const x = 8 + slot * (i + 0.5) + (((h >>> 9) % 100) / 100 - 0.5) * slot * 0.35;
    const size = scale * (0.9 + ((h >>> 5) % 20) / 100);
    const g = svgEl("g", {
      class: pieceClass(text, done),
      transform: `translate(${x.toFixed(1)} ${height}) scale(${size.toFixed(2)})`,
    }, svg);
    (done ? stalk : withered)(g, h >>> 3);
  });
  return svg;
}
