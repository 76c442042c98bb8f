// The rendered day is patched, not rebuilt: after any change the page must
// read exactly as a page drawn afresh from the same answer, and a row the
// change did not touch keeps its element (and so its tools and the
// keyboard). Page clock on Thursday 17 December 2026 in Europe/Warsaw.
const { test, expect } = require("./app");
const { frames } = require("./views");

const TODAY = "2026-12-17";

async function openMain(app) {
  const opened = await app.open("main");
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  return opened;
}

// The hidden time notes are numbered as they are made, so a kept row's
// and a fresh row's differ: each is renumbered by where it first stands,
// which still shows a description that points at another row's note.
function renumber(html) {
  const seen = new Map();
  return html.replace(/time-words-\d+/g, (id) => {
    if (!seen.has(id)) seen.set(id, seen.size);
    return `time-words-#${seen.get(id)}`;
  });
}
const renumbered = (shot) => ({ ...shot, html: renumber(shot.html) });

// In the page: the drawn page as markup and as box states, then the same
// for a page drawn afresh from `current`.
async function drawnAndFresh(page) {
  const { drawn, fresh } = await page.evaluate(() => {
    const shot = () => ({
      html: $("preview").innerHTML.replace(/ tabindex="-?\d+"/g, ""),
      boxes: [...$("preview").querySelectorAll("input.task")].map((b) => [b.checked, b.dataset.index, b.dataset.text]),
    });
    const drawn = shot();
    $("preview").replaceChildren();
    renderPreview();
    return { drawn, fresh: shot() };
  });
  return { drawn: renumbered(drawn), fresh: renumbered(fresh) };
}

// A tiny random source, so a failing history can be replayed by its seed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

test("an add, a tick and a removal keep every row they did not touch", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  const lines = [];
  for (let i = 0; i < 30; i++) lines.push(`- [${i % 4 === 0 ? "x" : " "}] Row ${i}${i % 3 ? "" : " #work"}`);
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: `${lines.join("\n")}\n` } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(30);
  await page.evaluate(() => {
    window.marked = new Map([...$("preview").querySelectorAll("input.task")].map((b) => [b.dataset.text, b.closest("li")]));
  });
  const kept = () => page.evaluate(() => [...$("preview").querySelectorAll("input.task")]
    .filter((b) => window.marked.get(b.dataset.text) === b.closest("li")).map((b) => b.dataset.text));
  const all = (except) => Array.from({ length: 30 }, (_, i) => `Row ${i}${i % 3 ? "" : " #work"}`).filter((t) => !except.includes(t));

  await page.locator("#add-input").fill("A new one");
  await page.locator("#add-input").press("Enter");
  await expect(page.locator("#preview .tools")).toHaveCount(31);
  expect((await kept()).sort()).toEqual(all([]).sort());

  // The box shows the tick at once; the row is drawn anew once the core's
  // answer comes, whenever that is.
  await page.locator("#preview input.task[data-text='Row 5']").check();
  await expect(page.locator("#preview input.task[data-text='Row 5']")).toBeChecked();
  await expect.poll(async () => (await kept()).sort()).toEqual(all(["Row 5"]).sort());

  await page.locator("#preview li", { hasText: "Row 7" }).locator("button.remove").click();
  await expect(page.locator("#preview input.task[data-text='Row 7']")).toHaveCount(0);
  await expect.poll(async () => (await kept()).sort()).toEqual(all(["Row 5", "Row 7"]).sort());

  // A kept row's tools act on its task as it is now: Edit opens Row 8.
  await page.locator("#preview li", { hasText: "Row 8" }).locator("button.edit").click();
  await expect(page.locator("#t-label")).toHaveValue("Row 8");
  await page.keyboard.press("Escape");

  const { drawn, fresh } = await drawnAndFresh(page);
  expect(drawn).toEqual(fresh);
  expect(problems).toEqual([]);
});

