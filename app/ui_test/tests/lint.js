// Checks of the page folder's source, run by the tests in Node:
//
// - markup sinks (innerHTML, outerHTML, insertAdjacentHTML, document.write),
//   code from text (eval, Function, string timers) and on… attributes occur
//   only in the page kit's two helpers that may insert markup: putHtml
//   (the core's sanitised HTML) and speak (the static page at load);
// - the scripts of one page never declare the same top-level name: they
//   share one global scope, and while a second let, const or class is an
//   error the browser reports, a second function silently replaces the
//   first.
const fs = require("fs");
const path = require("path");
const acorn = require("acorn");

const UI = path.resolve(__dirname, "..", "..", "ui");
const MARKUP_HELPERS = new Set(["common.js:putHtml", "common.js:speak"]);
// Builders of drawings name their attributes from a record of the drawing's
// own; they refuse handler names themselves.
const ATTRIBUTE_HELPERS = new Set(["grove.js:svgEl"]);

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

function scriptsOf(html) {
  return [...html.matchAll(/<script\s+src="([^"]+)"/g)].map((m) => m[1]);
}

function read(name) {
  return fs.readFileSync(path.join(UI, name), "utf8");
}

module.exports = { UI, lintScript, lintPage, topLevelNames, clashes, scriptsOf, read, parse };
