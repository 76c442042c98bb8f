// The Unfinished list of many days: its rows are cloned from one pattern
// and answered by one listener on the list. They must read exactly as the
// rows built control by control did, come in the answer's order, and every
// one of them, however late it was put in, must act on its own task.
// Page clock on Thursday 17 December 2026 in Europe/Warsaw.
const { test, expect } = require("./app");

const TODAY = "2026-12-17";

async function openMain(app) {
  const opened = await app.open("main");
  await expect(opened.page.locator("#day-title")).not.toBeEmpty();
  await opened.page.evaluate(() => { if ($("review").open) $("review").close(); });
  return opened;
}

function isoDay(n) {
  return new Date(Date.UTC(2025, 0, 1) + n * 86400000).toISOString().slice(0, 10);
}

test("a cloned row reads as the row built control by control", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  await app.host.ask({ cmd: "set_label", args: { name: "home", color: "green" } });
  const { page } = await openMain(app);
  const differences = await page.evaluate(({ today }) => {
    // The row as it was built before: each control made and wired on its own.
    function referenceRow(task, day) {
      const row = element("li", "row");
      row.dataset.date = day;
      setDepth(row, task.depth);
      const label = element("label", "row-main");
      label.append(listCheckbox(task, day, () => {}), ...textWithChips(task.text));
      const tools = element("span", "tools");
      const join = joinButton(task);
      if (join) tools.append(join);
      const edit = element("button", "edit", tr("Edit"));
      edit.type = "button";
      edit.dataset.key = `edit|${day}|${task.index}|${task.text}`;
      edit.setAttribute("aria-label", tr("Edit {task}", { task: task.text }));
      tools.append(edit);
      const labels = later("labelButton", task, day, "labels", false);
      if (labels) tools.append(labels);
      const remind = element("button", "remind", task.remind_at ? tr("Reminder {when}", { when: when(task.remind_at, day) }) : tr("Remind me"));
      remind.type = "button";
      tools.append(remind);
      if (day !== today) {
        const move = element("button", "move", tr("Move to Today"));
        move.type = "button";
        move.dataset.key = `move|${day}|${task.index}|${task.text}`;
        tools.append(move);
      }
      tools.append(removeButton(task, async () => {}));
      row.append(label, tools);
      return row;
    }
    // Markup with each element's attributes in one order.
    function canonical(node) {
      if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.nodeValue);
      const attributes = [...node.attributes].map((a) => `${a.name}=${JSON.stringify(a.value)}`).sort().join(" ");
      const state = node instanceof HTMLInputElement ? ` checked=${node.checked}` : node instanceof HTMLButtonElement ? ` disabled=${node.disabled}` : "";
      return `<${node.tagName} ${attributes}${state}>${[...node.childNodes].map(canonical).join("")}</${node.tagName}>`;
    }
    let seed = 7;
    const next = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const texts = ["Call Anna", "Pay rent #home", "Ship it #work #home", "Plan #trip", "#work", "Fix # and more #Work", "Read a book #home ok"];
    const out = [];
    for (let i = 0; i < 300; i++) {
      const meeting = next(5) === 0;
      const link = next(6) === 0;
      const task = {
        index: next(40), text: `${texts[next(texts.length)]}${next(3) ? "" : ` ${i}`}`, done: false, depth: next(3),
        labels: next(2) ? ["work"] : [], remind_at: next(4) === 0 ? 1797300000 + next(200000) : null,
        link: link ? "https://example.com/a" : null,
        links: meeting ? [{ name: "Zoom", url: "https://zoom.us/j/1", meeting: true }] : link ? [{ name: "example.com", url: "https://example.com/a", meeting: false }] : [],
      };
      const day = next(4) === 0 ? today : `2026-12-${String(1 + next(16)).padStart(2, "0")}`;
      if (i === 150) setRemoving(true);
      const made = canonical(unfinishedRow(task, day));
      const reference = canonical(referenceRow(task, day));
      if (made !== reference) out.push({ made, reference });
    }
    setRemoving(false);
    return out;
  }, { today: TODAY });
  expect(differences).toEqual([]);
});