// The rows of a list stand between line breaks of the markup: a row put in
// at the top or taken out further down leaves every other row matched
// where it stands, none looked up by its key (a long day's adds would
// otherwise key every row of the day).
test("a row put in or taken out leaves every other row matched in place, none looked up", async ({ app }) => {
  const lines = Array.from({ length: 40 }, (_, i) => `- [${i % 5 === 0 ? "x" : " "}] Row ${i}`);
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: `${lines.join("\n")}\n` } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(40);
  await page.evaluate(() => {
    const key = window.pieceKey;
    window.keyLookups = 0;
    window.pieceKey = (...args) => {
      window.keyLookups += 1;
      return key(...args);
    };
    window.marked = new Map([...$("preview").querySelectorAll("input.task")].map((b) => [b.dataset.text, b.closest("li")]));
  });
  const cases = [
    ["an add at the top", async () => {
      await page.locator("#add-input").fill("A new one");
      await page.locator("#add-input").press("Enter");
    }, 41, "Row 0"],
    ["a removal in the middle", async () => {
      await page.locator("#preview input.task[data-text='Row 20']").focus();
      await page.keyboard.press("Delete");
    }, 40, "Row 21"],
    ["a second add", async () => {
      await page.locator("#add-input").fill("Another one");
      await page.locator("#add-input").press("Enter");
    }, 41, "Row 39"],
  ];
  for (const [name, act, count, kept] of cases) {
    await page.evaluate(() => { window.keyLookups = 0; });
    await act();
    await expect(page.locator("#preview .tools"), name).toHaveCount(count);
    expect(await page.evaluate(() => window.keyLookups), name).toBe(0);
    expect(await page.evaluate((text) => window.marked.get(text) === $("preview").querySelector(`input.task[data-text='${text}']`).closest("li"), kept), name).toBe(true);
    const { drawn, fresh } = await drawnAndFresh(page);
    expect(drawn, name).toEqual(fresh);
    await page.evaluate(() => { window.marked = new Map([...$("preview").querySelectorAll("input.task")].map((b) => [b.dataset.text, b.closest("li")])); });
  }
  expect(problems).toEqual([]);
});

// A random day's page: a title and words above, rows open and finished,
// some with labels, links or sub-tasks, a heading between, now and then a
// loose list (its rows in paragraphs), a day of words only or none at all.
function randomDay(next, day) {
  const pick = (list) => list[Math.floor(next() * list.length)];
  if (next() < 0.08) return next() < 0.5 ? "" : "Only *words* today.\n";
  const parts = [];
  if (next() < 0.5) parts.push(`# ${pick(["Monday", "A long day", "Errands"])}\n`);
  if (next() < 0.3) parts.push("Slept well, see [the calendar](https://example.org/cal).\n");
  const loose = next() < 0.15;
  const rows = [];
  const count = 1 + Math.floor(next() * 24);
  for (let i = 0; i < count; i++) {
    const tail = pick(["", "", " #work", " #home #work", " [the shop](https://example.com/s)", " **now**"]);
    rows.push(`- [${next() < 0.3 ? "x" : " "}] ${day} task ${i}${tail}`);
    if (next() < 0.15) rows.push(`  - [${next() < 0.5 ? "x" : " "}] ${day} sub ${i}`);
    if (i === Math.floor(count / 2) && next() < 0.4) rows.push("", "## Afternoon", "");
  }
  parts.push(rows.join(loose ? "\n\n" : "\n") + "\n");
  return parts.join("\n");
}

// Another day is drawn in the rows already there (WebKitGTK keeps memory
// for every element taken out of a page): whatever days come one after
// another, the page reads as one drawn afresh, and a kept row's tools act
// on the task it now shows.
test("a day opened after any other reads as a page drawn afresh, and its rows act on its own tasks", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  const days = Array.from({ length: 8 }, (_, i) => `2026-11-${String(10 + i)}`);
  const next = random(7);
  for (const day of days) await app.host.ask({ cmd: "save", args: { date: day, rev: 0, body: randomDay(next, day) } });
  const { page, problems } = await openMain(app);
  for (let step = 0; step < 40; step++) {
    const day = days[Math.floor(next() * days.length)];
    const same = await page.evaluate(async (d) => {
      // As renumber() above, in the page.
      const renumber = (html) => {
        const seen = new Map();
        return html.replace(/time-words-\d+/g, (id) => {
          if (!seen.has(id)) seen.set(id, seen.size);
          return `time-words-#${seen.get(id)}`;
        });
      };
      await openDay(d);
      // The drawn page against a fresh drawing; the drawn one is put back,
      // so the next day is drawn in it.
      const shot = () => ({
        html: renumber($("preview").innerHTML.replace(/ tabindex="-?\d+"/g, "")),
        boxes: [...$("preview").querySelectorAll("input.task")].map((b) => [b.checked, b.dataset.index, b.dataset.text]),
      });
      const drawn = shot();
      const kept = [...$("preview").childNodes];
      $("preview").replaceChildren();
      renderPreview();
      const fresh = shot();
      $("preview").replaceChildren(...kept);
      return JSON.stringify(drawn) === JSON.stringify(fresh) || JSON.stringify({ drawn, fresh });
    }, day);
    expect(same, `step ${step}: ${day}`).toBe(true);
  }
  // The last day's rows act on its tasks: the last open one is ticked, and
  // Edit opens its first.
  const open = page.locator("#preview input.task:not(:checked)").last();
  if (await open.count()) {
    const [text, index] = await Promise.all([open.getAttribute("data-text"), open.getAttribute("data-index")]);
    await open.check();
    await expect.poll(() => app.calls.filter((c) => c.cmd === "set_done").pop()?.args)
      .toEqual({ date: await page.evaluate(() => date), index: Number(index), text, done: true });
  }
  const first = page.locator("#preview input.task").first();
  if (await first.count()) {
    const text = await first.getAttribute("data-text");
    await page.locator(`#preview input.task[data-text="${text}"] ~ .tools .edit`).click();
    await expect(page.locator("#t-label")).toHaveValue(text);
    await page.keyboard.press("Escape");
  }
  expect(problems).toEqual([]);
});

