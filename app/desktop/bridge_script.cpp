/*
 * Builds the text that gives a page its message table and its side of the bridge: a fixed script
 * whose four markers are filled in anew on each call. In the page, calls and window operations
 * both pass through send, which posts script messages until the channel is up and no reply is
 * outstanding. It then numbers each call and keeps its promise in waiting until the frame with
 * that number settles it; a message the channel does not take is posted as a script message.
 * Frames arriving between the switch and the fence are held, so events sent by earlier scripts
 * come first. A closed channel rejects what still waits and returns to script messages.
 */
#include "app/desktop/bridge_script.h"

#include "app/json/writer.h"
#include "app/pages/pages.h"
#include "core/base/l10n.h"

namespace app::desktop {

namespace {

// The bridge itself; "@LABEL@", "@OPS@", "@TITLED@" (whether the window
// has a title bar of its own) and "@LOST@" (the refusal of a call whose
// channel closed) are filled in as JSON values.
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
  const fire = (name, payload) => {
    for (const entry of listeners.get(name) || []) {
      try {
        entry({ event: name, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  };

  // The page channel of the web extension, where it is loaded: taken
  // before any script of the page runs. Calls go as script messages until
  // it is up and none of them waits for its reply; then the page switches
  // (frame 0) and holds what the channel brings until the app's fence
  // runs, which comes after every script the app ran before the switch.
  const channel = window.__corvaneChannel || null;
  if (channel) delete window.__corvaneChannel;
  const READY = 0xffffffff;
  const CLOSED = 0xfffffffe;
  const lost = @LOST@;
  let mode = "script";  // then "fencing", then "channel"
  let up = false;
  let posted = 0;
  let nextId = 1;
  const waiting = new Map();
  const held = [];

  const switchOver = () => {
    if (mode === "script" && up && posted === 0 && channel.send(0, "")) mode = "fencing";
  };
  // A frame comes parsed by the channel: undefined when its text was not
  // JSON.
  const deliver = (id, value) => {
    if (id === 0) {
      if (value !== undefined) fire(value[0], value[1]);
      return;
    }
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (value === undefined) call.reject(lost);
    else if ("err" in value) call.reject(value.err);
    else call.resolve(value.ok);
  };
  // Calls the channel took are never asked again (they may have run):
  // they fail; later calls go as script messages.
  const closed = () => {
    up = false;
    mode = "script";
    for (const [id, value] of held.splice(0)) deliver(id, value);
    for (const call of waiting.values()) call.reject(lost);
    waiting.clear();
  };
  // Each frame is handled as in a task of its own, as a script message's
  // reply or a script is: the promise reactions of one run before the
  // next frame is handled. A frame that finds none waiting is handled at
  // once, in an event the page dispatches to itself: leaving the event's
  // listener runs the page's microtasks. Frames behind others, and all
  // frames once that was seen not to run them, wait in order for messages
  // the page posts itself, one per frame.
  const queue = [];
  let posting = false;
  let direct = true;
  let now = null;
  let inside = false;
  const token = "corvane-frame-" + String(Math.random()).slice(2);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const later = window.queueMicrotask.bind(window);
  const PlainEvent = Event;
  const handle = (frame) => {
    if (frame[0] === CLOSED) return closed();
    deliver(frame[0], frame[1]);
  };
  const enqueue = (frame) => {
    queue.push(frame);
    if (!posting) {
      posting = true;
      window.postMessage(token, "*");
    }
  };
  const take = (frame) => {
    if (!direct || posting || inside) return enqueue(frame);
    let ran = false;
    later(() => { ran = true; });
    now = frame;
    inside = true;
    try {
      dispatch.call(window, new PlainEvent(token));
    } finally {
      inside = false;
    }
    if (now) {
      now = null;
      direct = false;
      return enqueue(frame);
    }
    if (!ran) {
      // Its reactions wait for a task: give them one, before any frame.
      direct = false;
      enqueue(null);
    }
  };
  window.addEventListener(token, (e) => {
    e.stopImmediatePropagation();
    const frame = now;
    now = null;
    if (frame) handle(frame);
  }, true);
  window.addEventListener("message", (e) => {
    if (e.source !== window || e.data !== token) return;
    e.stopImmediatePropagation();
    const frame = queue.shift();
    if (queue.length) window.postMessage(token, "*");
    else posting = false;
    if (frame) handle(frame);
  }, true);
  if (channel) {
    up = channel.receive((id, value) => {
      if (id === READY) {
        up = true;
        return switchOver();
      }
      if (id !== CLOSED && mode === "fencing") return held.push([id, value]);
      take([id, value]);
    });
  }
  Object.defineProperty(window, "__corvaneFence", {
    value: () => {
      if (mode !== "fencing") return;
      mode = "channel";
      for (const frame of held.splice(0)) enqueue(frame);
    },
  });

  async function viaScript(message) {
    ++posted;
    try {
      return await post(text(message));
    } finally {
      --posted;
      switchOver();
    }
  }

  async function send(message) {
    if (mode !== "script") {
      const id = nextId++;
      const answer = new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
      if (channel.send(id, text(message))) return answer;
      waiting.delete(id);  // not sent: it goes the other way
    }
    const answer = parse(await viaScript(message));
    if ("err" in answer) throw answer.err;
    return answer.ok;
  }
  const op = (name, extra) => send(Object.assign({ op: name }, extra || {}));

  // The window's own title bar moves it and holds its buttons: a page
  // then keeps no room for them at its top.
  const win = { label, titleBar: @TITLED@ };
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
  Object.defineProperty(window, "__corvaneEvent", { value: fire });

  const strip = (target) => target instanceof Element && target.closest("[data-window-drag]");
  document.addEventListener("mousedown", (e) => {
    if (win.startDragging && e.button === 0 && e.detail === 1 && strip(e.target)) win.startDragging().catch(() => {});
  }, true);
  document.addEventListener("dblclick", (e) => {
    if (win.toggleMaximize && strip(e.target)) win.toggleMaximize().catch(() => {});
  }, true);

  // The caret, shown, as the app stops its blinking (caret_rest.h): the
  // engine starts a blink over, shown, only for a caret it did not have,
  // so the field's selection is let go and set again a moment later, as it
  // was (and the field's scroll with it). A key or a press in that moment
  // sets it at once; the keyboard never leaves the field.
  let caretBack = null;
  let composing = false;
  const caretNow = () => caretBack && caretBack();
  document.addEventListener("compositionstart", () => { composing = true; }, true);
  document.addEventListener("compositionend", () => { composing = false; }, true);
  Object.defineProperty(window, "__corvaneShowCaret", {
    value: () => {
      const e = document.activeElement;
      let start = null;
      try {
        start = e && typeof e.setSelectionRange === "function" ? e.selectionStart : null;
      } catch (_) {}
      // Text being composed keeps its selection.
      if (caretBack || composing || start === null || e.selectionEnd !== start) return;
      const { selectionDirection: direction, scrollTop: top, scrollLeft: left } = e;
      getSelection().removeAllRanges();
      const timer = setTimeout(caretNow, 100);
      caretBack = () => {
        caretBack = null;
        clearTimeout(timer);
        if (document.activeElement !== e) return;
        e.setSelectionRange(start, start, direction);
        e.scrollTop = top;
        e.scrollLeft = left;
      };
    },
  });
  for (const name of ["keydown", "pointerdown", "mousedown"]) document.addEventListener(name, caretNow, true);
})();
)JS";

// Changes s in place and fills in the first match only. That is enough because each marker stands
// once in kBridge; a marker used in a second place there would need a second call, or its raw text
// would stay in the script.
void replace(std::string& s, std::string_view what, std::string_view with) {
  const auto at = s.find(what);
  // The value need not be as long as its marker: "@OPS@" is 5 characters, so putting "[]" there
  // makes the script 3 shorter and the rest moves up. The test comes first because
  // std::string::replace throws std::out_of_range for a position of npos; with it, a marker that
  // is not found leaves s as it was.
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

// The label is quoted on its way in, but l10n is pasted as it stands, so it must already be a
// complete JavaScript expression, as compact JSON is. Everything ends up in one script: a syntax
// error in any inserted value would keep the whole of it from running, the message table and the
// bridge alike.
std::string bridge_script(std::string_view label, std::string_view l10n, bool title_bar) {
  json::Writer ops;
  ops.begin_array();
  for (std::string_view op : pages::kWindowOps) {
    // The same test that Bridge::window_op makes when the message arrives, so the methods a page
    // finds on its window object match what it will be allowed. Listening does not consult this
    // list: the script sends "listen" regardless, and a refusal there takes the listener out again
    // and rejects the page's promise.
    if (pages::granted(label, op)) ops.text(op);
  }
  // The array has to be closed before its text is taken below. With nothing granted it is an empty
  // array, for which each ops.includes in the script is false, and the window object keeps just
  // its label and titleBar.
  ops.end_array();
  std::string script = "window.__L10N__ = ";
  script += l10n;
  // Needed, not just tidy: the bridge begins with a parenthesis, and a line break alone does not
  // end the statement before it. Without the semicolon the table would be parsed as a function
  // called with the bridge, and the script would throw.
  script += ";";
  // kBridge is a constant shared by every window, so the markers are filled in on a copy.
  std::string bridge(kBridge);
  // The marker stands in the script without quotes around it, so the value must bring its own: a
  // label main becomes const label = "main". Later replacements search this text too, and the
  // label stands ahead of their markers, so it must not contain one of them.
  replace(bridge, "@LABEL@", json::quoted(label));
  replace(bridge, "@OPS@", ops.take());
  // A bare JavaScript boolean, not a string: the text "false" in quotes would count as true in a
  // page that tests titleBar.
  replace(bridge, "@TITLED@", title_bar ? "true" : "false");
  // The script rejects calls with this sentence when the channel closes on them or their answer
  // was not JSON, cases where no native answer is there to supply one. The parameter named l10n
  // does not get in the way of l10n::fill, since a name before :: is looked up only among
  // namespaces and types.
  replace(bridge, "@LOST@", json::quoted(l10n::fill("Something went wrong. Try again.")));
  // The table is joined on only now, after the replacements, so a message that happens to contain
  // text such as "@OPS@" reaches the page unchanged. It goes first, so window.__L10N__ is set by
  // the time the bridge runs.
  return script + bridge;
}

}  // namespace app::desktop