test("a long list comes whole and in order, and its last rows act on their own tasks", async ({ app }) => {
  for (let day = 0; day < 300; day++) {
    await app.host.ask({ cmd: "save", args: { date: isoDay(day), rev: 0, body: `- [ ] first ${day}\n- [x] done ${day}\n- [ ] second ${day}\n  - [ ] under ${day}\n` } });
  }
  const { page, problems } = await openMain(app);
  await page.locator("#nav-unfinished").click();
  await page.locator("#range").selectOption("all");
  await expect(page.locator("#unfinished-sub")).toHaveText("900 tasks on 300 days");
  await page.evaluate(() => unfinishedRest);
  await expect(page.locator("#unfinished-list .row")).toHaveCount(900);
  const shown = await page.evaluate(() => [...document.querySelectorAll("#unfinished-list .row")].map((r) => `${r.dataset.date} ${r.querySelector(".task-text").textContent}`));
  const answer = await app.host.ask({ cmd: "unfinished", args: { from: "0001-01-01", to: TODAY } });
  expect(shown).toEqual(answer.flatMap((d) => d.tasks.map((t) => `${d.date} ${t.text}`)));

  // The keyboard reaches the very last row.
  const last = page.locator("#unfinished-list .row").last();
  await last.locator("button.remove").focus();
  await expect(last.locator("button.remove")).toBeFocused();

  // Edit on a late row opens that task.
  await page.locator("#unfinished-list .row", { hasText: "second 290" }).locator("button.edit").click();
  await expect(page.locator("#t-label")).toHaveValue("second 290");
  await page.keyboard.press("Escape");

  // Ticking a late row finishes that task.
  await page.locator("#unfinished-list .row", { hasText: "under 280" }).locator("input.task").check();
  await expect(page.locator("#unfinished-list .row", { hasText: "under 280" })).toHaveCount(0);
  expect((await app.host.ask({ cmd: "day", args: { date: isoDay(280) } })).tasks.find((t) => t.text === "under 280").done).toBe(true);

  // Move to Today on a late row moves that task.
  await page.locator("#unfinished-list .row", { hasText: "first 295" }).locator("button.move").click();
  await expect.poll(async () => (await app.host.ask({ cmd: "day", args: { date: TODAY } })).tasks.map((t) => t.text)).toEqual(["first 295"]);

  // Remove on a late row removes that task.
  await page.locator("#unfinished-list .row", { hasText: "first 285" }).locator("button.remove").click();
  await expect.poll(async () => (await app.host.ask({ cmd: "day", args: { date: isoDay(285) } })).tasks.map((t) => t.text)).toEqual(["done 285", "second 285", "under 285"]);
  expect(problems).toEqual([]);
});