// A long day's first drawing shows its rows without reading each row's
// markup and tasks for its key: the rows are keyed once that frame is
// painted, and a change after that keeps them as on a shorter day.
test("a long day's rows are keyed after their first frame, and a later add keeps them", async ({ app }) => {
  const lines = Array.from({ length: 300 }, (_, i) => `- [${i % 4 === 0 ? "x" : " "}] Row ${i}`);
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: `${lines.join("\n")}\n` } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview input.task")).toHaveCount(300);
  const read = await page.evaluate(() => {
    const boxes = window.markupBoxes;
    let calls = 0;
    window.markupBoxes = (text) => {
      if (text.includes("<input")) calls += 1;
      return boxes(text);
    };
    try {
      $("preview").replaceChildren();
      renderPreview();
    } finally {
      window.markupBoxes = boxes;
    }
    return calls;
  });
  expect(read).toBe(0);
  await expect(page.locator("#preview .tools")).toHaveCount(300);
  // The rows are keyed a chunk a frame after the first paint.
  await expect.poll(() => page.evaluate(() => [...$("preview").querySelectorAll("*")].filter((n) => unkeyed.has(n)).length)).toBe(0);
  await page.evaluate(() => {
    window.marked = new Map([...$("preview").querySelectorAll("input.task")].map((b) => [b.dataset.text, b.closest("li")]));
  });
  await page.locator("#add-input").fill("A new one");
  await page.locator("#add-input").press("Enter");
  await expect(page.locator("#preview input.task")).toHaveCount(301);
  const kept = await page.evaluate(() => [...$("preview").querySelectorAll("input.task")]
    .filter((b) => window.marked.get(b.dataset.text) === b.closest("li")).length);
  expect(kept).toBe(300);
  await expect(page.locator("#preview .tools")).toHaveCount(301);
  expect(await page.evaluate(() => [...$("preview").querySelectorAll("input.task")].map((b) => `${b.dataset.index}:${b.dataset.text}`)))
    .toEqual(await page.evaluate(() => current.tasks.map((t) => `${t.index}:${t.text}`)));
  expect(problems).toEqual([]);
});

test("a tick the core refuses shows the stored state on a kept row", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: "- [ ] One\n- [ ] Two\n" } });
  const { page } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(2);
  // Another writer renames the task, so the tick addresses a task that is gone.
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 1, body: "- [ ] One\n- [ ] Two renamed\n" } });
  const from = app.answered.length;
  await page.locator("#preview input.task[data-text='One']").check().catch(() => {});
  await expect.poll(() => app.answered.slice(from).some((c) => c.cmd === "set_done")).toBe(true);
  // Whatever the core kept, the boxes come to show it.
  const stored = (await app.host.ask({ cmd: "day", args: { date: TODAY } })).tasks.map((t) => [t.done, t.text]);
  await expect.poll(() => page.evaluate(() => [...$("preview").querySelectorAll("input.task")].map((b) => [b.checked, b.dataset.text])))
    .toEqual(stored);
  await frames(page);
  const { drawn, fresh } = await drawnAndFresh(page);
  expect(drawn).toEqual(fresh);
});

