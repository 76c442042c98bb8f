// The one answer of a command: a JSON text on success, or a message text
// (one whole sentence, already in the user's language) on failure.
#pragma once

#include <string>
#include <utility>

#include "app/json/writer.h"
#include "core/base/error.h"

namespace app {

struct Answer {
  bool ok = true;
  // ok: the result as JSON text; otherwise the message shown to the user.
  std::string text = "null";

  static Answer value(std::string json) { return Answer{true, std::move(json)}; }
  static Answer value(json::Writer& w) { return Answer{true, w.take()}; }
  static Answer null() { return Answer{true, "null"}; }
  static Answer error(std::string message) { return Answer{false, std::move(message)}; }
  static Answer error(const store::Error& e) { return Answer{false, e.text()}; }
};

// A store result answered with `write(json::Writer&, const T&)`, or its
// error's sentence.
template <class T, class E, class F>
Answer reply(const Expected<T, E>& result, F&& write) {
  if (!result) return Answer::error(result.error());
  json::Writer w;
  write(w, *result);
  return Answer::value(w);
}

// A result of nothing: null, or the error's sentence.
template <class E>
Answer reply(const Expected<void, E>& result) {
  if (!result) return Answer::error(result.error());
  return Answer::null();
}

}  // namespace app
