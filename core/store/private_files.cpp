// Private folders and files of the user's data.
#include "core/store/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace store {

namespace fs = std::filesystem;

Status make_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  // The missing folders, innermost first, then made outermost first.
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Error::file(ENOTDIR);
      break;
    }
    if (errno != ENOENT) return Error::file(errno);
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    // Another process made it meanwhile: theirs is as good as ours.
    struct stat st;
    if (errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Error::file(errno);
  }
  return {};
}

void tighten(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return;
  (void)::chmod(path.c_str(), st.st_mode & 07700);
}

void prepare_private_database(const fs::path& db) {
  // O_EXCL: a file made meanwhile by another process is opened as it is;
  // an empty file is what SQLite takes for a new database.
  const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  tighten(db);
  for (const char* tail : {"-wal", "-shm"}) tighten(db.string() + tail);
}

}  // namespace store
