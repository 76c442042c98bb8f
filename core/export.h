// Writing an export folder: a new folder of files that appears complete or
// not at all. The files go into a hidden temporary folder beside the final
// one, each flushed to disk, and the folder then takes its name in one
// rename that never replaces or merges into an existing folder.
//
// (`export` is a C++ keyword, hence the trailing underscore.)
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/error.h"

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

}  // namespace export_
