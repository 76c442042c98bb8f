#!/usr/bin/env node
// Writes, above each page script's "use strict", the block that names what
// it takes from the page's other scripts, as the page tests expect it:
//
//   node app/ui_test/uses.js
//
// Run it after a change that makes a script use a name of another script
// (or stop using one); the lint test says which script's block is out of
// date, this fills it in.
"use strict";
const fs = require("fs");
const path = require("path");
const { UI, scriptsOf, usesOf, usesBlock, usesBlockIn, read } = require("./tests/lint");

const PAGES = ["index.html", "settings.html", "popover.html"];
const uses = usesOf(Object.fromEntries(PAGES.map((page) => [page, scriptsOf(read(page))])), read);
for (const file of fs.readdirSync(UI).filter((f) => f.endsWith(".js")).sort()) {
  const source = read(file);
  const have = usesBlockIn(source);
  const want = usesBlock(uses.get(file));
  let out = source;
  if (have && !want) out = out.replace(`//\n${have}`, "").replace(have, "");
  else if (have) out = out.replace(have, want);
  else if (want) out = out.replace(/^"use strict";$/m, `//\n${want}"use strict";`);
  if (out === source) continue;
  fs.writeFileSync(path.join(UI, file), out);
  console.log(`wrote ${file}`);
}
