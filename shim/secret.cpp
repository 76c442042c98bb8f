#include "shim/secret.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "shim/cv.h"

namespace shim::secret {
namespace {

constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema() {
  static const SecretSchema* made =
      secret_schema_new(CORVANE_GROUP ".Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return made;
}

struct Attributes {
  GHashTable* table;
  Attributes(const char* service, const char* account)
      : table(secret_attributes_build(schema(), "service", service ? service : "", "account", account ? account : "",
                                      nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Every call to the service waits at most this long for its answer; an
// unlock prompt waits longer, for the person in front of it. A service
// that stops answering (a daemon hung at start, a bus that went away)
// then fails the call instead of holding its thread, and every thread
// queued behind it, for good.
constexpr std::chrono::milliseconds kAnswerBound{20'000};
constexpr std::chrono::milliseconds kPromptBound{120'000};

// Cancels the calls whose time is up, from one thread of its own; a call
// holds a Deadline while it waits.
class Watchdog {
 public:
  void arm(GCancellable* cancellable, std::chrono::steady_clock::time_point at) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
      armed_.emplace(cancellable, at);
    }
    cv_.notify_all();
  }
  void disarm(GCancellable* cancellable) {
    std::lock_guard lock(mutex_);
    armed_.erase(cancellable);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (armed_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = std::min_element(armed_.begin(), armed_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
      // A copy: the entry may go while the lock is let go in the wait.
      const auto at = first->second;
      if (std::chrono::steady_clock::now() < at) {
        cv_.wait_until(lock, at);
        continue;
      }
      // Cancelling is safe from any thread; the call that holds it wakes
      // with an error and lets its Deadline go.
      g_cancellable_cancel(first->first);
      armed_.erase(first);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<GCancellable*, std::chrono::steady_clock::time_point> armed_;
  bool started_ = false;
};

Watchdog& watchdog() {
  // Never destroyed: its thread may still wait while the process exits.
  static Watchdog* dog = new Watchdog();
  return *dog;
}

// The bound of one call: hand cancellable() to it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds bound) : cancellable_(g_cancellable_new()) {
    watchdog().arm(cancellable_, std::chrono::steady_clock::now() + bound);
  }
  ~Deadline() {
    watchdog().disarm(cancellable_);
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
};

// The connection to the Secret Service with an open session, opened once
// and kept until it stops answering (see forget). libsecret shares one service object per
// process but makes it without a guard: two threads that open it for the
// first time together each make one, and only one is kept. The other dies
// with its caller's last reference, while an item found through it still
// points at it (weakly); reading that item's value then finds no service,
// and the call never answers. So only one thread opens it, under this
// lock, and the others wait for it, for a bounded time. NULL when no
// service answers on the session bus (or none can be started there); the
// next call tries again.
std::timed_mutex& open_lock() {
  static auto* lock = new std::timed_mutex();
  return *lock;
}
std::atomic<SecretService*> g_opened{nullptr};

SecretService* service() {
  if (SecretService* svc = g_opened.load(std::memory_order_acquire))
    return static_cast<SecretService*>(g_object_ref(svc));
  std::unique_lock lock(open_lock(), std::defer_lock);
  if (!lock.try_lock_for(kAnswerBound + kAnswerBound)) return nullptr;
  if (SecretService* svc = g_opened.load(std::memory_order_acquire))
    return static_cast<SecretService*>(g_object_ref(svc));
  GError* error = nullptr;
  SecretService* found = nullptr;
  {
    Deadline bound(kAnswerBound);
    found = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, bound.cancellable(), &error);
  }
  if (error) g_error_free(error);
  if (!found) return nullptr;
  // The process keeps one reference; the caller gets its own.
  g_opened.store(static_cast<SecretService*>(g_object_ref(found)), std::memory_order_release);
  return found;
}

// Lets go of a connection that failed a call: the service may have gone,
// or another one taken its name since (a keyring started after the app, or
// one that replaced the first), and the session opened with the old one
// means nothing to the new. The next call opens a fresh one. Callers that
// still hold the old object keep their own references.
void forget(SecretService* failed) {
  std::lock_guard lock(open_lock());
  SecretService* kept = g_opened.load(std::memory_order_acquire);
  if (kept != failed) return;  // already replaced by another thread
  g_opened.store(nullptr, std::memory_order_release);
  // libsecret's own shared object goes too, or it would hand back the same.
  secret_service_disconnect();
  g_object_unref(kept);
}

// Runs `call` with the service; a call that finds the service gone runs
// once more on a fresh connection.
template <class Call>
auto with_service(Call call) -> decltype(call(static_cast<SecretService*>(nullptr))) {
  for (int attempt = 0;; ++attempt) {
    SecretService* svc = service();
    if (!svc) return kNoService;
    auto answer = call(svc);
    if (answer == kNoService) forget(svc);
    g_object_unref(svc);
    if (answer != kNoService || attempt == 1) return answer;
  }
}

// Whether an unlock prompt could be seen at all: the keyring's prompter
// shows it on this session's display.
bool can_prompt() { return g_getenv("DISPLAY") || g_getenv("WAYLAND_DISPLAY"); }

// Unlocking goes through the service's prompt. The service answers a
// dismissed prompt with nothing unlocked and no error, and it cannot tell
// that from a prompter that failed to show, so without a display nobody is
// asked: the keyring stays locked.
int32_t unlock(SecretService* svc, gpointer object) {
  if (!can_prompt()) return kLocked;
  GList* objects = g_list_append(nullptr, object);
  GList* unlocked = nullptr;
  GError* error = nullptr;
  Deadline bound(kPromptBound);
  const gint count = secret_service_unlock_sync(svc, objects, bound.cancellable(), &unlocked, &error);
  g_list_free(objects);
  g_list_free_full(unlocked, g_object_unref);
  if (error) {
    g_error_free(error);
    return kLocked;
  }
  return count > 0 ? 0 : kRefused;
}

// The item of these attributes, searched without unlocking: a locked
// keyring must not read as an absent item. A locked item is unlocked
// through the prompt. `status` gets 0, kNoItem, kLocked, kRefused or
// kNoService.
SecretItem* find(SecretService* svc, const char* service_name, const char* account, int32_t* status) {
  Attributes attrs(service_name, account);
  GError* error = nullptr;
  GList* items = nullptr;
  {
    Deadline bound(kAnswerBound);
    items = secret_service_search_sync(svc, schema(), attrs.table, SECRET_SEARCH_ALL, bound.cancellable(), &error);
  }
  if (error) {
    g_error_free(error);
    g_list_free_full(items, g_object_unref);
    *status = kNoService;
    return nullptr;
  }
  if (!items) {
    *status = kNoItem;
    return nullptr;
  }
  auto* item = static_cast<SecretItem*>(g_object_ref(items->data));
  g_list_free_full(items, g_object_unref);
  *status = secret_item_get_locked(item) ? unlock(svc, item) : 0;
  if (*status != 0) {
    g_object_unref(item);
    return nullptr;
  }
  return item;
}

// Our copy of the caller's bytes, wiped before it is freed.
void wipe_and_free(gpointer data) {
  auto* block = static_cast<std::size_t*>(data) - 1;
  sodium_memzero(block, *block + sizeof(std::size_t));
  std::free(block);
}

SecretValue* value_of(const uint8_t* bytes, intptr_t length) {
  const std::size_t size = bytes && length > 0 ? static_cast<std::size_t>(length) : 0;
  auto* block = static_cast<std::size_t*>(std::malloc(sizeof(std::size_t) + size + 1));
  block[0] = size;
  auto* data = reinterpret_cast<char*>(block + 1);
  if (size) std::memcpy(data, bytes, size);
  data[size] = '\0';
  return secret_value_new_full(data, static_cast<gssize>(size), kContentType, wipe_and_free);
}

// The value that came from the service, wiped before we let it go.
void wipe(SecretValue* value) {
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  if (data && length) sodium_memzero(const_cast<gchar*>(data), length);
  secret_value_unref(value);
}

// A service without a default collection (a keyring daemon the bus
// started with no login keyring) gets one, as libsecret's own password
// store makes it: the service asks for the new keyring's password in its
// prompt. Without a display nobody could answer, so nothing is asked.
SecretCollection* make_default(SecretService* svc, int32_t* status) {
  *status = kNoDefault;
  if (!can_prompt()) return nullptr;
  GError* error = nullptr;
  SecretCollection* made = nullptr;
  {
    Deadline bound(kPromptBound);
    made = secret_collection_create_sync(svc, "Default keyring", SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE,
                                         bound.cancellable(), &error);
  }
  if (error) g_error_free(error);
  if (made) *status = 0;
  return made;
}

// The default collection, unlocked; NULL with the status otherwise.
SecretCollection* default_collection(SecretService* svc, int32_t* status) {
  GError* error = nullptr;
  SecretCollection* collection = nullptr;
  {
    Deadline bound(kAnswerBound);
    collection = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                  bound.cancellable(), &error);
  }
  if (error) {
    g_error_free(error);
    *status = kNoService;
    return nullptr;
  }
  if (!collection) collection = make_default(svc, status);
  if (!collection) return nullptr;
  *status = secret_collection_get_locked(collection) ? unlock(svc, collection) : 0;
  if (*status != 0) {
    g_object_unref(collection);
    return nullptr;
  }
  return collection;
}

int32_t create(SecretService* svc, const char* service_name, const char* account, SecretValue* value) {
  int32_t status = 0;
  SecretCollection* collection = default_collection(svc, &status);
  if (!collection) return status;
  Attributes attrs(service_name, account);
  GError* error = nullptr;
  SecretItem* item = nullptr;
  {
    Deadline bound(kAnswerBound);
    item = secret_item_create_sync(collection, schema(), attrs.table, kLabel, value, SECRET_ITEM_CREATE_NONE,
                                   bound.cancellable(), &error);
  }
  g_object_unref(collection);
  if (item) g_object_unref(item);
  if (!error) return 0;
  const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  g_error_free(error);
  return locked ? kLocked : kNoService;
}

// The item's value copied into `buffer`: its length, or kWontFit when it
// is longer than `capacity`, or the status of a failed load.
intptr_t read_value(SecretItem* item, uint8_t* buffer, intptr_t capacity) {
  GError* error = nullptr;
  {
    Deadline bound(kAnswerBound);
    secret_item_load_secret_sync(item, bound.cancellable(), &error);
  }
  SecretValue* value = error ? nullptr : secret_item_get_secret(item);
  g_object_unref(item);
  if (error) {
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    g_error_free(error);
    return locked ? kLocked : kNoService;
  }
  if (!value) return kWontFit;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  intptr_t answer = kWontFit;
  if (capacity >= 0 && length <= static_cast<gsize>(capacity)) {
    if (length) std::memcpy(buffer, data, length);
    answer = static_cast<intptr_t>(length);
  }
  wipe(value);
  return answer;
}

int32_t store(SecretItem* item, SecretValue* value) {
  GError* error = nullptr;
  {
    Deadline bound(kAnswerBound);
    secret_item_set_secret_sync(item, value, bound.cancellable(), &error);
  }
  if (!error) return 0;
  const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  g_error_free(error);
  return locked ? kLocked : kNoService;
}

}  // namespace
}  // namespace shim::secret

extern "C" {

int32_t cv_secret_set(const char* service, const char* account, const uint8_t* bytes, intptr_t length) {
  using namespace shim::secret;
  return with_service([&](SecretService* svc) -> int32_t {
    int32_t status = 0;
    SecretItem* item = find(svc, service, account, &status);
    SecretValue* value = value_of(bytes, length);
    // Updating keeps the item's label; only a missing item is created.
    if (item) {
      status = store(item, value);
      g_object_unref(item);
    } else if (status == kNoItem) {
      status = create(svc, service, account, value);
    }
    secret_value_unref(value);
    return status;
  });
}

intptr_t cv_secret_get(const char* service, const char* account, uint8_t* buffer, intptr_t capacity) {
  using namespace shim::secret;
  // An item knows its service only by a weak pointer: with_service holds
  // the service until the item is done with it.
  return with_service([&](SecretService* svc) -> intptr_t {
    int32_t status = 0;
    SecretItem* item = find(svc, service, account, &status);
    if (!item || !buffer) {
      if (item) g_object_unref(item);
      return item ? 0 : status;
    }
    return read_value(item, buffer, capacity);
  });
}

int32_t cv_secret_delete(const char* service, const char* account) {
  using namespace shim::secret;
  return with_service([&](SecretService* svc) -> int32_t {
    int32_t status = 0;
    SecretItem* item = find(svc, service, account, &status);
    if (!item) return status;
    GError* error = nullptr;
    {
      Deadline bound(kAnswerBound);
      secret_item_delete_sync(item, bound.cancellable(), &error);
    }
    g_object_unref(item);
    if (!error) return 0;
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    g_error_free(error);
    return locked ? kLocked : kNoService;
  });
}

// No keyring on Linux carries items between computers, so there is no
// shared copy of the sync key: nothing is stored and nothing is found.
int32_t cv_shared_key_set(const char*, const char*) { return 0; }

char* cv_shared_key_get(const char*, int32_t* status) {
  if (status) *status = shim::secret::kNoItem;
  return nullptr;
}

}
