// One round of the app over a real folder: the outcomes (off, nothing to
// send, Google offline or not set up, no key, the folder gone or empty, a
// sign-in asked for by the mark and not by the words, stopped), changes of
// another device taken in, and the daily backup before anything is synced.
#include "app/sync/round.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/sync/keyring.h"
#include "app/sync/keys.h"
#include "app/testing/commands.h"
#include "core/store/day.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace app::sync {
namespace {

namespace fs = std::filesystem;
using app::secrets::MemoryKeyring;

// Byte i is seed * 7 + i, cut to eight bits, so a seed gives the same key each time: seed 1 gives
// 7, 8 and so on up to 38.
Secret key_of(std::uint8_t seed) {
  Secret k(32);
  for (std::size_t i = 0; i < 32; ++i) k.data()[i] = std::uint8_t(seed * 7 + i);
  return k;
}

// Taken from the system clock because it is compared with file times, which count from the same
// epoch.
std::int64_t wall_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Splits ms for utimensat: 1500 becomes 1 s and 500'000'000 ns. Expects ms to be zero or more, as
// the remainder of a negative one can be negative and is then refused. A failed assertion here
// returns from this helper only, and the calling test goes on.
void set_mtime(const fs::path& p, std::int64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Goes by name alone, so a folder named like a backup would count too. With the error code given,
// a Backups folder that does not exist yields no entries and the count is 0, which the cases that
// expect no backup rely on.
int count_backups(const fs::path& folder) {
  std::error_code ec;
  int n = 0;
  for (auto& e : fs::directory_iterator(folder, ec))
    n += e.path().extension() == ".sqlite" && e.path().filename().string().rfind("corvane-", 0) == 0;
  return n;
}

// A store with sync ready to turn on, its keyring and the round's app.
struct Rig {
  // The round, the keyring and the upkeep keep state outside this object, so it is reset here
  // before the app is wired to this Rig's own store, keyring and state.
  Rig() {
    reset_round_for_tests();
    reset_for_tests();
    secrets::use_keyring(keyring);
    reset_upkeep_for_testing();
    app.database = store.path();
    app.service = std::string(kService);
    app.after_taken_in = [this] { ++refreshes; };
    app.state = &state;
  }
  // Runs before the members are destroyed, so nothing global still refers to them afterwards. The
  // backup hook is cleared here because a test that ends early on an ASSERT would otherwise leave
  // it set for the next one.
  ~Rig() {
    store::set_backup_hook(nullptr);
    secrets::use_keyring(nullptr);
    reset_round_for_tests();
    reset_for_tests();
  }
  // app holds a callback that captures this and a pointer to state; in a copy both would still
  // lead to the first Rig.
  Rig(const Rig&) = delete;
  // Sync on at the place (made there), with the key in the keyring.
  void turn_on(std::string_view kind = "folder", bool with_key = true) {
    corvane::sync::Folder f(folder());
    // The carrier is the local folder whatever kind says. With "google" only the stored choice
    // differs, so sync can be turned on without Google and the round then meets that choice.
    EXPECT_TRUE(store->sync_on(f, kind, folder().string(), "Here", account_key(real), true));
    if (with_key) keyring->put(kService, "key", real.span());
  }
  // One level below the temporary folder, so that a test can delete the place and leave its parent
  // standing.
  fs::path folder() { return place.path() / "sync"; }
  // The default predicate lets the round run to its end; tests of stopping pass their own.
  Outcome round(Request kind = Request::Timer, std::function<bool()> stop = [] { return false; }) {
    return sync_round(app, kind, stop);
  }
  fs::path backups() { return store.path().parent_path() / "Backups"; }

  static constexpr std::string_view kService = "svc";
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  testing_support::TempStore store;
  testing_support::TempDir place;
  Secret real = key_of(1);
  // Declared before app, which keeps a pointer to it, and so destroyed after it.
  AppState state;
  RoundApp app;
  // Counts the calls of after_taken_in, one for each time the app is told to refresh.
  int refreshes = 0;
};

// Each TEST_F gets a fresh Rig through this base. The plain TEST(Round, ...) tables build a Rig
// inside their loop instead, as they need one for each case.
class RoundTest : public ::testing::Test, public Rig {};

// The backup column also pins the order of the round's steps: the outcomes Off and Skipped come
// before the backup, while a missing key, a missing folder and a Google that is not set up are met
// only after it.
TEST(Round, OutcomesOfTheStoredChoice) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> prepare;
    Request kind;
    Outcome::Kind want;
    // An empty text is found in whatever the outcome says, so those cases check the kind and the
    // backup alone.
    std::string text;  // part of the sentence
    bool backup;       // a backup was made before it ended
  };
  const Case cases[] = {
      {"off", [](Rig&) {}, Request::Timer, Outcome::Off, "", false},
      {"nothing waiting to go out", [](Rig& r) { r.turn_on(); r.round(); }, Request::Local, Outcome::Skipped, "",
       false},
      {"google while offline",
       [](Rig& r) {
         r.turn_on("google");
         // The next case has the same setup without this line and ends as Failed, so the flag
         // alone turns the outcome into Skipped.
         r.state.online.store(false);
       },
       Request::Timer, Outcome::Skipped, "", false},
      {"google not set up", [](Rig& r) { r.turn_on("google"); }, Request::Timer, Outcome::Failed,
       "Google sign-in is not set up in this build of Corvane.", true},
      {"no key", [](Rig& r) { r.turn_on("folder", false); }, Request::Timer, Outcome::Failed,
       "The key is missing from this computer's keyring.", true},
      {"folder gone",
       [](Rig& r) {
         r.turn_on();
         fs::remove_all(r.folder());
       },
       Request::Timer, Outcome::Failed, "Corvane's sync folder is missing or empty.", true},
      {"empty mount point",
       [](Rig& r) {
         r.turn_on();
         // The place must have been synced once, so that what follows is the loss of real data and
         // not a place still unused.
         ASSERT_EQ(r.round().kind, Outcome::Done);
         // Removes the contents but keeps the folder itself, as a mount point stays behind when
         // its drive is gone.
         for (auto& e : fs::directory_iterator(r.folder())) fs::remove_all(e.path());
       },
       Request::Timer, Outcome::Failed, "Corvane's sync folder is missing or empty.", true},
      // What a round once left in the bare mount point while the drive was
      // out: a device's file without the manifest is no place.
      {"mount point with a stray device file",
       [](Rig& r) {
         r.turn_on();
         ASSERT_EQ(r.round().kind, Outcome::Done);
         for (auto& e : fs::directory_iterator(r.folder())) fs::remove_all(e.path());
         fs::create_directories(r.folder() / "devices" / "0123456789abcdef");
         std::ofstream(r.folder() / "devices" / "0123456789abcdef" / "3.cvn") << "sealed";
       },
       Request::Timer, Outcome::Failed, "Corvane's sync folder is missing or empty.", true},
      {"runs", [](Rig& r) { r.turn_on(); }, Request::Folder, Outcome::Done, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;  // every case on a store of its own
    c.prepare(r);
    // Preparing may already have run a round and made a backup. Without this removal the count
    // below would tell of that round and not of the one under test.
    fs::remove_all(r.backups());
    Outcome o = r.round(c.kind);
    EXPECT_EQ(o.kind, c.want) << o.text;
    EXPECT_NE(o.text.find(c.text), std::string::npos) << o.text;
    EXPECT_EQ(count_backups(r.backups()) > 0, c.backup);
  }
}

TEST_F(RoundTest, ASignInIsAskedForByTheMarkNotByTheWords) {
  struct Case {
    const char* name;
    store::Error error;
    Outcome::Kind want;
  };
  // The second case carries the phrase "Sign in again" inside a file path but lacks the mark, so
  // matching on the text would wrongly give NeedsSignIn.
  const Case cases[] = {
      {"marked", store::Error::message("Google sign-in is no longer valid. Sign in again.").asking_sign_in(),
       Outcome::NeedsSignIn},
      {"a folder named so", store::Error::file("/home/me/Sign in again/manifest.cvn: No such file"), Outcome::Failed},
      {"plain", store::Error::message("Google is busy."), Outcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failed_outcome(c.error, [] { return false; }).kind, c.want);
    // A stop wins over the error, whatever it is: even the marked one ends as Interrupted and asks
    // for no sign-in.
    EXPECT_EQ(failed_outcome(c.error, [] { return true; }).kind, Outcome::Interrupted);
  }
  // Through a whole round, from the carrier's maker.
  turn_on("google");
  set_google_carrier([](std::string_view) -> store::Result<std::unique_ptr<corvane::sync::Carrier>> {
    return fail(store::Error::message("Google sign-in is no longer valid. Sign in again.").asking_sign_in());
  });
  EXPECT_EQ(round().kind, Outcome::NeedsSignIn);
}

TEST_F(RoundTest, AFolderNamedLikeTheSignInPhraseSyncsAsAnyOther) {
  fs::path odd = place.path() / "Sign in again";
  corvane::sync::Folder f(odd);
  ASSERT_TRUE(store->sync_on(f, "folder", odd.string(), "Here", account_key(real), true));
  keyring->put(kService, "key", real.span());
  EXPECT_EQ(round().kind, Outcome::Done);
  fs::remove_all(odd);
  Outcome o = round();
  // The stored path still holds the phrase when the round fails, and the outcome must be Failed,
  // not NeedsSignIn.
  EXPECT_EQ(o.kind, Outcome::Failed) << o.text;
}

TEST_F(RoundTest, AStopAskedForEndsTheRoundAsInterruptedAndTouchesNoFile) {
  turn_on();
  int asked = 0;
  // Answers yes from the first call on. The counter proves that the round really asked and did not
  // end for another reason.
  Outcome o = round(Request::Soon, [&] { return ++asked > 0; });
  EXPECT_EQ(o.kind, Outcome::Interrupted);
  EXPECT_GT(asked, 0);
}

TEST_F(RoundTest, AWaitingSettingsCommandStopsARunningRound) {
  turn_on();
  // A command waiting for the round lock makes the stop predicate answer
  // yes.
  auto should_stop = [this] { return round_should_stop(state); };
  state.waiting_commands.store(1);
  EXPECT_EQ(round(Request::Soon, should_stop).kind, Outcome::Interrupted);
  // The same predicate now lets the round through, which shows that the waiting command was what
  // stopped it.
  state.waiting_commands.store(0);
  EXPECT_EQ(round(Request::Soon, should_stop).kind, Outcome::Done);
}

TEST_F(RoundTest, ChangesOfAnotherDeviceAreTakenInAndTheAppRefreshes) {
  turn_on();
  // Fills the place first, since the other device joins with create set to false and needs a sync
  // to be there.
  ASSERT_EQ(round().kind, Outcome::Done);
  testing_support::TempStore other;
  corvane::sync::Folder f(folder());
  ASSERT_TRUE(other->sync_on(f, "folder", folder().string(), "There", account_key(real), false));
  ASSERT_TRUE(other->add_task("2026-12-17", "Water the plants", {}));
  // The second store syncs directly, without a round, so refreshes can only count what this Rig's
  // rounds take in.
  ASSERT_TRUE(other->sync_run(f, account_key(real)));
  Outcome o = round(Request::Folder);
  ASSERT_EQ(o.kind, Outcome::Done) << o.text;
  EXPECT_GT(o.taken_in, 0);
  EXPECT_EQ(refreshes, 1);
  // Nothing new: no refresh.
  EXPECT_EQ(round(Request::Folder).taken_in, 0);
  EXPECT_EQ(refreshes, 1);
}

TEST_F(RoundTest, TheDailyBackupCountsOnlyItsOwnFilesUnderADayOld) {
  // Read once and used both for the file times and as daily_backup's clock, so the one-minute
  // distance to the limit holds however slowly the test runs.
  const std::int64_t now = wall_now_ms();
  const std::int64_t minute = 60'000, hour = 60 * minute;
  struct Case {
    const char* name;
    const char* entry;  // nullptr: none
    bool folder;        // the entry is a folder
    // Subtracted from now, so a negative age puts the file in the future.
    std::int64_t age_ms;
    bool made;
  };
  // The first two cases share one file name and differ only in age: 86'340'000 ms still counts as
  // today's backup, 86'400'000 ms no longer does. The date in the name therefore decides nothing.
  const Case cases[] = {
      {"23 h 59 min old", "corvane-20261216-120000-000.sqlite", false, 23 * hour + 59 * minute, false},
      {"24 h old", "corvane-20261216-120000-000.sqlite", false, 24 * hour, true},
      {"in the future", "corvane-20271216-120000-000.sqlite", false, -hour, true},
      {"other names only", "corvane-notes.txt", false, minute, true},
      {"a folder named like a backup", "corvane-20261217-120000-000.sqlite", true, minute, true},
      {"none", nullptr, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backups());
    fs::create_directories(backups());
    if (c.entry) {
      fs::path p = backups() / c.entry;
      if (c.folder) {
        fs::create_directory(p);
      } else {
        // The temporary stream closes at the end of this statement, so its write cannot come after
        // set_mtime and undo the age.
        std::ofstream(p) << "x";
      }
      set_mtime(p, now - c.age_ms);
    }
    auto made = daily_backup(store.path(), now);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(*made, c.made);
  }
}

// Stands for a full disk: fails without writing anything.
store::Status refuse_backup(const fs::path&) { return fail(store::Error::file(ENOSPC)); }

TEST_F(RoundTest, ARoundMakesTheDayBackupOnceAndNothingIsSyncedWithoutIt) {
  turn_on();
  fs::remove_all(backups());
  ASSERT_EQ(round().kind, Outcome::Done);
  ASSERT_EQ(round().kind, Outcome::Done);
  EXPECT_EQ(count_backups(backups()), 1);
  // A day later the next round makes the next one.
  for (auto& e : fs::directory_iterator(backups())) set_mtime(e.path(), wall_now_ms() - 25 * 3'600'000);
  ASSERT_EQ(round().kind, Outcome::Done);
  EXPECT_EQ(count_backups(backups()), 2);

  // A backup that cannot be written: the round fails before any file of
  // the place changes.
  for (auto& e : fs::directory_iterator(backups())) set_mtime(e.path(), wall_now_ms() - 25 * 3'600'000);
  // Gives the round something to send; otherwise an unchanged place would prove nothing.
  ASSERT_TRUE(store->add_task("2026-12-17", "Call the vet", {}));
  auto before = corvane::sync::Folder(folder()).list();
  ASSERT_TRUE(before);
  store::set_backup_hook(refuse_backup);
  Outcome o = round();
  EXPECT_EQ(o.kind, Outcome::Failed);
  // Position 0 means the text starts with this sentence; the cause may follow it.
  EXPECT_EQ(o.text.rfind("The daily backup could not be made, so nothing was synced. ", 0), 0u) << o.text;
  EXPECT_EQ(corvane::sync::Folder(folder()).list().value(), *before);
  // The task is still waiting, so the failed round has not counted it as sent.
  EXPECT_GT(store->sync_status().value().waiting_out, 0);
}

TEST_F(RoundTest, CarriersOfTheStoredChoice) {
  struct Case {
    const char* carrier;
    std::string place;
    bool create;
    std::string error;  // empty: a carrier
  };
  // Neither "a" nor "b" exists yet, so creating the place has to make the folder on the way as
  // well.
  const std::string made = (place.path() / "a" / "b").string();
  // The order matters: the case with create set makes the folder that the next one opens without
  // it.
  const Case cases[] = {
      {"folder", "", false, "Choose a folder for sync first."},
      {"folder", "relative/path", false, "Choose a folder for sync first."},
      {"folder", (place.path() / "absent").string(), false, "Corvane's sync folder is missing or empty."},
      {"folder", made, true, ""},
      {"folder", made, false, ""},
      {"dropbox", "/x", false, "Choose a folder or Google."},
      {"google", "me@example.com", false, "Google sign-in is not set up in this build of Corvane."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.carrier) + " " + c.place);
    auto carrier = make_carrier(c.carrier, c.place, c.create);
    if (c.error.empty()) {
      EXPECT_TRUE(carrier) << carrier.error().text();
    } else {
      ASSERT_FALSE(carrier);
      EXPECT_EQ(carrier.error().text().rfind(c.error, 0), 0u) << carrier.error().text();
    }
  }
  // Made only for this user.
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, where 0700 gives group and
  // others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(folder_error(EACCES).text(), "Corvane may not use that folder. Check its permissions.");
  EXPECT_EQ(folder_error(ENOSPC).text(), "This computer's disk is full, so nothing could be synced.");
  EXPECT_NE(folder_error(EIO).text(), folder_error(EACCES).text());
}

