#include "app/desktop/bridge.h"

#include <nlohmann/json.hpp>

#include "app/commands/binder.h"
#include "app/host/lines.h"
#include "app/json/writer.h"
#include "app/pages/pages.h"
#include "core/base/l10n.h"
#include "shim/hop.h"

namespace app::desktop {

namespace {

bool is_window_op(const std::string& text) {
  // The bridge script writes "op" first; a call never carries it.
  return text.rfind("{\"op\":", 0) == 0;
}

// The page's promise receives {"ok": value} or {"err": sentence}; the
// value goes out as it is, however large, without a copy to wrap it.
void answer(const Respond& respond, const Answer& a) {
  if (a.ok) return respond.send({"{\"ok\":", a.text, "}"});
  respond.send({"{\"err\":", json::quoted(a.text), "}"});
}

}  // namespace

void Bridge::handle(const std::string& label, const std::string& text, const Respond& respond) {
  if (is_window_op(text)) return window_op(label, text, respond);
  host::Line line = host::parse_line(text);
  auto* call = std::get_if<host::CallLine>(&line);
  if (!call) {
    // Only the bridge script writes these messages; anything else is a
    // page that went around it.
    std::string why = std::holds_alternative<host::BadLine>(line) ? std::get<host::BadLine>(line).why : "";
    return answer(respond, Answer::error(why.empty() ? l10n::fill("Something went wrong. Try again.") : why));
  }
  // The window is the one the message came from, whatever the page wrote.
  call->call.window = label;
  const std::string name = call->call.name;
  // Answers of tasks arrive on worker threads. A page whose answers must
  // be given on the main thread is answered there, and so is one whose
  // command still has events on their way through the main thread: the
  // page gets them before the answer. Once quitting began they are
  // dropped with the page.
  const bool taken = dispatcher_.invoke(std::move(call->call), [respond](const Answer& a) {
    if (shim::on_main_thread() || (respond.any_thread && !shim::later_hops_waiting())) return answer(respond, a);
    shim::hop_later([respond, a] { answer(respond, a); });
  });
  if (!taken) answer(respond, Answer::error(unknown_command(name)));
}

void Bridge::window_op(const std::string& label, const std::string& text, const Respond& respond) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  std::string op;
  if (message.is_object() && message.contains("op") && message["op"].is_string()) op = message["op"].get<std::string>();
  if (!pages::granted(label, op)) {
    return answer(respond, Answer::error(l10n::fill("This window may not do “{op}”.", {{"op", op}})));
  }
  if (op == "close") {
    // Not from inside the view's own message: answer first, close after.
    answer(respond, Answer::null());
    Windows* windows = &windows_;
    return shim::hop_later([windows, label] { windows->close(label); });
  }
  if (op == "set_title") {
    auto title = message.find("title");
    windows_.set_title(label, title != message.end() && title->is_string() ? title->get<std::string>() : "");
  }
  if (op == "listen") {
    auto name = message.find("name");
    if (name != message.end() && name->is_string()) {
      // Answered first, so the page's listen settles before what was kept
      // for it arrives.
      answer(respond, Answer::null());
      return windows_.listening(label, name->get<std::string>());
    }
  }
  if (op == "start_dragging") windows_.start_dragging(label);
  if (op == "toggle_maximize") windows_.toggle_maximize(label);
  answer(respond, Answer::null());
}

}  // namespace app::desktop
