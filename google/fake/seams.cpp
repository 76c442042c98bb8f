/*
 * Keeps one process-wide set of fake values (a clock reading, a list of waits, a random byte)
 * behind one mutex, and hands the library three plain functions that answer from them. The
 * constructor resets the values before it installs the functions, and the destructor installs null
 * in their place. The values belong to the process and not to the object, so a second FixedSeams
 * alive at the same time would share and reset them.
 */
#include "google/fake/seams.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/sync/keys/crypt.h"
#include "google/seams.h"

namespace google::fake {

namespace {

std::mutex mutex;
std::int64_t clock_value = 1'800'000'000;
std::vector<std::chrono::microseconds> recorded;
// An int rather than a byte, so that -1 can stand beside all 256 byte values.
int random_byte = 0xFF;  // negative: the source fails

std::int64_t fixed_clock() {
  std::lock_guard lock(mutex);
  return clock_value;
}

void recording_sleep(std::chrono::microseconds wait) {
  std::lock_guard lock(mutex);
  recorded.push_back(wait);
}

long fixed_random(void* buffer, std::size_t size, unsigned) {
  std::lock_guard lock(mutex);
  if (random_byte < 0) {
    errno = EIO;
    return -1;
  }
  std::memset(buffer, random_byte, size);
  return static_cast<long>(size);
}

}  // namespace

FixedSeams::FixedSeams() {
  {
    std::lock_guard lock(mutex);
    clock_value = 1'800'000'000;
    recorded.clear();
    random_byte = 0xFF;
  }
  set_clock_for_testing(fixed_clock);
  set_sleep_for_testing(recording_sleep);
  corvane::sync::crypt::set_random_source_for_testing(fixed_random);
}

FixedSeams::~FixedSeams() {
  set_clock_for_testing(nullptr);
  set_sleep_for_testing(nullptr);
  corvane::sync::crypt::set_random_source_for_testing(nullptr);
}

void FixedSeams::set_now(std::int64_t seconds) {
  std::lock_guard lock(mutex);
  clock_value = seconds;
}

// fixed_clock takes the lock itself; taking it here as well would lock a std::mutex twice in one
// thread.
std::int64_t FixedSeams::now() const { return fixed_clock(); }

std::vector<std::chrono::microseconds> FixedSeams::waits() const {
  std::lock_guard lock(mutex);
  return recorded;
}

void FixedSeams::clear_waits() {
  std::lock_guard lock(mutex);
  recorded.clear();
}

void FixedSeams::set_random_byte(std::uint8_t byte) {
  std::lock_guard lock(mutex);
  random_byte = byte;
}

void FixedSeams::fail_random() {
  std::lock_guard lock(mutex);
  random_byte = -1;
}

Policy quick_policy() {
  Policy p;
  // Short enough that a hung test ends, long enough for a loaded machine
  // running every test under the sanitizers at once.
  p.connect_timeout = std::chrono::seconds(10);
  p.call_timeout = std::chrono::seconds(30);
  return p;
}

}  // namespace google::fake
