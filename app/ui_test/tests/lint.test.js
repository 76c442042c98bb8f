// The page folder's own rules, checked on its source: no markup sink or
// code from text outside the kit's two helpers, no handler attribute or
// inline script or style in a page, and no top-level name declared twice
// by the scripts of one page. Each rule is first shown to catch its fault.
const fs = require("fs");
const { test, expect } = require("@playwright/test");
const { UI, lintScript, lintPage, clashes, freeNames, usesOf, usesBlock, usesBlockIn, scriptsOf, read, parse } = require("./lint");

const PAGES = ["index.html", "settings.html", "popover.html"];
const scripts = fs.readdirSync(UI).filter((f) => f.endsWith(".js")).sort();

test("the lint catches each fault it is for", () => {
  const caught = {
    "el.innerHTML = text;": ["markup: innerHTML"],
    "el['outerHTML'] = text;": ["markup: outerHTML"],
    "el.insertAdjacentHTML('beforeend', text);": ["markup: insertAdjacentHTML"],
    "document.write(text);": ["markup: document.write"],
    "document.writeln(text);": ["markup: document.writeln"],
    "range.createContextualFragment(text);": ["markup: createContextualFragment"],
    "eval(text);": ["code from text: eval"],
    "new Function('return 1');": ["code from text: Function"],
    "Function('return 1')();": ["code from text: Function"],
    "setTimeout('go()', 10);": ["code from text: setTimeout with a string"],
    "setInterval(`go(${n})`, 10);": ["code from text: setInterval with a string"],
    "setTimeout('go' + n, 10);": ["code from text: setTimeout with a string"],
    "el.setAttribute('onclick', 'go()');": ["code from text: onclick attribute"],
    "el.setAttribute(name, value);": ["an attribute named at run time: setAttribute"],
    "row.style.setProperty('--depth', '2');": ["a custom property set from script"],
    "row.style.setProperty(`--cell-${n}`, '2px');": ["a custom property set from script"],
    "row.style.setProperty('height', '2px');": [],
    "el.onclick = 'go()';": ["code from text: onclick"],
    // Sound forms pass.
    "el.textContent = text;": [],
    "setTimeout(() => go(), 10);": [],
    "setTimeout(go, 10);": [],
    "el.onclick = () => go();": [],
    "el.setAttribute('aria-label', text);": [],
    "function putHtml(el, html) { el.innerHTML = html; }": ["markup: innerHTML"],
  };
  for (const [source, faults] of Object.entries(caught)) {
    expect(lintScript(source, "main.js").map((f) => f.what), source).toEqual(faults);
  }
  // Only the kit's own two helpers may insert markup, and only markup.
  expect(lintScript("function putHtml(el, html) { el.innerHTML = html; }", "common.js")).toEqual([]);
  expect(lintScript("function speak(root) { root.innerHTML = x; }", "common.js")).toEqual([]);
  expect(lintScript("function speak(root) { eval(x); }", "common.js").map((f) => f.what)).toEqual(["code from text: eval"]);
  expect(lintScript("function other(el) { el.innerHTML = x; }", "common.js").map((f) => f.what)).toEqual(["markup: innerHTML"]);
  // The drawing helper alone names attributes from its record (it refuses
  // handler names itself), and only attributes.
  expect(lintScript("function svgEl(n, a) { node.setAttribute(key, a[key]); }", "grove.js")).toEqual([]);
  expect(lintScript("function svgEl(n, a) { node.innerHTML = a; }", "grove.js").map((f) => f.what)).toEqual(["markup: innerHTML"]);
  expect(lintScript("function other(n, a) { node.setAttribute(key, a[key]); }", "grove.js").map((f) => f.what))
    .toEqual(["an attribute named at run time: setAttribute"]);

  const page = {
    '<button onclick="go()">Go</button>': ["code from text: onclick attribute"],
    '<div style="color: red"></div>': ["a style attribute"],
    "<style>p { color: red; }</style>": ["a style element"],
    "<script>go();</script>": ["an inline script"],
    '<script src="x.js">go();</script>': ["an inline script"],
    '<script src="x.js"></script>': [],
    '<img alt="" src="icons/dawn.png">': [],
    // Words inside a quoted value are not attributes.
    '<ul aria-label="Tasks finished on each day" title=\'a style\'></ul>': [],
    '<p data-x="a" onload=go()></p>': ["code from text: onload attribute"],
  };
  for (const [html, faults] of Object.entries(page)) expect(lintPage(html).map((f) => f.what), html).toEqual(faults);

  expect(clashes([
    { file: "a.js", source: "function draw() {}\nconst { x, y: [z] } = o;" },
    { file: "b.js", source: "function draw() {}\nlet z;\nfunction inner() { var draw; }" },
  ])).toEqual([{ name: "draw", scripts: ["a.js", "b.js"] }, { name: "z", scripts: ["a.js", "b.js"] }]);

  // A name is a script's own where one of its scopes declares it; what is
  // left, and what later() looks up, comes from elsewhere.
  const free = (source) => freeNames(source, "a.js").map((u) => u.name).sort();
  expect(free("function f(a, { b = c }) { const d = 1; return a + b + d + x.y + { k: w }.k + later('z'); }"))
    .toEqual(["c", "later", "w", "x", "z"]);
  expect(free("let n = 0; function f() { for (const i of list) n += i; try { go(); } catch (e) { e.x = n; } }"))
    .toEqual(["go", "list"]);
  expect(free("const f = function g() { return g; }; class C { m() { return C + this.q; } } { let inner; }\ninner;"))
    .toEqual(["inner"]);
  expect(free("function f() { if (t) { var v = 1; } label: for (;;) { break label; } return v + arguments.length; }"))
    .toEqual(["t"]);
  const source = (files) => (file) => files[file];
  const files = {
    "a.js": "function draw() {}\nlet z = 0;",
    "b.js": "function go(draw) { return draw + z + later('draw') + window.name; }",
    "c.js": "function later() {}",
  };
  const uses = usesOf({ page: ["a.js", "b.js", "c.js"] }, source(files));
  expect([...uses.get("b.js")]).toEqual([["a.js", ["draw", "z"]], ["c.js", ["later"]]]);
  expect(uses.get("a.js").size).toBe(0);
  const block = "// From the page's other scripts:\n//   a.js: draw, z.\n//   c.js: later.\n";
  expect(usesBlock(uses.get("b.js"))).toBe(block);
  expect(usesBlock(uses.get("a.js"))).toBe("");
  expect(usesBlockIn(`// B.\n//\n${block}"use strict";\n`)).toBe(block);
  expect(usesBlockIn('// B.\n"use strict";\n')).toBe("");
  // A long list wraps at 100 columns.
  const many = new Map([["a.js", Array.from({ length: 30 }, (_, i) => `name${i}`)]]);
  const wrapped = usesBlock(many).split("\n").filter(Boolean);
  expect(wrapped.length).toBeGreaterThan(2);
  for (const line of wrapped) expect(line.length).toBeLessThanOrEqual(100);
});