// Random histories of edits by another writer (rows put in, moved, ticked,
// renamed, nested, noted, labelled; labels recoloured), each followed by a
// refresh: the patched page always equals the page drawn afresh.
for (const seed of [1, 2, 3, 4]) {
  test(`a random history of changes draws what a fresh page draws (seed ${seed})`, async ({ app }) => {
    const next = random(seed);
    const pick = (n) => Math.floor(next() * n);
    await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
    await app.host.ask({ cmd: "set_label", args: { name: "home", color: "green" } });
    let rows = Array.from({ length: 12 }, (_, i) => ({ text: `Task ${i}`, done: false, depth: 0, note: "" }));
    let made = 12;
    const text = () => rows.map((r) => `${"  ".repeat(r.depth)}- [${r.done ? "x" : " "}] ${r.text}${r.note ? `\n${"  ".repeat(r.depth + 1)}${r.note}` : ""}`).join("\n") + "\n";
    let rev = (await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: text() } })).rev;
    const { page, problems } = await openMain(app);
    for (let step = 0; step < 25; step++) {
      const at = pick(rows.length);
      switch (pick(8)) {
        case 0: rows.splice(at, 0, { text: `Task ${made++}${pick(2) ? " #work" : ""}`, done: false, depth: 0, note: "" }); break;
        case 1: if (rows.length > 2) rows.splice(at, 1); break;
        case 2: rows[at].done = !rows[at].done; break;
        case 3: rows.push(...rows.splice(at, 1)); break;
        case 4: rows[at].text = `${rows[at].text} again`; break;
        case 5: if (at > 0 && rows[at - 1].depth === 0) rows[at].depth = 1 - rows[at].depth; break;
        case 6: rows[at].note = rows[at].note ? "" : `A **note** ${step}`; break;
        default:
          await app.host.ask({ cmd: "set_label", args: { name: "home", color: ["green", "red", "teal"][pick(3)] } });
          rows[at].text = `${rows[at].text.replace(/ #home$/, "")} #home`;
      }
      rows[0].depth = 0;
      rev = (await app.host.ask({ cmd: "save", args: { date: TODAY, rev, body: text() } })).rev;
      await page.evaluate(() => refresh());
      const { drawn, fresh } = await drawnAndFresh(page);
      expect(drawn, `step ${step}`).toEqual(fresh);
    }
    expect(problems).toEqual([]);
  });
}

test("under a label filter a patched page hides and shows rows as a fresh one does", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: "- [ ] One #work\n- [ ] Two\n- [ ] Three #work\n" } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(3);
  await page.locator("#preview span.label").first().click();
  await expect(page.locator("#preview li", { hasText: "Two" })).toBeHidden();
  for (const text of ["Four #work", "Five"]) {
    await app.host.ask({ cmd: "add", args: { date: TODAY, text } });
    await page.evaluate(() => refresh());
    await expect(page.locator(`#preview input.task[data-text='${text}']`)).toHaveCount(1);
  }
  let { drawn, fresh } = await drawnAndFresh(page);
  expect(drawn).toEqual(fresh);
  const hidden = () => page.evaluate(() => [...$("preview").querySelectorAll("li")].map((li) => `${li.querySelector("input.task").dataset.text}:${li.hidden}`));
  expect(await hidden()).toContain("Five:true");
  expect(await hidden()).toContain("Four #work:false");
  await page.locator("#preview span.label").first().click();
  ({ drawn, fresh } = await drawnAndFresh(page));
  expect(drawn).toEqual(fresh);
  expect((await hidden()).every((h) => h.endsWith(":false"))).toBe(true);
  expect(problems).toEqual([]);
});

// In the page: the page drawn afresh the way that parses the whole markup
// at once, for comparison with a drawing from the markup's pieces.
async function drawnInOneParse(page) {
  return renumbered(await page.evaluate(() => {
    const pieces = window.markupPieces;
    window.markupPieces = () => null;
    try {
      $("preview").replaceChildren();
      renderPreview();
    } finally {
      window.markupPieces = pieces;
    }
    return {
      html: $("preview").innerHTML.replace(/ tabindex="-?\d+"/g, ""),
      boxes: [...$("preview").querySelectorAll("input.task")].map((b) => [b.checked, b.dataset.index, b.dataset.text]),
    };
  }));
}

// In the page: the markup split into pieces against the browser's own
// parse of the whole markup: as many pieces as nodes, each parsing alone
// to its node, a list's rows likewise, and the boxes read from each piece
// those the browser finds in its node.
function piecesAgainstParse() {
  const html = current.html;
  const whole = document.createElement("template");
  whole.innerHTML = html;
  const same = (text, node) => {
    const alone = document.createElement("template");
    alone.innerHTML = text;
    const boxes = node.nodeType === Node.ELEMENT_NODE
      ? [...node.querySelectorAll("input.task")].map((b) => ({ index: b.getAttribute("data-index"), checked: b.hasAttribute("checked") }))
      : [];
    return alone.content.childNodes.length === 1 && alone.content.firstChild.isEqualNode(node) &&
      JSON.stringify(markupBoxes(text)) === JSON.stringify(boxes);
  };
  const pieces = markupPieces(html, 0, html.length);
  const nodes = [...whole.content.childNodes];
  if (!pieces || pieces.length !== nodes.length) return `top: ${pieces && pieces.length} pieces, ${nodes.length} nodes`;
  for (let i = 0; i < nodes.length; i++) {
    const piece = pieces[i];
    if (!same(html.slice(piece.start, piece.end), nodes[i])) return `piece ${i}`;
    if (piece.name !== "ul" && piece.name !== "ol") continue;
    const rows = markupPieces(html, piece.inner, piece.close);
    if (!rows || rows.length !== nodes[i].childNodes.length) return `rows of piece ${i}`;
    for (let j = 0; j < rows.length; j++) if (!same(html.slice(rows[j].start, rows[j].end), nodes[i].childNodes[j])) return `row ${j} of piece ${i}`;
  }
  return "";
}

