// System error texts inside translated sentences: "Corvane could not read
// {file}: {e}." would otherwise switch to English halfway through.
#include <cerrno>
#include <cstring>

#include "core/base/l10n.h"

namespace l10n {

std::string system_error(int errnum) {
  // The English keys are the C library's own texts, so an English sentence
  // reads exactly as before.
  switch (errnum) {
    case EACCES: return fill("Permission denied");
    case ENOENT: return fill("No such file or directory");
    case EISDIR: return fill("Is a directory");
    case EROFS: return fill("Read-only file system");
    case ENOSPC: return fill("No space left on device");
    case EFBIG: return fill("File too large");
    case ELOOP: return fill("Too many levels of symbolic links");
    case ENOTDIR: return fill("Not a directory");
    default: break;
  }
  // strerror may share one buffer between threads; the GNU strerror_r
  // answers either its own constant text or the buffer given.
  char buf[256];
  return ::strerror_r(errnum, buf, sizeof buf);
}

}  // namespace l10n
