#include "app/desktop/bridge.h"

#include <nlohmann/json.hpp>

#include "app/commands/binder.h"
#include "app/host/lines.h"
#include "app/json/writer.h"
#include "app/pages/pages.h"
#include "core/l10n.h"
#include "shim/hop.h"

namespace app::desktop {

namespace {

bool is_window_op(const std::string& text) {
  // The bridge script writes "op" first; a call never carries it.
  return text.rfind("{\"op\":", 0) == 0;
}

}  // namespace

std::string answer_json(const Answer& answer) {
  const std::string_view head = answer.ok ? "{\"ok\":" : "{\"err\":";
  const std::string quoted = answer.ok ? std::string() : json::quoted(answer.text);
  const std::string& body = answer.ok ? answer.text : quoted;
  // Sized once: a day's answer runs past 100 KiB, and growing the text for
  // the closing brace would copy all of it into a block twice as large.
  std::string out;
  out.reserve(head.size() + body.size() + 1);
  out.append(head).append(body).push_back('}');
  return out;
}

void Bridge::handle(const std::string& label, const std::string& text, const Respond& respond) {
  if (is_window_op(text)) return window_op(label, text, respond);
  host::Line line = host::parse_line(text);
  auto* call = std::get_if<host::CallLine>(&line);
  if (!call) {
    // Only the bridge script writes these messages; anything else is a
    // page that went around it.
    std::string why = std::holds_alternative<host::BadLine>(line) ? std::get<host::BadLine>(line).why : "";
    return respond(answer_json(Answer::error(why.empty() ? l10n::fill("Something went wrong. Try again.") : why)));
  }
  // The window is the one the message came from, whatever the page wrote.
  call->call.window = label;
  const std::string name = call->call.name;
  // Answers of tasks arrive on worker threads; the page is answered on the
  // main thread. Once quitting began they are dropped with the page.
  Respond on_main = respond;
  const bool taken = dispatcher_.invoke(std::move(call->call), [on_main](const Answer& a) {
    std::string json = answer_json(a);
    if (shim::on_main_thread()) return on_main(std::move(json));
    shim::hop_later([on_main, json = std::move(json)]() mutable { on_main(std::move(json)); });
  });
  if (!taken) respond(answer_json(Answer::error(unknown_command(name))));
}

void Bridge::window_op(const std::string& label, const std::string& text, const Respond& respond) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  std::string op;
  if (message.is_object() && message.contains("op") && message["op"].is_string()) op = message["op"].get<std::string>();
  if (!pages::granted(label, op)) {
    return respond(answer_json(Answer::error(l10n::fill("This window may not do “{op}”.", {{"op", op}}))));
  }
  if (op == "close") {
    // Not from inside the view's own message: answer first, close after.
    respond(answer_json(Answer::null()));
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
      respond(answer_json(Answer::null()));
      return windows_.listening(label, name->get<std::string>());
    }
  }
  if (op == "start_dragging") windows_.start_dragging(label);
  if (op == "toggle_maximize") windows_.toggle_maximize(label);
  respond(answer_json(Answer::null()));
}

}  // namespace app::desktop
