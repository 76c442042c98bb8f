// What a person would call broken on the screen now showing, measured in
// the page: a row's tools over its text or chips, a dialog opened with its
// heading or main button out of view, a see-through panel, text squeezed
// into a box a few letters wide, text too faint against what is behind it,
// and a few screens' own shapes. The tour injects this once per page and
// calls tour.look(); each fault is one sentence naming the element.
"use strict";
(() => {
  if (window.tour) return;

  const MIN_CHARS = 8;         // the narrowest a text block may be, in average characters
  const CONTRAST = 4.5;        // text and counts
  const LARGE_CONTRAST = 3;    // 24px text, or 18.66px bold
  const OPAQUE = 0.9;          // a panel's own background at least this opaque
  const SCENE_HEIGHT = 100;    // the panel's scene band is 120px high
  const TALL_SCROLLER = 200;   // a scroll area this high inside another is one too many
  const MEASURE_SLACK = 0.95;  // a canvas's measure against the page's own layout
  // Laid-out glyphs snap to whole device pixels, a canvas measures them
  // unsnapped: with the page zoomed (large text) a one- or two-letter text
  // lays out up to a pixel narrower than it measures.
  const GLYPH_ROUNDING = 1.5;

  // ---- describing elements --------------------------------------------

  function words(e) {
    const text = (e.value !== undefined && e.tagName !== "BUTTON" && e.tagName !== "LI" ? e.value : e.textContent) || "";
    const flat = text.replace(/\s+/g, " ").trim();
    return flat.length > 40 ? flat.slice(0, 39) + "…" : flat;
  }

  function nameOf(e) {
    let n = e.tagName.toLowerCase();
    if (e.id) n += "#" + e.id;
    else if (typeof e.className === "string" && e.className.trim()) n += "." + e.className.trim().split(/\s+/).join(".");
    const w = words(e);
    return w ? `${n} “${w}”` : n;
  }

  // ---- geometry --------------------------------------------------------

  function intersect(a, b) {
    const left = Math.max(a.left, b.left), top = Math.max(a.top, b.top);
    const right = Math.min(a.right, b.right), bottom = Math.min(a.bottom, b.bottom);
    return { left, top, right, bottom, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
  }

  function viewport() {
    return { left: 0, top: 0, right: innerWidth, bottom: innerHeight, width: innerWidth, height: innerHeight };
  }

  // The part of the window in which `e` can be seen: the viewport cut by
  // every ancestor that clips its overflow.
  function clipOf(e) {
    let clip = viewport();
    for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible" && s.clipPath === "none") continue;
      // What lies beyond a sideways scroller is in reach.
      if ((s.overflowX === "auto" || s.overflowX === "scroll") && a.scrollWidth > a.clientWidth + 1) clip.sideways = true;
      const r = a.getBoundingClientRect();
      const box = {
        left: r.left + a.clientLeft, top: r.top + a.clientTop,
        right: r.left + a.clientLeft + a.clientWidth, bottom: r.top + a.clientTop + a.clientHeight,
      };
      clip = { ...intersect(clip, box), sideways: clip.sideways };
      if (s.position === "fixed") break;
    }
    return clip;
  }

  function opacityOf(e) {
    let o = 1;
    for (let a = e; a; a = a.parentElement) o *= Number(getComputedStyle(a).opacity);
    return o;
  }

  // Rendered, not hidden, not faded out, and at least partly in view.
  function seen(e) {
    if (!rendered(e)) return false;
    const r = e.getBoundingClientRect();
    const clip = clipOf(e);
    return r.bottom > clip.top && r.top < clip.bottom && r.right >= clip.left && r.left <= clip.right;
  }

  function rendered(e) {
    if (!e || !e.getClientRects().length) return false;
    const s = getComputedStyle(e);
    return s.visibility === "visible" && opacityOf(e) >= 0.05;
  }

  // In the rows in view: a box squeezed to no width, or cut off at the
  // side, still stands there.
  function inRows(e) {
    if (!rendered(e)) return false;
    const r = e.getBoundingClientRect();
    const clip = clipOf(e);
    return r.bottom > clip.top && r.top < clip.bottom && r.height > 0;
  }

  // A 1-pixel clipped box for screen readers only.
  function visuallyHidden(e) {
    const r = e.getBoundingClientRect();
    return r.width <= 1 && r.height <= 1;
  }

  function overlap(a, b) {
    const i = intersect(a, b);
    return i.width > 1 && i.height > 1;
  }

  // ---- text ------------------------------------------------------------

  function ownText(e) {
    let t = "";
    for (const n of e.childNodes) if (n.nodeType === Node.TEXT_NODE) t += n.nodeValue;
    return t.replace(/\s+/g, " ").trim();
  }

  const measure = document.createElement("canvas").getContext("2d");
  const charWidths = new Map();
  function averageChar(s) {
    const font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    if (!charWidths.has(font)) {
      measure.font = font;
      charWidths.set(font, measure.measureText("abcdefghijklmnopqrstuvwxyz").width / 26);
    }
    return charWidths.get(font);
  }

  function textWidth(text, s) {
    measure.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    return measure.measureText(text).width;
  }

  // Elements that show text of their own, not in a drawing, that pass
  // `where` (in view by default).
  function textElements(root, where = seen) {
    const out = [];
    for (const e of root.querySelectorAll("*")) {
      if (e instanceof SVGElement || e.closest("svg, script, style, template, option")) continue;
      if (!ownText(e) || visuallyHidden(e) || !where(e)) continue;
      out.push(e);
    }
    return out;
  }

  // ---- colours ---------------------------------------------------------

  function parseColour(text) {
    let m = text.match(/^rgba?\(([^)]+)\)$/);
    if (m) {
      const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
    }
    m = text.match(/^color\(srgb ([^)]+)\)$/);
    if (m) {
      const p = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
      return { r: p[0] * 255, g: p[1] * 255, b: p[2] * 255, a: p.length > 3 ? p[3] : 1 };
    }
    return null;
  }

  function over(top, bottom) {
    const a = top.a + bottom.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (x, y) => (x * top.a + y * bottom.a * (1 - top.a)) / a;
    return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a };
  }

  function luminance(c) {
    const lin = (v) => {
      const x = v / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  }

  function ratio(a, b) {
    const x = luminance(a), y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  }

  const hex = (c) => "#" + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");

  // What is painted behind the middle of `e`'s first line: the
  // backgrounds under it, top first, down to the first opaque one; null
  // when a drawing or an image is behind it (its colour is not one value).
  function backgroundBehind(e) {
    const r = e.getClientRects()[0];
    if (!r) return null;
    const x = r.left + Math.min(r.width / 2, 6), y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null;
    const stack = document.elementsFromPoint(x, y);
    const at = stack.indexOf(e);
    if (at < 0) return null;
    // Each element paints its background, then its ::before layer over it.
    let colour = { r: 0, g: 0, b: 0, a: 0 };
    for (const below of stack.slice(at)) {
      if (below instanceof SVGElement || below.tagName === "IMG" || below.tagName === "CANVAS") return null;
      const before = getComputedStyle(below, "::before");
      const s = getComputedStyle(below);
      for (const layer of [before.content !== "none" ? before : null, s]) {
        if (!layer) continue;
        if (layer.backgroundImage !== "none") return null;
        const c = parseColour(layer.backgroundColor);
        if (!c || c.a === 0) continue;
        colour = over(colour, { ...c, a: c.a * opacityOf(below) });
      }
      if (colour.a >= 0.999) return colour;
    }
    // A window nearly opaque over what is behind it (the panel's 90%).
    return colour.a >= 0.85 ? { ...colour, a: 1 } : null;
  }

  // ---- the checks --------------------------------------------------------

  // What a person can reach now: an open modal dialog, else the page.
  function scope() {
    const modal = [...document.querySelectorAll("dialog[open]")].find((d) => {
      try {
        return d.matches(":modal");
      } catch {
        return true;
      }
    });
    return modal || document.body;
  }

  // A row's tools (join, link, edit, timing…) must not lie over its text
  // or its label chips.
  function rowTools(faults) {
    for (const tools of scope().querySelectorAll(".tools, .pop-tools, .close-tools, .routine-tools")) {
      const row = tools.closest("li");
      if (!row || !seen(tools)) continue;
      const items = [...tools.children].filter((t) => seen(t) && !visuallyHidden(t));
      if (!items.length) continue;
      const parts = [];
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const owner = n.parentElement;
        if (!n.nodeValue.trim() || tools.contains(n) || owner.closest("li") !== row) continue;
        if (owner.closest(".tools, .pop-tools, .close-tools, .routine-tools, .task-note, .visually-hidden, svg")) continue;
        if (!seen(owner)) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        const text = n.nodeValue.replace(/\s+/g, " ").trim();
        for (const rect of range.getClientRects()) parts.push({ rect, what: `the text “${text.slice(0, 40)}”` });
      }
      for (const chip of row.querySelectorAll(".label, .lab, .dot")) {
        if (chip.closest("li") !== row || tools.contains(chip) || !seen(chip)) continue;
        parts.push({ rect: chip.getBoundingClientRect(), what: `the chip “${words(chip)}”` });
      }
      for (const item of items) {
        const box = item.getBoundingClientRect();
        const hit = parts.find((p) => overlap(box, p.rect));
        if (hit) faults.push(`the row tool ${nameOf(item)} lies over ${hit.what}`);
      }
    }
  }

  function inside(rect, clip) {
    return rect.top >= clip.top - 1 && rect.bottom <= clip.bottom + 1 && rect.left >= clip.left - 1 && rect.right <= clip.right + 1;
  }

  // An open dialog shows its heading and its main button without scrolling.
  function dialogs(faults) {
    for (const d of document.querySelectorAll("dialog[open]")) {
      const label = d.getAttribute("aria-labelledby");
      const heading = (label && document.getElementById(label)) || d.querySelector("h1, h2, h3");
      const main = [...d.querySelectorAll("button.primary, button[type=submit]")].find((b) => b.getClientRects().length);
      for (const [what, e] of [["heading", heading], ["main button", main]]) {
        if (!e) {
          faults.push(`the dialog ${nameOf(d)} has no ${what}`);
          continue;
        }
        const r = e.getBoundingClientRect();
        if (!inside(r, clipOf(e))) {
          faults.push(`the ${what} ${nameOf(e)} of the dialog #${d.id} is not in view (at ${Math.round(r.top)}..${Math.round(r.bottom)} px, ${Math.round(r.left)}..${Math.round(r.right)} px)`);
        }
      }
    }
  }

  // Panels, popovers and dialogs paint their own background.
  function panels(faults) {
    const all = [scope(), ...scope().querySelectorAll(".pop, [role=dialog], .pick-box, #focus-choose")].filter((p) => p !== document.body);
    for (const p of all) {
      if (!seen(p)) continue;
      const s = getComputedStyle(p);
      const c = parseColour(s.backgroundColor);
      if (s.backgroundImage !== "none") continue;
      if (!c || c.a < OPAQUE) faults.push(`the panel ${nameOf(p)} is see-through (background ${s.backgroundColor})`);
    }
    // Nor does one scroll sideways: what it holds fits its width.
    for (const p of all) {
      const s = getComputedStyle(p);
      if (!seen(p) || (s.overflowX !== "auto" && s.overflowX !== "scroll")) continue;
      if (p.scrollWidth > p.clientWidth + 1) faults.push(`the panel ${nameOf(p).slice(0, 60)} scrolls sideways (${p.scrollWidth} px in ${p.clientWidth} px)`);
    }
  }

  // The pieces of `e`'s own text (a row may hold words, a field, more
  // words), each with the widths of its lines that can be seen: cut by the
  // clipping ancestors and by `e` itself.
  function shownPieces(e) {
    let clip = clipOf(e);
    if (getComputedStyle(e).overflowX !== "visible") {
      const r = e.getBoundingClientRect();
      const box = { left: r.left + e.clientLeft, right: r.left + e.clientLeft + e.clientWidth, top: -1e6, bottom: 1e6 };
      clip = { ...intersect(clip, box), sideways: clip.sideways };
    }
    const pieces = [];
    for (const n of e.childNodes) {
      const text = n.nodeType === Node.TEXT_NODE ? n.nodeValue.replace(/\s+/g, " ").trim() : "";
      if (!text) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const lines = [...range.getClientRects()].map((r) => (clip.sideways ? r.width : Math.max(0, Math.min(r.right, clip.right) - Math.max(r.left, clip.left))));
      pieces.push({ text, lines });
    }
    return pieces;
  }

  // No text block narrower than a few words: squeezed, cut to nothing, or
  // wrapped letter by letter. Two short words may stand one above the other.
  function narrowText(faults) {
    for (const e of textElements(scope(), inRows)) {
      const s = getComputedStyle(e);
      for (const { text, lines } of shownPieces(e)) {
        const need = Math.min(textWidth(text, s), MIN_CHARS * averageChar(s));
        let width = lines.length ? Math.max(...lines) : 0;
        // A block that ends its text with an ellipsis counts its whole
        // width: a long name shortened in a box of a few words is a choice,
        // a box of no width is not.
        if (s.textOverflow === "ellipsis") width = Math.max(width, intersect(e.getBoundingClientRect(), clipOf(e)).width);
        // Measured text and laid-out text differ by a few per cent.
        if (width + GLYPH_ROUNDING >= need * MEASURE_SLACK) continue;
        const words = text.split(" ");
        const longest = Math.max(...words.map((w) => textWidth(w, s)));
        if (words.length <= 2 && lines.length >= words.length && width + GLYPH_ROUNDING >= longest * MEASURE_SLACK) continue;
        faults.push(`the text ${nameOf(e)} shows ${Math.round(width)} px of the ${Math.round(need)} px it needs`);
        break;
      }
    }
    for (const e of scope().querySelectorAll("textarea, pre, input[type=text], input[type=search], input:not([type])")) {
      if (!seen(e) || visuallyHidden(e)) continue;
      const width = intersect(e.getBoundingClientRect(), clipOf(e)).width;
      const need = MIN_CHARS * averageChar(getComputedStyle(e));
      if (width + 1 < need) faults.push(`the text box ${nameOf(e)} is ${Math.round(width)} px wide, under ${Math.round(need)} px`);
    }
  }

  // What opens over the page by design: a dialog, a popover, a picker.
  const LAYER = "dialog[open], .pop, .pick-box, [role=dialog], [role=menu], #labeler, #focus-choose";

  // Between `top` and the element it covers: a bar that stays put while
  // what is under it scrolls.
  function stuck(top, under) {
    for (let a = top; a && !a.contains(under); a = a.parentElement) {
      const p = getComputedStyle(a).position;
      if (p === "sticky" || p === "fixed") return true;
    }
    return false;
  }

  // An element a person can see: with text, a background, a border or an
  // image of its own. A handle left clear for the pointer is not.
  function paints(e) {
    if (!rendered(e)) return false;
    const s = getComputedStyle(e);
    const c = parseColour(s.backgroundColor);
    return !!ownText(e) || (c && c.a > 0) || s.backgroundImage !== "none" || parseFloat(s.borderTopWidth) > 0 ||
      e instanceof SVGElement || e.tagName === "IMG" || e.tagName === "INPUT";
  }

  // No text lies under another control or text drawn over it: the middle
  // of each line of it that can be seen is the text's own. What a popover
  // lays over the page, and what scrolled under a bar that stays, is not.
  function covered(faults) {
    for (const e of textElements(scope())) {
      if (e.closest("details:not([open]) > :not(summary)")) continue;
      const layer = e.closest(LAYER);
      let clip = clipOf(e);
      // A text cut short by its own box (an ellipsis) ends where the box does.
      if (getComputedStyle(e).overflowX !== "visible") clip = { ...intersect(clip, e.getBoundingClientRect()), sideways: clip.sideways };
      for (const n of e.childNodes) {
        if (n.nodeType !== Node.TEXT_NODE || !n.nodeValue.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        // Its start, its middle and its end, high and low in the line: a long
        // word runs on past its box.
        const hit = [...range.getClientRects()].flatMap((r) => {
          const v = intersect(r, clip);
          if (v.width < 2 || v.height < 2) return [];
          return [0.1, 0.5, 0.9].flatMap((x) => [0.3, 0.7].map((y) => [v.left + v.width * x, v.top + v.height * y]));
        }).map(([x, y]) => {
          const top = document.elementFromPoint(x, y);
          // Its own box, or one it stands in; an element of its own drawn
          // there (a chip run over by a long word) covers it as any other.
          if (!top || top.contains(e)) return null;
          const over = top.closest(LAYER);
          if (over && over !== layer && !over.contains(layer)) return null;
          return stuck(top, e) || !paints(top) ? null : top;
        }).find(Boolean);
        if (hit) {
          faults.push(`the text ${nameOf(e).slice(0, 70)} lies under ${nameOf(hit).slice(0, 70)}`);
          break;
        }
      }
    }
  }

  // Text and counts keep 4.5:1 (3:1 when large) against what is behind them.
  function contrast(faults) {
    for (const e of textElements(scope())) {
      if (e.closest(":disabled, [aria-disabled=true], [inert]")) continue;
      const s = getComputedStyle(e);
      const fg = parseColour(s.color);
      const bg = backgroundBehind(e);
      if (!fg || !bg) continue;
      const shown = over({ ...fg, a: fg.a * opacityOf(e) }, bg);
      const size = parseFloat(s.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
      const need = large ? LARGE_CONTRAST : CONTRAST;
      const got = ratio(shown, bg);
      if (got + 0.005 < need) faults.push(`the text ${nameOf(e)} has contrast ${got.toFixed(2)} (${hex(shown)} on ${hex(bg)}), under ${need}`);
    }
  }

  // Nothing the person did went wrong: no error banner shows.
  function errors(faults) {
    for (const e of document.querySelectorAll("[role=alert]")) {
      if (seen(e) && words(e)) faults.push(`an error shows: ${nameOf(e)}`);
    }
  }

  // A pane of text keeps at least two lines in view.
  function flatPanes(faults) {
    for (const e of scope().querySelectorAll("textarea, pre, [role=log], .task-note, .md-view")) {
      if (!seen(e) || visuallyHidden(e) || !(e.value || e.textContent).trim()) continue;
      const s = getComputedStyle(e);
      const line = parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.4;
      const need = Math.min(e.scrollHeight, 2 * line + parseFloat(s.paddingTop) + parseFloat(s.paddingBottom));
      // Cut by the edge of an area that scrolls, it is a scroll away from
      // whole: its own height counts.
      const box = e.getBoundingClientRect();
      let shown = intersect(box, clipOf(e)).height;
      for (let a = e.parentElement; a && shown + 1 < need; a = a.parentElement) if (scrollsDown(a)) shown = box.height;
      if (shown + 1 < need) faults.push(`the text pane ${nameOf(e)} is ${Math.round(shown)} px high, under two lines (${Math.round(need)} px)`);
    }
  }

  function scrollsDown(e) {
    const s = getComputedStyle(e);
    return (s.overflowY === "auto" || s.overflowY === "scroll") && e.scrollHeight > e.clientHeight + 1;
  }

  // A tall scroll area inside another scrolling area: two scroll bars for
  // one list.
  function nestedScrolling(faults) {
    for (const e of scope().querySelectorAll("*")) {
      if (!seen(e) || !scrollsDown(e) || e.clientHeight < TALL_SCROLLER) continue;
      // A fixed panel does not move with what scrolls under it.
      for (let a = e.parentElement; a && getComputedStyle(e).position !== "fixed"; a = a.parentElement) {
        if (getComputedStyle(a).position === "fixed") break;
        if (scrollsDown(a)) {
          faults.push(`the scroll area ${nameOf(e).slice(0, 60)} scrolls inside the scroll area ${nameOf(a).slice(0, 60)}`);
          break;
        }
      }
    }
  }

  // The panel's scene keeps its band.
  function scene(faults) {
    for (const g of document.querySelectorAll("svg.grove")) {
      if (!g.getClientRects().length) continue;
      const h = g.getBoundingClientRect().height;
      if (h < SCENE_HEIGHT) faults.push(`the scene ${nameOf(g)} is ${Math.round(h)} px high, under ${SCENE_HEIGHT} px`);
    }
  }

  // The week: its head in view, the "Any time" row a part of the view, not
  // all of it.
  function week(faults) {
    const heads = document.querySelector(".cal-heads");
    const any = document.querySelector(".cal-anytime");
    if (!heads || !any || !seen(heads)) return;
    const top = heads.getBoundingClientRect();
    // A week wider than the window scrolls sideways: its head need only be
    // in view from top to bottom.
    const clip = clipOf(heads);
    if (top.top < clip.top - 1 || top.bottom > clip.bottom + 1) faults.push(`the week's head ${nameOf(heads).slice(0, 60)} is not in view (at ${Math.round(top.top)} px)`);
    const room = innerHeight - top.bottom;
    const h = any.getBoundingClientRect().height;
    if (h > room / 3) faults.push(`the “Any time” row is ${Math.round(h)} px high, over a third of the ${Math.round(room)} px below the week's head`);
  }

  // Where no time was ever tracked and no focus kept, every time the
  // numbers show is nought, not rounded up to a minute (those a scroll
  // away too). The tiles are told by their names as the page writes them.
  function untracked(faults) {
    const names = [tr("Focus time"), tr("Time tracked")];
    for (const value of document.querySelectorAll(".tiles dd")) {
      const name = value.previousElementSibling;
      if (!rendered(value) || !name || !names.some((n) => words(name).startsWith(n))) continue;
      const shown = words(value);
      if (/[1-9]/.test(shown)) faults.push(`the number ${nameOf(name)} reads “${shown}” where nothing was tracked`);
    }
  }

  // The day is one column: its scene, its add field and its list end at
  // the same place, however wide the window.
  function column(faults) {
    const parts = [["the scene", document.querySelector("#view-day .band")], ["the add field", document.getElementById("add-form")],
      ["the list", document.getElementById("preview")]].filter(([, e]) => e && seen(e));
    const ends = parts.map(([what, e]) => [what, e.getBoundingClientRect().right]);
    const rights = ends.map(([, right]) => right);
    if (rights.length > 1 && Math.max(...rights) - Math.min(...rights) > 2) {
      faults.push(`the day's parts end at different places: ${ends.map(([what, right]) => `${what} at ${Math.round(right)} px`).join(", ")}`);
    }
  }

  // ---- clipping ---------------------------------------------------------

  // The box in which `a` shows what it holds: inside its borders.
  function innerBox(a) {
    const r = a.getBoundingClientRect();
    return { left: r.left + a.clientLeft, top: r.top + a.clientTop,
      right: r.left + a.clientLeft + a.clientWidth, bottom: r.top + a.clientTop + a.clientHeight };
  }

  // What cuts `rect` (of `e`'s own) where nobody can scroll to the rest:
  // the nearest ancestor, or the window, that hides what runs past it on
  // a side `rect` runs past. A box that scrolls on that side keeps the
  // rest in reach; a box that ends a line of text with an ellipsis shows
  // that it is cut. Null when nothing cuts it.
  function cutter(e, rect, self = false) {
    for (let a = self ? e : e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      const box = innerBox(a);
      const sideways = rect.left < box.left - 1 || rect.right > box.right + 1;
      const down = rect.top < box.top - 1 || rect.bottom > box.bottom + 1;
      const hides = (o) => o === "hidden" || o === "clip";
      if (sideways && s.overflowX !== "visible") {
        // A box taller than the window scrolls sideways by a bar nobody
        // sees: what runs past its side is as good as cut.
        if (!hides(s.overflowX) && a.scrollWidth > a.clientWidth + 1) {
          if (box.bottom <= clipOf(a).bottom + 1) return null;
          return { by: a, side: "the side (its sideways scroll bar out of view)" };
        }
        if (hides(s.overflowX) && !(s.textOverflow === "ellipsis" && a.contains(e))) return { by: a, side: "the side" };
        if (hides(s.overflowX)) return null;
      }
      // Cut at the bottom is a box's own choice of how many lines it shows
      // (a short block of the week); a box that scrolls keeps them in reach.
      if (down && s.overflowY !== "visible" && !hides(s.overflowY)) return null;
      if (s.position === "fixed") break;
    }
    const view = viewport();
    if (rect.right > view.right + 1 || rect.left < view.left - 1) return { by: null, side: "the side" };
    return null;
  }

  function cutName(c) {
    return c.by ? `${nameOf(c.by).slice(0, 60)}` : "the window";
  }

  // No text runs past a box that hides what runs past it (a name cut
  // mid-word with no ellipsis, a count out of sight), no control is cut
  // by what holds it, and no words of one line lie over each other.
  function clipped(faults) {
    const root = scope();
    const lines = [];
    for (const e of textElements(root, rendered)) {
      if (e.closest("details:not([open]) > :not(summary), [hidden]")) continue;
      for (const n of e.childNodes) {
        if (n.nodeType !== Node.TEXT_NODE || !n.nodeValue.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        const text = n.nodeValue.replace(/\s+/g, " ").trim();
        // Text scrolled out of a list's view is a scroll away, and text
        // wholly out of a box is not shown at all: only a line partly
        // shown is cut.
        let clip = clipOf(e);
        const own = getComputedStyle(e);
        if (own.overflowX !== "visible" || own.overflowY !== "visible") clip = intersect(clip, innerBox(e));
        for (const r of range.getClientRects()) {
          if (r.width < 1 || r.height < 1) continue;
          const v = intersect(r, clip);
          if (v.width < 1 || v.height < 1) continue;
          lines.push({ e, n, r: v, text });
          const c = cutter(e, r, getComputedStyle(e).overflowX !== "visible" || getComputedStyle(e).overflowY !== "visible");
          if (c) {
            faults.push(`the text ${nameOf(e).slice(0, 70)} runs past ${c.side} of ${cutName(c)}, cut where it shows “${text.slice(0, 40)}”`);
            break;
          }
        }
      }
    }
    // A control cut by its parent: a button, a field or a tab not whole.
    for (const e of root.querySelectorAll("button, input:not([type=hidden]), select, textarea, [role=tab], summary, a[href]")) {
      if (!rendered(e) || visuallyHidden(e) || e.closest("[hidden], details:not([open]) > :not(summary)")) continue;
      const r = e.getBoundingClientRect();
      if (r.width < 2 || r.height < 2) continue;
      const v = intersect(r, clipOf(e));
      if (v.width < 1 || v.height < 1) continue;
      const c = cutter(e, r);
      if (c) faults.push(`the control ${nameOf(e).slice(0, 70)} is cut at ${c.side} by ${cutName(c)} (${Math.round(r.left)}..${Math.round(r.right)} px × ${Math.round(r.top)}..${Math.round(r.bottom)} px)`);
    }
    // Words of one line over each other: two pieces of text side by side
    // whose boxes cross.
    lines.sort((a, b) => a.r.left - b.r.left);
    const told = new Set();
    for (let i = 0; i < lines.length; i++) {
      const a = lines[i];
      for (let j = i + 1; j < lines.length && lines[j].r.left < a.r.right - 1; j++) {
        const b = lines[j];
        if (a.n === b.n || a.e.contains(b.e) || b.e.contains(a.e)) continue;
        const x = intersect(a.r, b.r);
        if (x.width <= 1 || x.height < Math.min(a.r.height, b.r.height) / 2) continue;
        // Both drawn there: one under a bar or a popover is another check's.
        const top = document.elementFromPoint(x.left + x.width / 2, x.top + x.height / 2);
        if (!top || !(top.contains(a.e) || a.e.contains(top) || top.contains(b.e) || b.e.contains(top))) continue;
        if (stuck(a.e, b.e) || stuck(b.e, a.e) || a.e.closest(LAYER) !== b.e.closest(LAYER)) continue;
        const key = `${a.text}|${b.text}`;
        if (told.has(key)) continue;
        told.add(key);
        faults.push(`the words “${a.text.slice(0, 30)}” and “${b.text.slice(0, 30)}” lie over each other (${Math.round(x.width)} px)`);
      }
    }
  }

  const CHECKS = { errors, clipped, column, rowTools, dialogs, panels, narrowText, covered, flatPanes, contrast, nestedScrolling, scene, week, untracked };
  const ALWAYS = ["errors", "clipped", "rowTools", "dialogs", "panels", "narrowText", "covered", "flatPanes", "contrast", "nestedScrolling"];

  window.tour = {
    // The faults of the screen now showing; `extra` names checks of the
    // screen's own ("scene", "week").
    look(extra = []) {
      const faults = [];
      for (const name of [...ALWAYS, ...extra]) {
        try {
          CHECKS[name](faults);
        } catch (error) {
          faults.push(`the check ${name} failed: ${error}`);
        }
      }
      return [...new Set(faults)];
    },
    // Waits until the page has drawn two more frames.
    settle() {
      return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    },
    // Waits until `ready()` is true, then for the frames that show it;
    // fails naming `what` after `limit` ms.
    async until(ready, what, limit = 8000) {
      const end = Date.now() + limit;
      while (!ready()) {
        if (Date.now() > end) throw new Error(`${what} did not show in ${limit} ms`);
        await new Promise((done) => setTimeout(done, 25));
      }
      await this.settle();
    },
    // Where the keyboard is once the key just pressed has been handled:
    // what it is on, whether that is drawn, and whether a ring shows it.
    async focused() {
      await this.settle();
      const e = document.activeElement;
      if (!e || e === document.body || e === document.documentElement) return { on: "" };
      // A list that scrolls smoothly to the new stop takes a few frames to
      // come to rest: measured once the stop stands still.
      const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
      let last = e.getBoundingClientRect();
      for (let i = 0; i < 60; i++) {
        await frame();
        const now = e.getBoundingClientRect();
        if (now.top === last.top && now.left === last.left) break;
        last = now;
      }
      const r = e.getBoundingClientRect();
      const clip = intersect(r, clipOf(e));
      const s = getComputedStyle(e);
      const ring = (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== "none";
      const drawn = !e.closest("[hidden]") && s.visibility !== "hidden" && r.width >= 1 && r.height >= 1 &&
        (clip.width >= 1 && clip.height >= 1 || !!clip.sideways);
      return { on: nameOf(e), drawn, ring };
    },
    // Clicks the element `selector` names, as a person would.
    click(selector) {
      const e = document.querySelector(selector);
      if (!e) throw new Error(`no ${selector} to click`);
      e.click();
    },
  };
})();
