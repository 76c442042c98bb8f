// What every C function of the core does at its boundary: read a text
// argument, open its own store, and keep any failure from unwinding into
// the caller. Used by the ffi_*.cpp files only.
#pragma once

#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/base/utf8.h"

namespace ffi {

// A text argument: none for NULL or text that is not valid UTF-8.
inline std::optional<std::string_view> text_arg(const char* text) {
  if (!text) return std::nullopt;
  std::string_view view(text);
  if (!utf8::valid(view)) return std::nullopt;
  return view;
}

// The store on `path` (already read as text), or none when it cannot be
// opened. The Store closes its connection when it goes out of scope, which
// is how every function closes it on every path.
inline std::optional<store::Store> open(std::string_view path) {
  auto opened = corvane::sync::open_store(std::filesystem::path(path));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// Runs `body`; anything thrown inside (it should not be) becomes `failed`
// and one line on standard error, since unwinding into C is undefined.
template <class T, class F>
T guarded(const char* name, T failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", name);
  }
  return failed;
}

// A negative index names no task; read as a position it would be huge.
inline std::optional<std::size_t> index_arg(std::int64_t index) {
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

}  // namespace ffi
