/*
 * Counts events on a fuse and kills the process when the count reaches the chosen one. Commits
 * tick it through SQLite's commit hook and carrier calls through a wrapper, while a filtered run
 * of this same program can serve as the child that dies.
 */
#include "core/testing/fuse.h"

#include <sqlite3.h>

#include <csignal>

namespace testing_support {
namespace {

int on_commit(void* fuse) {
  static_cast<Fuse*>(fuse)->tick();
  return 0;  // let the commit go on
}

}  // namespace

void Fuse::tick() {
  // With `at` 0 this never matches, as `seen` is already 1 at the first test.
  if (++seen == at) std::raise(SIGKILL);
}

// SQLite keeps the address of `fuse`, so it must outlive the hook.
void fuse_commits(store::Connection& db, Fuse& fuse) { sqlite3_commit_hook(db.raw(), on_commit, &fuse); }

void unfuse_commits(store::Connection& db) { sqlite3_commit_hook(db.raw(), nullptr, nullptr); }

store::Result<std::vector<std::string>> Fused::list() {
  return around([&] { return inner_.list(); });
}

store::Result<std::optional<corvane::sync::Bytes>> Fused::get(std::string_view name) {
  return around([&] { return inner_.get(name); });
}

store::Status Fused::put(std::string_view name, std::span<const std::uint8_t> bytes) {
  return around([&] { return inner_.put(name, bytes); });
}

store::Status Fused::remove(std::string_view name) {
  return around([&] { return inner_.remove(name); });
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

Command self_command(std::string_view name, EnvChanges env) {
  Command command;
  command.argv = {self_path(), "--gtest_filter=" + std::string(name)};
  command.env = std::move(env);
  return command;
}

Finished run_self(std::string_view name, EnvChanges env) { return run(self_command(name, std::move(env))); }

}  // namespace testing_support
