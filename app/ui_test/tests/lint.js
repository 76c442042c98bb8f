// Checks of the page folder's source, run by the tests in Node:
//
// - markup sinks (innerHTML, outerHTML, insertAdjacentHTML, document.write),
//   code from text (eval, Function, string timers) and on… attributes occur
//   only in the page kit's two helpers that may insert markup: putHtml
//   (the core's sanitised HTML) and speak (the static page at load);
// - the scripts of one page never declare the same top-level name: they
//   share one global scope, and while a second let, const or class is an
//   error the browser reports, a second function silently replaces the
//   first;
// - each script says, in a block above "use strict", which names it takes
//   from which other script of its pages (usesBlock writes the block that
//   is due), so that where a name comes from shows in the file itself.
const fs = require("fs");
const path = require("path");
const acorn = require("acorn");

const UI = path.resolve(__dirname, "..", "..", "ui");
const MARKUP_HELPERS = new Set(["common.js:putHtml", "common.js:speak"]);
// Builders of drawings name their attributes from a record of the drawing's
// own, and the day's rows kept for another day take those of the core's
// sanitised markup; they refuse handler names themselves.
const ATTRIBUTE_HELPERS = new Set(["grove.js:svgEl", "main.js:morphNode"]);

function parse(source, file) {
  return acorn.parse(source, { ecmaVersion: "latest", sourceType: "script", locations: true, sourceFile: file });
}

// Visits every node with the chain of function names around it.
function walk(node, visit, around = []) {
  if (!node || typeof node.type !== "string") return;
  visit(node, around);
  let inner = around;
  if (node.type === "FunctionDeclaration" && node.id) inner = [...around, node.id.name];
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (Array.isArray(value)) value.forEach((v) => walk(v, visit, inner));
    else if (value && typeof value.type === "string") walk(value, visit, inner);
  }
}

const propertyName = (member) => {
  if (member.type !== "MemberExpression") return null;
  if (!member.computed && member.property.type === "Identifier") return member.property.name;
  if (member.computed && member.property.type === "Literal") return String(member.property.value);
  return null;
};

const isText = (node) => (node.type === "Literal" && typeof node.value === "string") || node.type === "TemplateLiteral" ||
  (node.type === "BinaryExpression" && node.operator === "+" && (isText(node.left) || isText(node.right)));

// The faults of one script's source: [{ line, what }].
function lintScript(source, file) {
  const faults = [];
  const fault = (node, what, around) => {
    if (MARKUP_HELPERS.has(`${file}:${around[0]}`) && !what.startsWith("code from text")) return;
    faults.push({ line: node.loc.start.line, what });
  };
  walk(parse(source, file), (node, around) => {
    if (node.type === "AssignmentExpression") {
      const name = propertyName(node.left);
      if (name === "innerHTML" || name === "outerHTML") fault(node, `markup: ${name}`, around);
      if (name && /^on/i.test(name) && isText(node.right)) fault(node, `code from text: ${name}`, around);
    }
    if (node.type === "CallExpression" || node.type === "NewExpression") {
      const callee = node.callee;
      const name = callee.type === "Identifier" ? callee.name : propertyName(callee);
      const first = node.arguments[0];
      if (name === "insertAdjacentHTML" || name === "createContextualFragment") fault(node, `markup: ${name}`, around);
      if ((name === "write" || name === "writeln") && callee.type === "MemberExpression" &&
          callee.object.type === "Identifier" && callee.object.name === "document") {
        fault(node, `markup: document.${name}`, around);
      }
      if (name === "eval" || name === "Function") fault(node, `code from text: ${name}`, around);
      if ((name === "setTimeout" || name === "setInterval") && first && isText(first)) {
        fault(node, `code from text: ${name} with a string`, around);
      }
      // WebKitGTK keeps memory each time it styles an element whose own
      // style gives a custom property a value: custom properties come from
      // the stylesheet (an attribute or a class chooses the value).
      if (name === "setProperty" && first && ((first.type === "Literal" && String(first.value).startsWith("--")) ||
          (first.type === "TemplateLiteral" && first.quasis[0].value.cooked.startsWith("--")))) {
        fault(node, "a custom property set from script", around);
      }
      if ((name === "setAttribute" || name === "setAttributeNS") && first) {
        const attr = node.arguments[name === "setAttribute" ? 0 : 1];
        if (!attr || !(attr.type === "Literal" && typeof attr.value === "string")) {
          if (!ATTRIBUTE_HELPERS.has(`${file}:${around[0]}`)) fault(node, `an attribute named at run time: ${name}`, around);
        } else if (/^on/i.test(attr.value)) {
          fault(node, `code from text: ${attr.value} attribute`, around);
        }
      }
    }
  });
  return faults;
}

