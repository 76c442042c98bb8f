// Runs beside a Secret Service of its own (scripts/with-keyring), each
// LockedSecrets case in one of its own; the NoService case runs with a
// session bus that is not there.
#include "shim/secret.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shim/cv.h"
#include "shim/testing/bus_service.h"
#include "shim/testing/lock_keyring.h"

namespace {

using shim::secret::kLocked;
using shim::secret::kNoItem;
using shim::secret::kWontFit;

const char* kService = "corvane-test";

bool keyring_here() { return std::getenv("CORVANE_KEYRING") != nullptr; }

std::vector<uint8_t> bytes_of(std::size_t n) {
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : i * 31);
  return out;
}

std::vector<uint8_t> read_back(const char* account, intptr_t capacity, intptr_t* answer) {
  std::vector<uint8_t> buffer(static_cast<std::size_t>(capacity) + 1, 0xAB);
  *answer = cv_secret_get(kService, account, buffer.data(), capacity);
  buffer.resize(*answer >= 0 ? static_cast<std::size_t>(*answer) : buffer.size());
  return buffer;
}

// The item's label, straight from the service.
std::string label_of(const char* account) {
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account));
  GList* items = secret_service_search_sync(svc, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
  std::string label = "(none)";
  if (items) {
    gchar* text = secret_item_get_label(static_cast<SecretItem*>(items->data));
    label = text;
    g_free(text);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  return label;
}

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_here()) GTEST_SKIP() << "runs under scripts/with-keyring";
  }
};

TEST_F(Secrets, ValuesComeBackWholeWhateverTheirLength) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{16384}}) {
    const std::string account = "len-" + std::to_string(n);
    const auto value = bytes_of(n);
    ASSERT_EQ(cv_secret_set(kService, account.c_str(), n ? value.data() : nullptr, static_cast<intptr_t>(n)), 0) << n;
    intptr_t answer = 0;
    EXPECT_EQ(read_back(account.c_str(), 16384, &answer), value) << n;
    EXPECT_EQ(answer, static_cast<intptr_t>(n));
  }
}

TEST_F(Secrets, CapacityEqualToTheLengthFitsOneLessDoesNot) {
  const auto value = bytes_of(40);
  ASSERT_EQ(cv_secret_set(kService, "fit", value.data(), 40), 0);
  intptr_t answer = 0;
  EXPECT_EQ(read_back("fit", 40, &answer), value);
  EXPECT_EQ(answer, 40);
  std::vector<uint8_t> small(39, 0xAB);
  EXPECT_EQ(cv_secret_get(kService, "fit", small.data(), 39), kWontFit);
  EXPECT_EQ(small, std::vector<uint8_t>(39, 0xAB)) << "nothing is copied when it does not fit";
}

TEST_F(Secrets, ExistenceChecksAndDeletes) {
  EXPECT_EQ(cv_secret_get(kService, "never", nullptr, 0), kNoItem);
  EXPECT_EQ(cv_secret_delete(kService, "never"), kNoItem);
  const uint8_t one = 1;
  ASSERT_EQ(cv_secret_set(kService, "here", &one, 1), 0);
  EXPECT_EQ(cv_secret_get(kService, "here", nullptr, 0), 0);
  EXPECT_EQ(cv_secret_get(kService, "here-not", nullptr, 0), kNoItem) << "the account tells items apart";
  EXPECT_EQ(cv_secret_get("other-service", "here", nullptr, 0), kNoItem) << "the service tells items apart";
  EXPECT_EQ(cv_secret_delete(kService, "here"), 0);
  EXPECT_EQ(cv_secret_get(kService, "here", nullptr, 0), kNoItem);
}

TEST_F(Secrets, AnUpdateReplacesTheValueAndKeepsTheLabel) {
  const uint8_t first[] = {1, 2, 3};
  const uint8_t second[] = {9, 0, 9, 0};
  ASSERT_EQ(cv_secret_set(kService, "label", first, 3), 0);
  EXPECT_EQ(label_of("label"), shim::secret::kLabel);
  // Someone renames the item in the keyring's manager.
  {
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(kService));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("label"));
    GList* items = secret_service_search_sync(svc, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
    ASSERT_NE(items, nullptr);
    ASSERT_TRUE(secret_item_set_label_sync(static_cast<SecretItem*>(items->data), "Renamed", nullptr, nullptr));
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(svc);
  }
  ASSERT_EQ(cv_secret_set(kService, "label", second, 4), 0);
  EXPECT_EQ(label_of("label"), "Renamed");
  intptr_t answer = 0;
  EXPECT_EQ(read_back("label", 100, &answer), std::vector<uint8_t>(second, second + 4));
}

