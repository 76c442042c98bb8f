// Answers of the view families: a value that with_db handed back, written
// by the writer of its type, or the error's sentence.
#pragma once

#include <string>

#include "app/commands/answer.h"
#include "core/base/expected.h"

namespace app {

template <class T>
Answer written(const Expected<T, std::string>& result) {
  // Unqualified: the writers are found beside json::Writer once declared.
  return reply(result, [](json::Writer& w, const T& value) { write(w, value); });
}

}  // namespace app