// The faults of a page's markup: handler attributes, inline script and style.
function lintPage(html) {
  const faults = [];
  const tag = /<([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*\/?>/g;
  let m;
  while ((m = tag.exec(html))) {
    const line = html.slice(0, m.index).split("\n").length;
    const attrs = [...m[2].matchAll(/\s+([^\s=>/]+)(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?/g)].map((a) => a[1].toLowerCase());
    for (const a of attrs) {
      if (a.startsWith("on")) faults.push({ line, what: `code from text: ${a} attribute` });
      if (a === "style") faults.push({ line, what: "a style attribute" });
    }
    const name = m[1].toLowerCase();
    if (name === "style") faults.push({ line, what: "a style element" });
    if (name === "script") {
      const close = html.indexOf("</script>", m.index);
      if (!attrs.includes("src") || html.slice(m.index + m[0].length, close).trim() !== "") {
        faults.push({ line, what: "an inline script" });
      }
    }
  }
  return faults;
}

// Top-level names a script declares.
function topLevelNames(source, file) {
  const names = [];
  const collect = (pattern) => {
    if (!pattern) return;
    if (pattern.type === "Identifier") names.push(pattern.name);
    else if (pattern.type === "ObjectPattern") pattern.properties.forEach((p) => collect(p.type === "RestElement" ? p.argument : p.value));
    else if (pattern.type === "ArrayPattern") pattern.elements.forEach(collect);
    else if (pattern.type === "RestElement") collect(pattern.argument);
    else if (pattern.type === "AssignmentPattern") collect(pattern.left);
  };
  for (const statement of parse(source, file).body) {
    if ((statement.type === "FunctionDeclaration" || statement.type === "ClassDeclaration") && statement.id) {
      names.push(statement.id.name);
    } else if (statement.type === "VariableDeclaration") {
      statement.declarations.forEach((d) => collect(d.id));
    }
  }
  return names;
}

// Names declared by more than one script of the same page:
// [{ name, scripts }].
function clashes(scripts) {
  const owner = new Map();
  const found = [];
  for (const { file, source } of scripts) {
    for (const name of new Set(topLevelNames(source, file))) {
      if (owner.has(name)) found.push({ name, scripts: [owner.get(name), file] });
      else owner.set(name, file);
    }
  }
  return found;
}

// The names a script uses without declaring them itself: [{ name, line }]
// in the order of first use, each once. A name a function or block of the
// script declares is its own wherever that declaration reaches; a name
// looked up by `later("name")` counts as used. What is left is either the
// browser's or another script's of the page.
function freeNames(source, file) {
  const found = new Map();
  const use = (name, node) => { if (!found.has(name)) found.set(name, node.loc.start.line); };
  const bind = (pattern, into) => {
    if (!pattern) return;
    if (pattern.type === "Identifier") into.add(pattern.name);
    else if (pattern.type === "ObjectPattern") pattern.properties.forEach((p) => bind(p.type === "RestElement" ? p.argument : p.value, into));
    else if (pattern.type === "ArrayPattern") pattern.elements.forEach((e) => bind(e, into));
    else if (pattern.type === "RestElement") bind(pattern.argument, into);
    else if (pattern.type === "AssignmentPattern") bind(pattern.left, into);
  };
  // The `var`s of a function body, which belong to the whole function.
  const vars = (node, into) => {
    if (!node || typeof node.type !== "string") return;
    if (/Function/.test(node.type)) return;
    if (node.type === "VariableDeclaration" && node.kind === "var") node.declarations.forEach((d) => bind(d.id, into));
    for (const key of Object.keys(node)) {
      const value = node[key];
      if (Array.isArray(value)) value.forEach((v) => vars(v, into));
      else if (value && typeof value.type === "string") vars(value, into);
    }
  };
  // What a list of statements declares for its block.
  const lexical = (statements, into) => {
    for (const s of statements) {
      if ((s.type === "FunctionDeclaration" || s.type === "ClassDeclaration") && s.id) into.add(s.id.name);
      else if (s.type === "VariableDeclaration" && s.kind !== "var") s.declarations.forEach((d) => bind(d.id, into));
    }
  };
  const known = (name, scopes) => scopes.some((scope) => scope.has(name));
  const visit = (node, scopes) => {
    if (!node || typeof node.type !== "string") return;
    const inner = (names) => [names, ...scopes];
    switch (node.type) {
      case "Identifier":
        if (!known(node.name, scopes)) use(node.name, node);
        return;
      case "MemberExpression":
        visit(node.object, scopes);
        if (node.computed) visit(node.property, scopes);
        return;
      case "Property": case "PropertyDefinition": case "MethodDefinition":
        if (node.computed) visit(node.key, scopes);
        visit(node.value, scopes);
        return;
      case "LabeledStatement":
        visit(node.body, scopes);
        return;
      case "BreakStatement": case "ContinueStatement":
        return;
      case "FunctionDeclaration": case "FunctionExpression": case "ArrowFunctionExpression": {
        const names = new Set(node.type === "ArrowFunctionExpression" ? [] : ["arguments"]);
        if (node.type === "FunctionExpression" && node.id) names.add(node.id.name);
        node.params.forEach((p) => bind(p, names));
        const scope = inner(names);
        node.params.forEach((p) => visitPattern(p, scope));
        if (node.body.type === "BlockStatement") {
          vars(node.body, names);
          lexical(node.body.body, names);
          node.body.body.forEach((s) => visit(s, scope));
        } else {
          visit(node.body, scope);
        }
        return;
      }
      case "ClassDeclaration": case "ClassExpression": {
        const names = new Set(node.id ? [node.id.name] : []);
        visit(node.superClass, scopes);
        visit(node.body, inner(names));
        return;
      }
      case "VariableDeclarator":
        visitPattern(node.id, scopes);
        visit(node.init, scopes);
        return;
      case "BlockStatement": case "StaticBlock": {
        const names = new Set();
        lexical(node.body, names);
        node.body.forEach((s) => visit(s, inner(names)));
        return;
      }
      case "SwitchStatement": {
        visit(node.discriminant, scopes);
        const names = new Set();
        node.cases.forEach((c) => lexical(c.consequent, names));
        node.cases.forEach((c) => visit(c, inner(names)));
        return;
      }
      case "ForStatement": case "ForInStatement": case "ForOfStatement": {
        const names = new Set();
        const head = node.type === "ForStatement" ? node.init : node.left;
        if (head && head.type === "VariableDeclaration" && head.kind !== "var") head.declarations.forEach((d) => bind(d.id, names));
        const scope = inner(names);
        for (const key of ["init", "test", "update", "left", "right", "body"]) {
          if (node[key] && node[key].type !== "VariableDeclaration" && key === "left") visitPattern(node[key], scope);
          else visit(node[key], scope);
        }
        return;
      }
      case "CatchClause": {
        const names = new Set();
        bind(node.param, names);
        visit(node.body, inner(names));
        return;
      }
      case "AssignmentExpression":
        visitPattern(node.left, scopes);
        visit(node.right, scopes);
        return;
      case "CallExpression":
        if (node.callee.type === "Identifier" && node.callee.name === "later" && node.arguments[0] &&
            node.arguments[0].type === "Literal" && typeof node.arguments[0].value === "string") {
          use(node.arguments[0].value, node.arguments[0]);
        }
        break;
      default:
        break;
    }
    for (const key of Object.keys(node)) {
      if (key === "loc") continue;
      const value = node[key];
      if (Array.isArray(value)) value.forEach((v) => visit(v, scopes));
      else if (value && typeof value.type === "string") visit(value, scopes);
    }
  };
  // A pattern binds its names (already declared) and uses what its
  // defaults and assignment targets name.
  const visitPattern = (pattern, scopes) => {
    if (!pattern) return;
    if (pattern.type === "Identifier") return visit(pattern, scopes);
    if (pattern.type === "ObjectPattern") {
      return pattern.properties.forEach((p) => {
        if (p.type === "RestElement") return visitPattern(p.argument, scopes);
        if (p.computed) visit(p.key, scopes);
        visitPattern(p.value, scopes);
      });
    }
    if (pattern.type === "ArrayPattern") return pattern.elements.forEach((e) => visitPattern(e, scopes));
    if (pattern.type === "RestElement") return visitPattern(pattern.argument, scopes);
    if (pattern.type === "AssignmentPattern") {
      visitPattern(pattern.left, scopes);
      return visit(pattern.right, scopes);
    }
    visit(pattern, scopes);
  };
  const program = parse(source, file);
  const top = new Set();
  vars(program, top);
  lexical(program.body, top);
  program.body.forEach((s) => visit(s, [top]));
  return [...found].map(([name, line]) => ({ name, line }));
}

function scriptsOf(html) {
  return [...html.matchAll(/<script\s+src="([^"]+)"/g)].map((m) => m[1]);
}

// What each script takes from the other scripts of the pages it is on:
// Map(file -> Map(owner -> sorted names)), owners in the order of the
// pages' scripts. `pages` is { page: [file...] } and `source` reads a file.
function usesOf(pages, source) {
  const uses = new Map();
  for (const files of Object.values(pages)) {
    const owner = new Map();
    for (const file of files) for (const name of topLevelNames(source(file), file)) if (!owner.has(name)) owner.set(name, file);
    for (const file of files) {
      const own = new Set(topLevelNames(source(file), file));
      if (!uses.has(file)) uses.set(file, new Map());
      const mine = uses.get(file);
      for (const { name } of freeNames(source(file), file)) {
        const from = owner.get(name);
        if (own.has(name) || !from) continue;
        if (!mine.has(from)) mine.set(from, new Set());
        mine.get(from).add(name);
      }
    }
  }
  const order = [...new Set(Object.values(pages).flat())];
  const sorted = new Map();
  for (const [file, owners] of uses) {
    const byOrder = [...owners].sort(([a], [b]) => order.indexOf(a) - order.indexOf(b));
    sorted.set(file, new Map(byOrder.map(([from, names]) => [from, [...names].sort()])));
  }
  return sorted;
}

const USES_HEAD = "// From the page's other scripts:";

// The comment a script carries above "use strict" that names what it takes
// from the page's other scripts, wrapped at 100 columns; "" when nothing.
function usesBlock(owners) {
  if (!owners || owners.size === 0) return "";
  const lines = [USES_HEAD];
  for (const [from, names] of owners) {
    let line = `//   ${from}:`;
    for (const [i, name] of names.entries()) {
      const word = ` ${name}${i === names.length - 1 ? "." : ","}`;
      if (line.length + word.length > 100) {
        lines.push(line);
        line = "//    ";
      }
      line += word;
    }
    lines.push(line);
  }
  return lines.join("\n") + "\n";
}

// The block a script carries now: the lines from USES_HEAD to the first
// line that is not part of it, or "".
function usesBlockIn(source) {
  const lines = source.split("\n");
  const at = lines.indexOf(USES_HEAD);
  if (at < 0) return "";
  let end = at + 1;
  while (end < lines.length && lines[end].startsWith("//   ")) end += 1;
  return lines.slice(at, end).join("\n") + "\n";
}

function read(name) {
  return fs.readFileSync(path.join(UI, name), "utf8");
}

module.exports = { UI, lintScript, lintPage, topLevelNames, clashes, freeNames, usesOf, usesBlock, usesBlockIn, scriptsOf, read, parse };