TEST_F(Secrets, TheSharedKeyIsNeverStored) {
  EXPECT_EQ(cv_shared_key_set(kService, "some key"), 0);
  EXPECT_EQ(cv_shared_key_set(kService, nullptr), 0);
  int32_t status = 0;
  EXPECT_EQ(cv_shared_key_get(kService, &status), nullptr);
  EXPECT_EQ(status, kNoItem);
}

// Locking lasts for the rest of the keyring's life, so CTest runs each of
// these in a keyring of its own.
class LockedSecrets : public Secrets {
 protected:
  void SetUp() override {
    Secrets::SetUp();
    if (!std::getenv("CORVANE_LOCKING")) GTEST_SKIP() << "runs in a keyring of its own";
  }
};

TEST_F(LockedSecrets, AreNeverReadAsAbsent) {
  const uint8_t one = 1;
  ASSERT_EQ(cv_secret_set(kService, "locked", &one, 1), 0);
  shim_testing::lock_default_collection();
  uint8_t buffer[4];
  EXPECT_EQ(cv_secret_get(kService, "locked", buffer, 4), kLocked);
  EXPECT_EQ(cv_secret_get(kService, "locked", nullptr, 0), kLocked);
  EXPECT_EQ(cv_secret_set(kService, "locked", &one, 1), kLocked);
  EXPECT_EQ(cv_secret_set(kService, "locked-new", &one, 1), kLocked);
  EXPECT_EQ(cv_secret_delete(kService, "locked"), kLocked);
}

// Stands in for the keyring's prompter on the private bus: it owns the
// prompter's name and serves nothing, so every prompt is turned away, as a
// user dismissing it would.
class TurnedAwayPrompts {
 public:
  TurnedAwayPrompts() {
    connection_ = shim_testing::own_session_connection();
    owned_ = connection_ && shim_testing::request_name(connection_, "org.gnome.keyring.SystemPrompter");
  }
  ~TurnedAwayPrompts() { shim_testing::close_connection(connection_); }
  TurnedAwayPrompts(const TurnedAwayPrompts&) = delete;
  TurnedAwayPrompts& operator=(const TurnedAwayPrompts&) = delete;
  bool owned() const { return owned_; }

