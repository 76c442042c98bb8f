#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/testing/support.h"
#include "shim/cv.h"

namespace {

std::atomic<int> calls{0};
void count() { ++calls; }

// Writes a file from another process, as a sync client of another device would.
void write_elsewhere(const std::filesystem::path& file) {
  const std::string command = "echo x > '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

int calls_after(std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  return calls.load();
}

TEST(Watch, AnotherProcessWriteCallsBackOnceAndNullStops) {
  testing_support::TempDir dir;
  calls = 0;
  cv_watch(dir.path().c_str(), count);
  cv_watch(dir.path().c_str(), count);  // the same folder again: still one watch
  write_elsewhere(dir.path() / "a.txt");
  EXPECT_EQ(calls_after(std::chrono::milliseconds(2500)), 1);
  cv_watch(nullptr, count);
  write_elsewhere(dir.path() / "b.txt");
  EXPECT_EQ(calls_after(std::chrono::milliseconds(2000)), 1) << "a stopped watch calls nothing";
}

}  // namespace