test("no script of the page folder inserts markup or runs text as code outside the kit's helpers", () => {
  expect(scripts).toHaveLength(28);
  const faults = {};
  for (const file of scripts) {
    const found = lintScript(read(file), file);
    if (found.length) faults[file] = found;
  }
  expect(faults).toEqual({});
});

test("every script is a plain script in strict mode", () => {
  for (const file of scripts) {
    const first = parse(read(file), file).body[0];
    expect(first && first.directive, file).toBe("use strict");
  }
});

test("no page holds a handler attribute, an inline script or inline style", () => {
  for (const page of PAGES) expect(lintPage(read(page)), page).toEqual([]);
});

test("the scripts of a page declare each top-level name once", () => {
  for (const page of PAGES) {
    const sources = scriptsOf(read(page)).map((file) => ({ file, source: read(file) }));
    expect(sources.length, page).toBeGreaterThan(0);
    expect(clashes(sources), page).toEqual([]);
  }
});

// The scripts of a page share one scope: each says, above "use strict",
// which names it takes from which other script of its pages, so a reader
// sees where every name comes from without searching the page. After a
// change, `node app/ui_test/uses.js` writes the blocks that are due.
test("every script names what it takes from the page's other scripts", () => {
  const pages = Object.fromEntries(PAGES.map((page) => [page, scriptsOf(read(page))]));
  const uses = usesOf(pages, read);
  for (const file of scripts) expect(usesBlockIn(read(file)), file).toBe(usesBlock(uses.get(file)));
});