// Random pages of every kind of block the core writes (headings, text with
// marks, links, code, quotes, tables, rules, numbered and nested lists,
// notes, labels, markup typed as text), changed step by step by another
// writer: the pieces agree with the browser's parse, and the patched page,
// the page drawn afresh from the pieces and the page drawn from one parse
// are the same.
for (const seed of [11, 12, 13]) {
  test(`pages of every kind drawn from their markup's pieces read as drawn from one parse (seed ${seed})`, async ({ app }) => {
    const next = random(seed);
    const pick = (n) => Math.floor(next() * n);
    await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
    const blocks = [
      (i) => `# Heading ${i}`,
      (i) => `Some *text* with **marks**, a [link](https://example.org/?a=${i}&b="c") and \`co<de>\` ${i}`,
      (i) => `- [ ] Task ${i} with <b>markup</b> & "quotes" #work\n- [x] Done ${i}\n  - [ ] Under ${i}\n    A note with *marks*`,
      (i) => `3. [ ] Numbered ${i}\n4. plain ${i}`,
      (i) => `> Quoted ${i}\n> - [ ] in a quote ${i}`,
      (i) => `| a | b |\n|---|---|\n| ${i} | <i>x</i> |`,
      (i) => `\`\`\`\n<li>code ${i}</li>\n\`\`\``,
      () => "---",
      (i) => `<div>raw ${i}</div>`,
      (i) => `- [ ] Line one ${i}  \n  line two checked data-index="7" class="task"`,
    ];
    let page_ = Array.from({ length: 6 }, (_, i) => blocks[pick(blocks.length)](i));
    let made = 6;
    const body = () => `${page_.join("\n\n")}\n`;
    let rev = (await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: body() } })).rev;
    const { page, problems } = await openMain(app);
    for (let step = 0; step < 15; step++) {
      const at = pick(page_.length);
      switch (pick(4)) {
        case 0: page_.splice(at, 0, blocks[pick(blocks.length)](made++)); break;
        case 1: if (page_.length > 2) page_.splice(at, 1); break;
        case 2: page_.push(...page_.splice(at, 1)); break;
        default: page_[at] = page_[at].replace("[ ]", "[x]");
      }
      rev = (await app.host.ask({ cmd: "save", args: { date: TODAY, rev, body: body() } })).rev;
      await page.evaluate(() => refresh());
      expect(await page.evaluate(piecesAgainstParse), `step ${step}`).toBe("");
      const { drawn, fresh } = await drawnAndFresh(page);
      expect(drawn, `step ${step}`).toEqual(fresh);
      expect(await drawnInOneParse(page), `step ${step}`).toEqual(fresh);
    }
    expect(problems).toEqual([]);
  });
}

test("markup that does not split into pieces is drawn whole, as one parse draws it", async ({ app }) => {
  await app.host.ask({ cmd: "save", args: { date: TODAY, rev: 0, body: "- [ ] One\n- [ ] Two\n" } });
  const { page, problems } = await openMain(app);
  await expect(page.locator("#preview .tools")).toHaveCount(2);
  const split = await page.evaluate(() => {
    current = { ...current, html: `${current.html}<ul>\n<li>Open` };
    $("preview").replaceChildren();
    renderPreview();
    return markupPieces(current.html, 0, current.html.length);
  });
  expect(split).toBeNull();
  await expect(page.locator("#preview .tools")).toHaveCount(2);
  await expect(page.locator("#preview li", { hasText: "Open" })).toHaveCount(1);
  const drawn = renumber(await page.evaluate(() => $("preview").innerHTML.replace(/ tabindex="-?\d+"/g, "")));
  expect((await drawnInOneParse(page)).html).toBe(drawn);
  expect(problems).toEqual([]);
});
