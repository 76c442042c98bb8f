// Writing an export folder: a new folder of files that appears complete or
// not at all. The files go into a hidden temporary folder beside the final
// one, each flushed to disk, and the folder then takes its name in one
// rename that never replaces or merges into an existing folder.
//
// (`export` is a C++ keyword, hence the trailing underscore.)
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace export_ {

// One file of an export folder: a plain file name (UTF-8) and its content.
struct File {
  std::string name;
  std::string bytes;
};

// Makes the folder `name` inside `parent` holding `files` (written in list
// order; a later file of the same name wins) and answers its path. When
// `name` is taken, "name 2", "name 3" ... "name 999" are tried in turn.
// Refuses a file name that is empty, holds "/", "\" or a NUL, or begins
// with "."; and a folder name that is empty, "." or "..", or holds "/" or a
// NUL. On any failure nothing is left behind in `parent`. Before writing,
// removes the hidden temporary folders that killed exports left there.
store::Result<std::filesystem::path> write_folder(const std::filesystem::path& parent,
                                                  const std::string& name,
                                                  const std::vector<File>& files);

// The same folder written file by file as its content is made, so that an
// export of years never needs to be held in memory whole. Until `finish`
// succeeds, everything is in the hidden temporary folder, which goes away
// with the writer; a failure leaves nothing behind either. The caller
// gives only names `write_folder` would accept.
class Folder {
 public:
  // Checks the folder name, sweeps old leftovers, makes the hidden folder.
  static store::Result<Folder> open(const std::filesystem::path& parent, const std::string& name);
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;
  ~Folder();

  // A whole file at once.
  store::Status write(const std::string& name, std::string_view bytes);
  // One file in pieces: begin it, append to it, then end it; whole files
  // may be written meanwhile.
  store::Status begin(const std::string& name);
  store::Status append(std::string_view bytes);
  store::Status end();
  // Flushes everything once and gives the folder its final name.
  store::Result<std::filesystem::path> finish();

  // What the writer keeps; only its own source file knows.
  struct State;

 private:
  explicit Folder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Test seam: called before each change the writer makes on disk (a folder
// made or renamed, a file made, written, closed or removed), from the
// thread that makes it; a test stops the process there.
using StepHook = void (*)();
void set_step_hook_for_testing(StepHook hook);

}  // namespace export_
