/* The core's C interface for the platform layer and the extensions.
 * Strings crossing it are NUL-terminated UTF-8; a string the core returns
 * belongs to the caller until it is handed to corvane_free. No failure
 * inside unwinds into the caller: the process stops instead. */
#ifndef CORVANE_CORE_FFI_H
#define CORVANE_CORE_FFI_H

#ifdef __cplusplus
extern "C" {
#endif

/* `text` translated into the process language through the message table.
 * A null pointer or text that is not valid UTF-8 gives an empty string; a
 * translation that holds a NUL byte gives a null pointer. */
char* corvane_say(const char* text);

/* Releases a string returned by the core. A null pointer is ignored. */
void corvane_free(char* text);

#ifdef __cplusplus
}

#include <string_view>

namespace ffi {

// A copy of `text` that corvane_free releases, for every C function of the
// core that returns text; null when `text` holds a NUL byte.
char* to_c(std::string_view text);

}  // namespace ffi
#endif

#endif /* CORVANE_CORE_FFI_H */
