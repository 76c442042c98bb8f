#include "app/desktop/bridge_script.h"

#include "app/json/writer.h"
#include "app/pages/pages.h"

namespace app::desktop {

namespace {

// The bridge itself; "@LABEL@" and "@OPS@" are filled in as JSON values.
constexpr std::string_view kBridge = R"JS(
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.corvane;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const text = JSON.stringify;
  const label = @LABEL@;
  const ops = @OPS@;
  const listeners = new Map();

  async function send(message) {
    const answer = parse(await post(text(message)));
    if ("err" in answer) throw answer.err;
    return answer.ok;
  }
  const op = (name, extra) => send(Object.assign({ op: name }, extra || {}));

  const win = { label };
  if (ops.includes("close")) win.close = () => op("close");
  if (ops.includes("set_title")) win.setTitle = (title) => op("set_title", { title: String(title) });
  if (ops.includes("start_dragging")) win.startDragging = () => op("start_dragging");
  if (ops.includes("toggle_maximize")) win.toggleMaximize = () => op("toggle_maximize");

  const bridge = {
    invoke: (cmd, args) => send({ cmd: String(cmd), args: args === undefined ? {} : args }),
    listen: async (name, fn) => {
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = (event) => fn(event);
      // In place before the shell hears of it: the events it kept for
      // this name arrive right after.
      listeners.get(key).add(entry);
      try {
        await op("listen", { name: key });
      } catch (e) {
        listeners.get(key).delete(entry);
        throw e;
      }
      return async () => {
        await op("unlisten");
        listeners.get(key).delete(entry);
      };
    },
    window: Object.freeze(win),
  };
  Object.defineProperty(window, "__CORVANE__", { value: Object.freeze(bridge) });
  Object.defineProperty(window, "__corvaneEvent", {
    value: (name, payload) => {
      for (const entry of listeners.get(name) || []) {
        try {
          entry({ event: name, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    },
  });

  const strip = (target) => target instanceof Element && target.closest("[data-window-drag]");
  document.addEventListener("mousedown", (e) => {
    if (win.startDragging && e.button === 0 && e.detail === 1 && strip(e.target)) win.startDragging().catch(() => {});
  }, true);
  document.addEventListener("dblclick", (e) => {
    if (win.toggleMaximize && strip(e.target)) win.toggleMaximize().catch(() => {});
  }, true);
})();
)JS";

void replace(std::string& s, std::string_view what, std::string_view with) {
  const auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view l10n) {
  json::Writer ops;
  ops.begin_array();
  for (std::string_view op : pages::kWindowOps) {
    if (pages::granted(label, op)) ops.text(op);
  }
  ops.end_array();
  std::string script = "window.__L10N__ = ";
  script += l10n;
  script += ";";
  std::string bridge(kBridge);
  replace(bridge, "@LABEL@", json::quoted(label));
  replace(bridge, "@OPS@", ops.take());
  return script + bridge;
}

}  // namespace app::desktop