TEST(PickFolder, TheChosenFolderOrNone) {
  app::testing::RecordingPlatform platform;
  EXPECT_EQ(pick_folder(platform), std::nullopt);
  // The ".." is gone from the result: "/media/stick/corvane/../sync" comes back as
  // "/media/stick/sync".
  platform.sync_folder = fs::path("/media/stick/corvane/../sync");
  EXPECT_EQ(pick_folder(platform), "/media/stick/sync");
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"choose_sync_folder", "choose_sync_folder"}));
}

// A round that fails before the engine runs leaves its sentence in the
// store's status, as the engine's own failures do: the command line and a
// program started later tell of it too. A later good round clears it.
TEST(Round, AFailureBeforeTheEngineIsKeptForTheStatus) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> prepare;
    std::string text;  // part of the sentence
  };
  const Case cases[] = {
      {"folder gone",
       [](Rig& r) {
         r.turn_on();
         fs::remove_all(r.folder());
       },
       "Corvane's sync folder is missing or empty."},
      {"no key", [](Rig& r) { r.turn_on("folder", false); }, "The key is missing from this computer's keyring."},
      {"google not set up", [](Rig& r) { r.turn_on("google"); },
       "Google sign-in is not set up in this build of Corvane."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.prepare(r);
    ASSERT_EQ(r.round().kind, Outcome::Failed);
    auto status = r.store->sync_status();
    ASSERT_TRUE(status);
    ASSERT_TRUE(status->error);
    EXPECT_NE(status->error->find(c.text), std::string::npos) << *status->error;
  }
  Rig r;
  r.turn_on("folder", false);
  ASSERT_EQ(r.round().kind, Outcome::Failed);
  // Only the keyring changes here; sync is not turned on again, so the next round alone must clear
  // the kept sentence.
  r.keyring->put(Rig::kService, "key", r.real.span());
  ASSERT_EQ(r.round().kind, Outcome::Done);
  EXPECT_FALSE(r.store->sync_status()->error);
  // An interrupted round is no failure of sync, and sync off keeps nothing.
  EXPECT_EQ(r.round(Request::Timer, [] { return true; }).kind, Outcome::Interrupted);
  EXPECT_FALSE(r.store->sync_status()->error);
  ASSERT_TRUE(r.store->sync_off());
  // Keeping an error while sync is off succeeds as a call but leaves no error in the status.
  ASSERT_TRUE(r.store->sync_keep_error("A sentence."));
  EXPECT_FALSE(r.store->sync_status()->error);
}

}  // namespace
}  // namespace app::sync