test("a list of more than a thousand rows makes the controls of a day only when it is reached", async ({ app }) => {
  await app.host.ask({ cmd: "set_label", args: { name: "work", color: "blue" } });
  for (let day = 0; day < 420; day++) {
    await app.host.ask({ cmd: "save", args: { date: isoDay(day), rev: 0, body: `- [ ] first ${day} #work\n- [x] done ${day}\n- [ ] second ${day}\n  - [ ] under ${day}\n` } });
  }
  const { page, problems } = await openMain(app);
  await page.locator("#nav-unfinished").click();
  await page.locator("#range").selectOption("all");
  await expect(page.locator("#unfinished-sub")).toHaveText("1,260 tasks on 420 days");
  await page.evaluate(() => unfinishedRest);
  const rows = page.locator("#unfinished-list .row");
  await expect(rows).toHaveCount(1260);

  // Every row is in the list with its text and labels (chips in a whole
  // row, words in a light one), in the answer's order; the days out of
  // sight have no controls yet.
  const read = () => page.evaluate(() => [...document.querySelectorAll("#unfinished-list .row")].map((r) => {
    const labels = r.classList.contains("light")
      ? (r.lastChild.nodeType === Node.TEXT_NODE ? r.lastChild.nodeValue.trim().split(" ") : [])
      : [...r.querySelectorAll(".lab")].map((c) => c.textContent);
    return `${r.dataset.date} ${r.querySelector(".task-text").textContent} [${labels}]`;
  }));
  const shown = await read();
  const answer = await app.host.ask({ cmd: "unfinished", args: { from: "0001-01-01", to: TODAY } });
  expect(shown).toEqual(answer.flatMap((d) => d.tasks.map((t) => `${d.date} ${t.text.replace(" #work", "")} [${t.text.includes("#work") ? "work" : ""}]`)));
  expect(await page.locator("#unfinished-list button.remove").count()).toBeLessThan(300);
  expect(await page.locator("#unfinished-list input.task").count()).toBeLessThan(300);

  // A day scrolled into sight gets its controls, which act on its tasks.
  const far = page.locator(`#unfinished-list .row[data-date="${isoDay(20)}"]`).first();
  await far.scrollIntoViewIfNeeded();
  await far.locator("button.move").click();
  await expect.poll(async () => (await app.host.ask({ cmd: "day", args: { date: TODAY } })).tasks.map((t) => t.text)).toEqual(["first 20 #work"]);
  await expect(page.locator(`#unfinished-list .row[data-date="${TODAY}"]`)).toHaveText(["first 20workEditChange Labels…Remind meRemove"]);
  await expect(page.locator(`#unfinished-list .row[data-date="${isoDay(20)}"]`)).toHaveCount(2);
  await page.evaluate(() => unfinishedRest);

  // Tab and Shift+Tab walk into the days out of sight on either side.
  const edges = await page.evaluate(() => {
    const sections = [...document.querySelectorAll("#unfinished-list > .day-group")];
    const lightAt = (i) => !!sections[i] && sections[i].querySelector(".row.light") !== null;
    const before = sections.findIndex((s, i) => !lightAt(i) && lightAt(i + 1));
    const after = sections.findIndex((s, i) => i > before + 1 && !lightAt(i) && lightAt(i - 1));
    return [sections[before].dataset.date, sections[before + 1].dataset.date,
      after < 0 ? null : sections[after].dataset.date, after < 0 ? null : sections[after - 1].dataset.date];
  });
  await page.locator(`#unfinished-list .row[data-date="${edges[0]}"] button.remove`).last().focus();
  await page.keyboard.press("Tab");
  await expect(page.locator(`#unfinished-list section[data-date="${edges[1]}"] button.day-link`)).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(page.locator(`#unfinished-list .row[data-date="${edges[1]}"] input.task`).first()).toBeFocused();
  expect(edges[2]).not.toBeNull();
  await page.locator(`#unfinished-list section[data-date="${edges[2]}"] button.day-link`).focus();
  await page.keyboard.press("Shift+Tab");
  await expect(page.locator(`#unfinished-list .row[data-date="${edges[3]}"] button.remove`).last()).toBeFocused();

  // A redraw keeps the keyboard on its button in a day far down.
  const edit = page.locator(`#unfinished-list .row[data-date="${isoDay(5)}"] button.edit`).first();
  await page.locator(`#unfinished-list .row[data-date="${isoDay(5)}"]`).first().scrollIntoViewIfNeeded();
  await edit.focus();
  await page.evaluate(() => drawUnfinished());
  await expect(edit).toBeFocused();
  await page.evaluate(() => unfinishedRest);

  // The pointer on a light day fills it.
  const light = await page.evaluate(() => document.querySelector("#unfinished-list .row.light").dataset.date);
  await page.locator(`#unfinished-list section[data-date="${light}"] .row`).first().hover();
  await expect(page.locator(`#unfinished-list .row[data-date="${light}"] button.edit`)).toHaveCount(3);

  // Made whole, every day reads as it did light.
  const before = await read();
  await page.evaluate(() => { for (const section of [...unfinishedLight.keys()]) fillSection(section); });
  expect(await page.locator("#unfinished-list .row.light")).toHaveCount(0);
  expect(await read()).toEqual(before);
  expect(problems).toEqual([]);
});

