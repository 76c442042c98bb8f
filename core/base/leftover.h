// Temporaries a killed run leaves behind. Backups and exports are written
// under hidden names that carry the writer's process id ("….<pid>.tmp")
// and take their own names only when whole; a process killed meanwhile
// leaves its temporary for good. Each writer sweeps the ones of its own
// pattern before it starts, and claims its own while it writes, so a sweep
// in the same process never takes a temporary that is being written.
// Any thread may call these.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace leftover {

// The process id of a temporary name "{stem}.{pid}.tmp", with the stem;
// nothing for any other name.
struct Parsed {
  std::string_view stem;
  pid_t pid;
};
std::optional<Parsed> parse(std::string_view name);

// Whether the temporary at `path` (or a file SQLite keeps beside it under
// its name), made by process `pid`, is a leftover:
// its process is gone, or it is this process that does not write it now
// (a process of the same id was killed before), or it was last changed
// more than a day ago.
bool stale(const std::filesystem::path& path, pid_t pid);

// Who writes a temporary, as a few lines of text: this boot of the
// machine, the PID namespace, the process id and the time the process
// started. A writer keeps its own beside what it writes, so that a sweep
// can tell its leftovers from anything else under a name of the same shape:
// a user's own folder, another machine's temporary on a shared folder, or
// one of a process in another PID namespace. Nothing when the system does
// not say (then nothing this process writes is ever swept).
std::optional<std::string> owner();

// The same for another running process; nothing when it is not running (or
// its start can't be read).
std::optional<std::string> owner_of(pid_t pid);

// Whether the temporary at `path`, named for process `pid` and marked
// `mark` by its writer, is provably a leftover: the mark names this boot,
// this PID namespace and that process id, and that process no longer runs
// (the id is free, or another process holds it now), or it is this process
// that does not write it now.
bool stale_marked(const std::filesystem::path& path, pid_t pid, std::string_view mark);

// The same proof in a form that fits in a file name: a digest of this boot
// and PID namespace, "-" and this process's start time. A temporary whose
// name carries it is proof of its writer from the moment it is made, before
// a mark could be written into it. Nothing when the system does not say.
std::optional<std::string> proof();

// Whether the temporary at `path`, named for process `pid` and carrying
// `proof` in its name, is provably a leftover, as stale_marked says.
bool stale_proven(const std::filesystem::path& path, pid_t pid, std::string_view proof);

// Marks `path`, and the files named after it, as being written by this
// process for the claim's lifetime.
class Claim {
 public:
  explicit Claim(std::filesystem::path path);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace leftover