 private:
  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

TEST_F(LockedSecrets, ADismissedUnlockPromptIsARefusal) {
  const uint8_t one = 1;
  ASSERT_EQ(cv_secret_set(kService, "dismissed", &one, 1), 0);
  TurnedAwayPrompts prompter;
  ASSERT_TRUE(prompter.owned());
  shim_testing::lock_default_collection();
  // The prompt would show on this display; the prompter answers for it.
  setenv("DISPLAY", ":corvane-none", 1);
  uint8_t buffer[4];
  EXPECT_EQ(cv_secret_get(kService, "dismissed", buffer, 4), shim::secret::kRefused);
  EXPECT_EQ(cv_secret_set(kService, "dismissed", &one, 1), shim::secret::kRefused);
  unsetenv("DISPLAY");
}

// A service with no default collection, as a keyring daemon the bus
// started without a login keyring is. Lasts for the keyring's life, so it
// runs in a keyring of its own too.
class NoDefaultSecrets : public Secrets {
 protected:
  void SetUp() override {
    Secrets::SetUp();
    if (!std::getenv("CORVANE_NO_DEFAULT")) GTEST_SKIP() << "runs in a keyring of its own";
  }
  static void set_default(SecretCollection* collection) {
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_TRUE(secret_service_set_alias_sync(svc, SECRET_COLLECTION_DEFAULT, collection, nullptr, nullptr));
    g_object_unref(svc);
  }
  static SecretCollection* current_default() {
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
    SecretCollection* c =
        secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    g_object_unref(svc);
    return c;
  }
};

TEST_F(NoDefaultSecrets, AreAskedToBeMadeAndOtherwiseSaySo) {
  const uint8_t one = 1;
  ASSERT_EQ(cv_secret_set(kService, "before", &one, 1), 0);
  SecretCollection* login = current_default();
  ASSERT_NE(login, nullptr);
  set_default(nullptr);
  ASSERT_EQ(current_default(), nullptr);

  // Nobody could answer the new keyring's prompt without a display, so
  // the call says what is missing instead of "no keyring".
  EXPECT_EQ(cv_secret_set(kService, "new", &one, 1), shim::secret::kNoDefault);
  // Items already kept are still found, and updated in place.
  uint8_t buffer[4];
  EXPECT_EQ(cv_secret_get(kService, "before", buffer, 4), 1);
  EXPECT_EQ(cv_secret_set(kService, "before", &one, 1), 0);
  EXPECT_EQ(cv_secret_get(kService, "new", buffer, 4), kNoItem);

  // A default collection made meanwhile is used at once.
  set_default(login);
  g_object_unref(login);
  EXPECT_EQ(cv_secret_set(kService, "new", &one, 1), 0);
}

// The keyring daemon is replaced while the process runs (as one started
// after the app takes the name, or a session's keyring restarted): the
// next call reaches the new one without restarting the process.
TEST_F(Secrets, AKeyringThatTookOverTheNameIsFound) {
  const uint8_t three[] = {3, 1, 4};
  ASSERT_EQ(cv_secret_set(kService, "replaced", three, 3), 0);
  GDBusConnection* bus = shim_testing::own_session_connection();
  ASSERT_NE(bus, nullptr);
  auto owner = [&] {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    std::string name;
    if (reply) {
      const gchar* text = nullptr;
      g_variant_get(reply, "(&s)", &text);
      name = text;
      g_variant_unref(reply);
    }
    return name;
  };
  const std::string first = owner();
  ASSERT_FALSE(first.empty());
  // A new daemon unlocks the same login keyring and takes the name over.
  FILE* daemon = popen("gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1", "w");
  ASSERT_NE(daemon, nullptr);
  fputs("corvane-test", daemon);
  pclose(daemon);
  // The name changes hands once the new daemon is up; the wait is bounded
  // only against a daemon that never comes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string now = owner();
  while ((now.empty() || now == first) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = owner();
  }
  ASSERT_FALSE(now.empty());
  ASSERT_NE(now, first);
  shim_testing::close_connection(bus);
  uint8_t buffer[4];
  EXPECT_EQ(cv_secret_get(kService, "replaced", buffer, 4), 3);
  EXPECT_EQ(buffer[2], 4);
  const uint8_t one = 1;
  EXPECT_EQ(cv_secret_set(kService, "after-replace", &one, 1), 0);
}

TEST(NoService, EveryCallAnswersNoService) {
  if (!std::getenv("CORVANE_NO_BUS")) GTEST_SKIP() << "runs with a session bus that is not there";
  const uint8_t one = 1;
  uint8_t buffer[4];
  EXPECT_EQ(cv_secret_set(kService, "a", &one, 1), shim::secret::kNoService);
  EXPECT_EQ(cv_secret_get(kService, "a", buffer, 4), shim::secret::kNoService);
  EXPECT_EQ(cv_secret_get(kService, "a", nullptr, 0), shim::secret::kNoService);
  EXPECT_EQ(cv_secret_delete(kService, "a"), shim::secret::kNoService);
}

// The first use of the keyring in a process, from several threads at once
// (as a status read and a sync round make it in a program just started):
// each child process below is fresh, its threads released together, and
// every one of them must get its answer.
constexpr int kFirstUseThreads = 4;

TEST(FirstUseChild, ThreadsThatStartTogetherAllGetAnAnswer) {
  if (!std::getenv("CORVANE_FIRST_USE_CHILD")) GTEST_SKIP() << "runs in a child of FirstUse";
  std::mutex mutex;
  std::condition_variable cv;
  int ready = 0;
  bool go = false;
  std::vector<intptr_t> answers(kFirstUseThreads, 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFirstUseThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock lock(mutex);
        ++ready;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
      }
      // A status read asks whether the key is there; a round reads it.
      uint8_t buffer[64];
      answers[static_cast<std::size_t>(i)] = i % 2 ? cv_secret_get(kService, "first-use", buffer, 64)
                                                   : cv_secret_get(kService, "first-use", nullptr, 0);
    });
  }
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ready == kFirstUseThreads; });
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kFirstUseThreads; ++i) {
    EXPECT_EQ(answers[static_cast<std::size_t>(i)], i % 2 ? 3 : 0)
        << "thread " << i << " answered " << answers[static_cast<std::size_t>(i)];
  }
}

class FirstUse : public Secrets {};

TEST_F(FirstUse, FromSeveralThreadsAtOnceNeverHangsAFreshProcess) {
  constexpr int kTries = 8;
  const uint8_t one = 1;
  const uint8_t three[] = {7, 0, 7};
  ASSERT_EQ(cv_secret_set(kService, "first-use", three, 3), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kTries; ++i) {
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=FirstUseChild.*";
    char* argv[] = {self, filter, nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.emplace_back("CORVANE_FIRST_USE_CHILD=1");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    children.push_back(pid);
  }
  // One minute for all of them together; a child still waiting then hangs,
  // and is killed and counted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int hung = 0, failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ++hung;
        status = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ++failed;
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) ++failed;
  }
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
  // The keyring still answers this process afterwards.
  EXPECT_EQ(cv_secret_set(kService, "after-first-use", &one, 1), 0);
}

}  // namespace
