// What the desktop app's shell puts into every page before the page's own
// scripts run, played here by an init script: the message table as
// window.__L10N__, and the bridge window.__CORVANE__ (see common.js for its
// form). Calls travel to the test's host through a Playwright binding, so
// the page needs no connection of its own, which its policy would refuse.
// Elements carrying data-window-drag ask the shell to move the window when
// dragged and to toggle maximised on a double click, as the app's do.
function installShell({ label, table, titleBar }) {
  if (table) window.__L10N__ = table;
  const listeners = new Map();

  async function call(message) {
    const answer = JSON.parse(await window.__corvaneHost(JSON.stringify({ ...message, window: label })));
    if ("err" in answer) throw answer.err;
    return answer.ok;
  }
  const shell = (op) => call({ host: "shell", op });

  const bridge = {
    invoke: (cmd, args) => call({ cmd, args: args || {} }),
    listen: async (name, handler) => {
      await shell("listen");
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (event) => handler(event);
      listeners.get(name).add(entry);
      return async () => {
        await shell("unlisten");
        listeners.get(name).delete(entry);
      };
    },
    window: Object.freeze({
      label,
      titleBar: !!titleBar,
      close: () => shell("close"),
      setTitle: async (title) => {
        await shell("set_title");
        document.title = String(title);
      },
      startDragging: () => shell("start_dragging"),
      toggleMaximize: () => shell("toggle_maximize"),
    }),
  };
  Object.defineProperty(window, "__CORVANE__", { value: Object.freeze(bridge) });

  // The harness hands each event of this window to the page here.
  Object.defineProperty(window, "__corvaneEvent", {
    value: (name, payload) => {
      for (const handler of listeners.get(name) || []) {
        try {
          handler({ event: name, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    },
  });

  const dragStrip = (target) => target instanceof Element && target.closest("[data-window-drag]");
  document.addEventListener("mousedown", (e) => {
    if (e.button === 0 && e.detail === 1 && dragStrip(e.target)) bridge.window.startDragging().catch(() => {});
  }, true);
  document.addEventListener("dblclick", (e) => {
    if (dragStrip(e.target)) bridge.window.toggleMaximize().catch(() => {});
  }, true);

  document.addEventListener("securitypolicyviolation", (e) => {
    window.__corvaneReport(JSON.stringify({
      directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample, disposition: e.disposition,
    }));
  });
}

module.exports = { installShell };
