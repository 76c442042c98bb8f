// What the app's policy refuses in every page, with Chromium enforcing the
// headers the app serves, and what it lets through: styling through the
// CSS object model and an adopted sheet, images from data URLs.
const crypto = require("crypto");
const { test, expect, ORIGIN, PAGE_OF } = require("./app");

// A 1 by 1 transparent PNG.
const DATA_IMAGE = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

const reports = (problems, directive) => problems.filter((p) => p.startsWith("policy:") && JSON.parse(p.slice(8)).directive === directive);

for (const label of Object.keys(PAGE_OF)) {
  test(`${label}: inline script, eval and string-built functions are refused`, async ({ app }) => {
    const { page, problems } = await app.open(label);
    // Code from strings is tried in the handler of the inline script's
    // refusal, a task of the page's own: inside the test's evaluate call
    // the browser's debugging protocol lets such code run whatever the
    // policy says, so tried there it would pass.
    const ran = await page.evaluate(() => new Promise((resolve) => {
      const refused = (f) => { try { f(); return false; } catch (e) { return e instanceof EvalError; } };
      document.addEventListener("securitypolicyviolation", (e) => {
        if (e.effectiveDirective !== "script-src-elem") return;
        resolve({
          inline: window.ranInline,
          eval: !refused(() => window.eval("1 + 1")),
          fn: !refused(() => new Function("return 1")),
        });
      });
      window.ranInline = false;
      const s = document.createElement("script");
      s.textContent = "window.ranInline = true;";
      document.body.append(s);
    }));
    expect(ran).toEqual({ inline: false, eval: false, fn: false });
    await expect.poll(() => reports(problems, "script-src-elem").length).toBeGreaterThan(0);
  });

  test(`${label}: an inline event handler in markup never runs`, async ({ app }) => {
    const { page, problems } = await app.open(label);
    const ran = await page.evaluate(async () => {
      window.ranHandler = false;
      const b = document.createElement("button");
      b.setAttribute("onclick", "window.ranHandler = true");
      document.body.append(b);
      b.click();
      return window.ranHandler;
    });
    expect(ran).toBe(false);
    await expect.poll(() => reports(problems, "script-src-attr").length).toBeGreaterThan(0);
  });

  test(`${label}: a style attribute and a style element have no effect; the object model and an adopted sheet do`, async ({ app }) => {
    const { page, problems } = await app.open(label);
    const seen = await page.evaluate(async () => {
      const a = document.createElement("div");
      a.setAttribute("style", "color: rgb(1, 2, 3)");
      const b = document.createElement("div");
      b.className = "by-element";
      const sheet = document.createElement("style");
      sheet.textContent = ".by-element { color: rgb(4, 5, 6); }";
      const c = document.createElement("div");
      c.style.setProperty("color", "rgb(7, 8, 9)");
      const d = document.createElement("div");
      d.className = "adopted";
      const adopted = new CSSStyleSheet();
      adopted.replaceSync(".adopted { color: rgb(10, 11, 12); }");
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, adopted];
      document.body.append(a, b, sheet, c, d);
      // Reading a computed style applies every sheet and attribute first.
      const color = (e) => getComputedStyle(e).color;
      return { attribute: color(a), element: color(b), cssom: color(c), adopted: color(d) };
    });
    expect(seen.attribute).not.toBe("rgb(1, 2, 3)");
    expect(seen.element).not.toBe("rgb(4, 5, 6)");
    expect(seen.cssom).toBe("rgb(7, 8, 9)");
    expect(seen.adopted).toBe("rgb(10, 11, 12)");
    await expect.poll(() => reports(problems, "style-src-attr").length).toBeGreaterThan(0);
    await expect.poll(() => reports(problems, "style-src-elem").length).toBeGreaterThan(0);
  });

  test(`${label}: a web image is refused, a data URL shown, an own image loads`, async ({ app }) => {
    const { page, problems } = await app.open(label);
    const seen = await page.evaluate(async (dataImage) => {
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth);
        img.onerror = () => resolve("refused");
        img.src = src;
      });
      return {
        web: await load("https://example.org/panda.png"),
        data: await load(dataImage),
        own: await load("icons/bamboo.png"),
      };
    }, DATA_IMAGE);
    expect(seen).toEqual({ web: "refused", data: 1, own: 512 });
    await expect.poll(() => reports(problems, "img-src").length).toBeGreaterThan(0);
  });

  test(`${label}: a base element, a form post and a connection are refused`, async ({ app }) => {
    const { page, problems } = await app.open(label);
    const seen = await page.evaluate(async () => {
      // Each refusal is reported once it has been made: after the form's,
      // no submission can still be on its way to leave the page.
      const wanted = new Set(["base-uri", "form-action", "connect-src"]);
      const refusals = new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => {
          wanted.delete(e.effectiveDirective);
          if (wanted.size === 0) resolve();
        });
      });
      const base = document.createElement("base");
      base.href = "https://example.org/";
      document.head.append(base);
      const form = document.createElement("form");
      form.method = "post";
      form.action = "/index.html";
      document.body.append(form);
      form.submit();
      let fetched = "answered";
      try { await fetch("/style.css"); } catch (e) { fetched = "refused"; }
      await refusals;
      return { baseURI: document.baseURI, fetched };
    });
    expect(seen.baseURI).toBe(`${ORIGIN}/${PAGE_OF[label]}`);
    expect(seen.fetched).toBe("refused");
    expect(page.url()).toBe(`${ORIGIN}/${PAGE_OF[label]}`);
    await expect.poll(() => reports(problems, "base-uri").length).toBeGreaterThan(0);
    await expect.poll(() => reports(problems, "form-action").length).toBeGreaterThan(0);
    await expect.poll(() => reports(problems, "connect-src").length).toBeGreaterThan(0);
  });
}

