/*
 * Runs the cycle that keeps the platform's schedule in step with the store. sync_notifications
 * reads the reminders, notes them as in flight and sends them; notifications_pushed takes the
 * answer, records a success and starts the next push if one was asked for. The state is global to
 * the process, with a separate mutex for each slot. The sender and the change callback are copied
 * under their mutex and called after its release, so they may call back into these functions.
 */
#include "app/notify/push.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/json/notifications_json.h"
#include "app/notify/target.h"
#include "core/base/dates.h"
#include "shim/notify.h"

namespace app::notify {

namespace {

constexpr std::int64_t kPushLimitMs = 60'000;

// The push in flight: the list handed over, its number and when it went.
struct InFlight {
  std::vector<store::Reminder> list;
  std::uint64_t number = 0;
  std::int64_t since_ms = 0;
};

// Guards g_in_flight and g_pushes. g_push_again is atomic because notifications_pushed reads and
// clears it without this lock.
std::mutex g_push_mutex;
std::optional<InFlight> g_in_flight;
std::uint64_t g_pushes = 0;
std::atomic<bool> g_push_again{false};

std::mutex g_sender_mutex;
Sender g_sender;

std::mutex g_after_mutex;
std::function<void()> g_after;

std::mutex g_target_mutex;
// Shared, so that detach empties the slot while a call already under way keeps the Target it took.
std::shared_ptr<Target> g_target;

void send(std::string text, std::function<void(bool)> done) {
  Sender sender;
  {
    std::lock_guard lock(g_sender_mutex);
    sender = g_sender;
  }
  if (sender) return sender(std::move(text), std::move(done));
  shim::notify::sync(std::move(text), std::move(done));
}

}  // namespace

std::shared_ptr<Target> target() {
  std::lock_guard lock(g_target_mutex);
  return g_target;
}

void attach(Db& db, Shell& shell, Platform& platform) {
  std::lock_guard lock(g_target_mutex);
  g_target = std::make_shared<Target>(Target{db, shell, platform});
}

void detach() {
  std::lock_guard lock(g_target_mutex);
  g_target.reset();
}

void set_sender(Sender sender) {
  std::lock_guard lock(g_sender_mutex);
  g_sender = std::move(sender);
}

void set_after_change(std::function<void()> after) {
  std::lock_guard lock(g_after_mutex);
  g_after = std::move(after);
}

void after_change() {
  std::function<void()> after;
  {
    std::lock_guard lock(g_after_mutex);
    after = g_after;
  }
  // A callback that is set replaces the default steps below; it does not run in addition to them.
  if (after) return after();
  if (auto t = target()) t->shell.restart_ticker();
  sync_notifications();
}

void sync_notifications() {
  std::shared_ptr<Target> t = target();
  if (!t) return;
  std::unique_lock lock(g_push_mutex);
  const std::int64_t now = store::now_ms();
  if (g_in_flight) {
    if (now - g_in_flight->since_ms < kPushLimitMs) {
      g_push_again.store(true);
      return;
    }
    // Its completion never came: it counts as failed and marks nothing.
    g_in_flight.reset();
  }
  auto list = t->db.with([](store::Store& s) { return s.notifications(); });
  if (!list) return;  // the next change tries again
  // A failed read leaves live without a value, which differs from an empty list, and the push
  // still goes out.
  auto live_read = t->db.with([](store::Store& s) { return s.live_task_ids(); });
  std::optional<std::vector<std::int64_t>> live;
  if (live_read) live = std::move(*live_read);
  std::string text = notifications_document(*list, live);
  const std::uint64_t number = ++g_pushes;
  g_in_flight = InFlight{std::move(*list), number, now};
  // Requests noted before this point are covered by the list just read.
  g_push_again.store(false);
  // Released before sending: a sender may answer at once, and notifications_pushed locks this same
  // mutex.
  lock.unlock();
  send(std::move(text), [number](bool ok) { notifications_pushed(number, ok); });
}

void notifications_pushed(std::uint64_t push, bool ok) {
  std::vector<store::Reminder> list;
  {
    std::lock_guard lock(g_push_mutex);
    // A late answer of a push given up on: a newer one is on its way.
    if (!g_in_flight || g_in_flight->number != push) return;
    list = std::move(g_in_flight->list);
    g_in_flight.reset();
  }
  std::shared_ptr<Target> t = target();
  if (!t) return;
  // What gets marked is the list as it was handed over, not what the store holds by now.
  if (ok && !list.empty()) {
    // A failure only means the same reminders are handed over again.
    (void)t->db.with([&](store::Store& s) { return s.mark_scheduled(list); });
  }
  // Comes after the marking, so the next list is read with this answer recorded. It runs after a
  // failed push too.
  if (g_push_again.exchange(false)) sync_notifications();
}

}  // namespace app::notify
