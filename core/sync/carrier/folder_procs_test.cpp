// The folder carrier shared by processes: readers see only whole versions
// while others write, and a writer killed anywhere in a put leaves the old
// or the new file, whose leftover temporary the next put sweeps away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "core/sync/carrier/folder.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
namespace sync = corvane::sync;

const std::string kName = "devices/0123456789abcdef/1.cvn";

// Version `i` of writer `w`: a header naming both, then bytes that follow
// from them, and a length of its own, so a mix of two versions shows.
sync::Bytes version(std::uint32_t w, std::uint32_t i, std::size_t base) {
  sync::Bytes b(base + (i % 13) * 977);
  std::memcpy(b.data(), &w, 4);
  std::memcpy(b.data() + 4, &i, 4);
  std::uint32_t x = w * 2654435761u ^ (i + 1) * 40503u;
  for (std::size_t k = 8; k < b.size(); ++k) {
    x = x * 1664525u + 1013904223u;
    b[k] = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

bool whole(const sync::Bytes& b, std::size_t base) {
  if (b.size() < 8) return false;
  std::uint32_t w, i;
  std::memcpy(&w, b.data(), 4);
  std::memcpy(&i, b.data() + 4, 4);
  return b == version(w, i, base);
}

// Runs `body` in a child process that ends with status 0 or 1.
template <class Body>
pid_t child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::vector<fs::path> temporaries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".corvane-")) out.push_back(e.path());
  return out;
}

TEST(FolderProcesses, ReadersSeeWholeVersionsWhileTwoWrite) {
  testing_support::TempDir dir;
  sync::Folder place{dir / "place"};
  constexpr std::size_t kBase = 64 << 10;
  ASSERT_TRUE(place.put(kName, version(0, 0, kBase)).ok());
  std::vector<pid_t> writers;
  for (std::uint32_t w = 1; w <= 2; ++w) {
    writers.push_back(child([&, w] {
      for (std::uint32_t i = 0; i < 150; ++i)
        if (!place.put(kName, version(w, i, kBase)).ok()) return false;
      return true;
    }));
  }
  int reads = 0, running = 2;  // a read at least after every check of the writers
  std::vector<int> statuses;
  while (running > 0) {
    auto got = place.get(kName);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_TRUE(got->has_value());
    ASSERT_TRUE(whole(**got, kBase)) << "read " << reads << " mixed two versions";
    ++reads;
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        statuses.push_back(status);
        pid = 0;
        --running;
      }
    }
  }
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(temporaries(dir / "place" / "devices" / "0123456789abcdef").empty());
}

TEST(FolderProcesses, AWriterKilledAnywhereLeavesAWholeFile) {
  testing_support::TempDir dir;
  sync::Folder place{dir / "place"};
  const fs::path folder = dir / "place" / "devices" / "0123456789abcdef";
  constexpr std::size_t kBase = 1 << 20;
  std::mt19937 random(20261217);
  for (std::uint32_t round = 0; round < 8; ++round) {
    ASSERT_TRUE(place.put(kName, version(0, round, kBase)).ok());
    const pid_t pid = child([&] {
      for (std::uint32_t i = 0;; ++i) (void)place.put(kName, version(1, i, kBase));
      return true;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 30000)(random)));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(wait_status(pid)));

    auto got = place.get(kName);
    ASSERT_TRUE(got.ok() && got->has_value()) << "round " << round;
    EXPECT_TRUE(whole(**got, kBase)) << "round " << round;
    auto listed = place.list();
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, std::vector<std::string>{kName});
    // Whatever the kill left is old enough to be stale an hour from now.
    for (const fs::path& temp : temporaries(folder)) {
      struct timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    ASSERT_TRUE(place.put(kName, version(2, round, kBase)).ok());
    EXPECT_TRUE(temporaries(folder).empty()) << "round " << round;
  }
}

}  // namespace