test("the policy comes with every page and with nothing else", async ({ app }) => {
  const { page } = await app.open("main");
  const served = {};
  for (const path of ["/index.html", "/settings.html", "/popover.html", "/style.css", "/common.js", "/icons/dawn.png"]) {
    const asset = await app.host.ask({ host: "asset", path });
    served[path] = asset.headers["Content-Security-Policy"] || null;
  }
  const policy = served["/index.html"];
  expect(policy).toMatch(/^default-src 'none'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; style-src 'self'; img-src 'self' data:; connect-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'$/);
  expect(policy.match(/'sha256-/g).length).toBe(28);
  expect(served).toEqual({
    "/index.html": policy, "/settings.html": policy, "/popover.html": policy,
    "/style.css": null, "/common.js": null, "/icons/dawn.png": null,
  });
  // Each script's bytes as served carry a hash the policy names.
  for (const p of ["/common.js", "/pick.js", "/main.js", "/export.js"]) {
    const body = Buffer.from((await app.host.ask({ host: "asset", path: p })).body, "base64");
    expect(policy).toContain("'sha256-" + crypto.createHash("sha256").update(body).digest("base64") + "'");
  }
  const missing = await app.host.send({ host: "asset", path: "/secret.txt" });
  expect(missing.ok).toEqual({ status: 404, headers: {}, body: "" });
});

test("no page of the app can be framed by another page", async ({ app }) => {
  const page = await app.context.newPage();
  await app.context.route("http://elsewhere.test/**", (route) => route.fulfill({
    status: 200,
    headers: { "Content-Type": "text/html; charset=utf-8" },
    body: `<!doctype html><title>elsewhere</title><iframe src="${ORIGIN}/index.html"></iframe>`,
  }));
  const refused = new Promise((resolve) => page.on("console", (m) => { if (/frame-ancestors/.test(m.text())) resolve(m.text()); }));
  await page.goto("http://elsewhere.test/frame.html");
  await expect(refused).resolves.toMatch(/frame-ancestors 'none'/);
  for (const frame of page.frames()) {
    if (frame === page.mainFrame()) continue;
    expect(await frame.locator("#nav-today").count().catch(() => 0)).toBe(0);
  }
});
