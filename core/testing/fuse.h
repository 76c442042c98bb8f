// Killing a device at a chosen point: a fuse that counts events (carrier
// calls, commits) and raises SIGKILL at the chosen one, as a crash or a
// kill would stop the program there; and starting this test program again
// as the child that carries the fuse.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/db.h"
#include "core/sync/carrier/folder.h"
#include "core/testing/process.h"

namespace testing_support {

struct Fuse {
  long at = 0;  // 0: never
  long seen = 0;
  void tick();
};

// Ticks `fuse` at every commit on `db` until `unfuse_commits`.
void fuse_commits(store::Connection& db, Fuse& fuse);
void unfuse_commits(store::Connection& db);

// The folder carrier with a fuse before and after every call.
class Fused final : public corvane::sync::Carrier {
 public:
  Fused(corvane::sync::Folder& inner, Fuse& fuse) : inner_(inner), fuse_(fuse) {}
  store::Result<std::vector<std::string>> list() override;
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view name) override;
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override;
  store::Status remove(std::string_view name) override;

 private:
  template <class F>
  auto around(F&& call) {
    fuse_.tick();
    auto r = call();
    fuse_.tick();
    return r;
  }
  corvane::sync::Folder& inner_;
  Fuse& fuse_;
};

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This test program again with only the test `name` ("Suite.Child") and
// the environment changes `env`; `run_self` starts it and waits for it.
Command self_command(std::string_view name, EnvChanges env);
Finished run_self(std::string_view name, EnvChanges env);

// The path of this test program, to start it again.
std::string self_path();

}  // namespace testing_support