test("without an anchor for the scroll, the days filled above the screen leave the rows on it in place", async ({ app }) => {
  for (let day = 0; day < 420; day++) {
    await app.host.ask({ cmd: "save", args: { date: isoDay(day), rev: 0, body: `- [ ] the first task of day ${day}, long enough to wrap beside the buttons of its row\n- [ ] second ${day}\n  - [ ] under ${day}\n` } });
  }
  const { page, problems } = await openMain(app);
  // The scroll as WebKit keeps it: without anchoring.
  await page.evaluate(() => { document.querySelector("main.content").style.overflowAnchor = "none"; });
  await page.locator("#nav-unfinished").click();
  await page.locator("#range").selectOption("all");
  await expect(page.locator("#unfinished-sub")).toHaveText("1,260 tasks on 420 days");
  await page.evaluate(() => unfinishedRest);
  const drift = await page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    // The last days came in with the list's last piece: the user scrolls
    // once they have been drawn, so once their sizes have been seen.
    await frame();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const sections = [...document.querySelectorAll("#unfinished-list > .day-group")];
    const light = (s) => !!s.querySelector(".row.light");
    const above = sections.slice(150, 199);
    if (!above.every(light)) return "a day above was filled before the scroll";
    sections[200].scrollIntoView({ block: "start" });
    const top = sections[200].getBoundingClientRect().top;
    for (let i = 0; i < 4; i++) await frame();
    if (above.every(light)) return "no day above was filled";
    return sections[200].getBoundingClientRect().top - top;
  });
  expect(drift).toBe(0);
  expect(problems).toEqual([]);
});

test("the list opened again on the same answer keeps its rows; a change, a new range or a used control draws it anew", async ({ app }) => {
  for (let day = 0; day < 40; day++) {
    await app.host.ask({ cmd: "save", args: { date: isoDay(100 + day), rev: 0, body: `- [ ] first ${day}\n- [ ] second ${day}\n` } });
  }
  const { page, problems } = await openMain(app);
  const open = async () => {
    await page.locator("#nav-unfinished").click();
    await page.evaluate(() => unfinishedRest);
  };
  const mark = () => page.evaluate(() => { document.querySelector("#unfinished-list .row").kept = true; });
  const kept = () => page.evaluate(() => document.querySelector("#unfinished-list .row").kept === true);
  const texts = () => page.evaluate(() => [...document.querySelectorAll("#unfinished-list .row .task-text")].map((t) => t.textContent));
  await open();
  await page.locator("#range").selectOption("all");
  await expect(page.locator("#unfinished-sub")).toHaveText("80 tasks on 40 days");
  await page.evaluate(() => unfinishedRest);
  await mark();
  await page.locator("#nav-today").click();
  await open();
  await expect(page.locator("#unfinished-list .row")).toHaveCount(80);
  expect(await kept()).toBe(true);

  // Changed elsewhere: the view drawn again shows it.
  await app.host.ask({ cmd: "save", args: { date: isoDay(100), rev: 1, body: "- [ ] renamed 0\n- [ ] second 0\n" } });
  await page.locator("#nav-today").click();
  await open();
  await expect.poll(texts).toContain("renamed 0");
  expect(await kept()).toBe(false);

  // A range with no days, then the same range as before.
  await mark();
  await page.locator("#range").selectOption("custom");
  await page.evaluate((to) => {
    $("from").value = today;
    $("to").value = to;
    $("to").dispatchEvent(new Event("change"));
  }, isoDay(100));
  await expect(page.locator("#unfinished-list .row")).toHaveCount(0);
  await page.locator("#range").selectOption("all");
  await expect(page.locator("#unfinished-list .row")).toHaveCount(80);

  // A tick the core refuses leaves the answer as it was: the list drawn
  // again shows the row as the answer says, not as the click left it.
  await page.evaluate(() => unfinishedRest);
  await page.evaluate(() => {
    const real = invoke;
    window.invoke = (cmd, args) => (cmd === "set_done" ? Promise.reject(new Error("The task could not be saved.")) : real(cmd, args));
  });
  const box = page.locator("#unfinished-list .row", { hasText: "second 5" }).locator("input.task");
  await box.click();
  await expect(page.locator("#error")).toContainText("could not be saved");
  await expect(box).not.toBeChecked();
  expect(problems.filter((p) => !p.includes("could not be saved"))).toEqual([]);
});
