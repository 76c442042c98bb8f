// The folder carrier on a real temporary folder: every kind of entry a
// place can hold, what get and list make of it, what put and remove leave,
// and that nothing outside the place is ever touched.
#include "core/sync/carrier/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "core/testing/support.h"

namespace {
namespace folder_test {

namespace fs = std::filesystem;
namespace sync = corvane::sync;
using testing_support::TempDir;

constexpr const char* kDev = "0123456789abcdef";
constexpr const char* kDev2 = "fedcba9876543210";
const std::string kDir = std::string("devices/") + kDev + "/";

sync::Bytes bytes(std::string_view s) { return sync::Bytes(s.begin(), s.end()); }

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every name under a folder with its kind and content, links not followed:
// a picture of the folder that any change shows in.
std::string picture(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::string line = fs::relative(p, root).string();
    if (it->is_symlink()) line += " -> " + fs::read_symlink(p).string();
    else if (it->is_regular_file()) line += " = " + testing_support::read_file(p);
    else if (it->is_directory()) line += "/";
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".corvane-")) out.push_back(name);
  }
  return out;
}

void age(const fs::path& path, int seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What a get should give: bytes, nothing, or an error whose stored text is
// this, unusable or not.
struct Answer {
  enum Kind { Bytes, Nothing, Unusable, Refused } kind;
  std::string text;
};

void expect_get(sync::Folder& place, const std::string& name, const Answer& want) {
  auto got = place.get(name);
  switch (want.kind) {
    case Answer::Bytes:
      ASSERT_TRUE(got.ok()) << name << ": " << got.error().text();
      ASSERT_TRUE(got->has_value()) << name;
      EXPECT_EQ(std::string((*got)->begin(), (*got)->end()), want.text) << name;
      break;
    case Answer::Nothing:
      ASSERT_TRUE(got.ok()) << name << ": " << got.error().text();
      EXPECT_FALSE(got->has_value()) << name;
      break;
    case Answer::Unusable:
    case Answer::Refused:
      ASSERT_FALSE(got.ok()) << name;
      EXPECT_EQ(sync::is_unusable(got.error()), want.kind == Answer::Unusable) << name;
      EXPECT_EQ(got.error().value(), want.text) << name;
      break;
  }
}

class FolderPlace : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = dir / "place";
  fs::path outside = dir / "outside";
  sync::Folder place{root};

  void SetUp() override {
    write(outside / "secret.txt", "outside");
    write(outside / "dev" / "1.cvn", "outside device file");
  }
};

TEST_F(FolderPlace, EveryKindOfEntry) {
  const std::string big(sync::kMaxFileSize, 'x');
  write(root / "manifest.cvn", "the manifest");
  fs::create_symlink(outside / "secret.txt", root / "account.key");
  write(root / (kDir + "1.cvn"), "one");
  ASSERT_EQ(::mkfifo((root / (kDir + "2.cvn")).c_str(), 0600), 0);
  fs::create_directories(root / (kDir + "3.cvn"));
  {
    std::ofstream(root / (kDir + "4.cvn"));
    fs::resize_file(root / (kDir + "4.cvn"), sync::kMaxFileSize + 1);  // sparse
  }
  write(root / (kDir + "5.cvn"), big);
  write(root / (kDir + "05.cvn"), "leading zero");
  write(root / (kDir + "0.cvn"), "zero");
  write(root / (kDir + "\xff.cvn"), "not UTF-8");
  write(root / (kDir + ".corvane-00112233445566aa.tmp"), "cut off");
  fs::create_symlink(root / (kDir + "1.cvn"), root / (kDir + "6.cvn"));
  fs::create_symlink(outside / "dev", root / "devices" / kDev2);
  write(root / "devices" / "0123" / "1.cvn", "short device id");
  write(root / "devices" / "0123456789ABCDEF" / "1.cvn", "upper-case device id");
  write(root / "devices" / "0123456789abcde\xff" / "1.cvn", "device folder not UTF-8");
  write(root / "stray.txt", "stray");
  const std::string before = picture(outside);

  struct Case {
    std::string name;
    Answer answer;
  };
  const Case cases[] = {
      {"manifest.cvn", {Answer::Bytes, "the manifest"}},
      {"account.key", {Answer::Unusable, "A sync file is a link, or can't be opened."}},
      {kDir + "1.cvn", {Answer::Bytes, "one"}},
      {kDir + "2.cvn", {Answer::Unusable, "A sync file is not a plain file."}},
      {kDir + "3.cvn", {Answer::Unusable, "A sync file is not a plain file."}},
      {kDir + "4.cvn", {Answer::Unusable, "A sync file is too large."}},
      {kDir + "5.cvn", {Answer::Bytes, big}},
      {kDir + "6.cvn", {Answer::Unusable, "A sync file is a link, or can't be opened."}},
      {kDir + "7.cvn", {Answer::Nothing, ""}},
      {kDir + "05.cvn", {Answer::Refused, "That is not a sync file."}},
      {kDir + "0.cvn", {Answer::Refused, "That is not a sync file."}},
      {kDir + ".corvane-00112233445566aa.tmp", {Answer::Refused, "That is not a sync file."}},
      {std::string("devices/") + kDev2 + "/1.cvn", {Answer::Unusable, "A sync folder is a link, or no folder."}},
      {"devices/aaaaaaaaaaaaaaaa/1.cvn", {Answer::Nothing, ""}},
      {"stray.txt", {Answer::Refused, "That is not a sync file."}},
      {"devices/0123/1.cvn", {Answer::Refused, "That is not a sync file."}},
      {"../outside/secret.txt", {Answer::Refused, "That is not a sync file."}},
  };
  for (const Case& c : cases) expect_get(place, c.name, c.answer);

  // Only plain files with sync names: no link, no directory, no FIFO left
  // out for being odd, no temporary, nothing under a linked device folder.
  auto listed = place.list();
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{kDir + "1.cvn", kDir + "4.cvn", kDir + "5.cvn", "manifest.cvn"}));

  // Writing or deleting through a link never reaches the other side.
  auto put_linked = place.put(std::string("devices/") + kDev2 + "/1.cvn", bytes("x"));
  ASSERT_FALSE(put_linked.ok());
  EXPECT_EQ(put_linked.error().value(), "A sync folder is a link, or no folder.");
  EXPECT_TRUE(sync::is_unusable(put_linked.error()));
  EXPECT_FALSE(place.remove(std::string("devices/") + kDev2 + "/1.cvn").ok());
  EXPECT_TRUE(place.remove("account.key").ok());  // the link itself goes
  EXPECT_FALSE(fs::is_symlink(root / "account.key"));
  EXPECT_EQ(picture(outside), before);

  // A directory under a sync name cannot be deleted as a file; it is never
  // listed, so no round ever has to.
  auto dir_removed = place.remove(kDir + "3.cvn");
  ASSERT_FALSE(dir_removed.ok());
  EXPECT_FALSE(sync::is_unusable(dir_removed.error()));
}

TEST_F(FolderPlace, DevicesAsALinkIsRefused) {
  fs::create_directories(root);
  fs::create_symlink(outside, root / "devices");
  write(root / "manifest.cvn", "m");
  const std::string before = picture(outside);
  auto listed = place.list();
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(sync::is_unusable(listed.error()));
  EXPECT_EQ(listed.error().value(), "The sync folder holds a link where its devices should be.");
  expect_get(place, "devices/0123456789abcdef/1.cvn", {Answer::Unusable, "A sync folder is a link, or no folder."});
  EXPECT_FALSE(place.put("devices/0123456789abcdef/1.cvn", bytes("x")).ok());
  auto removed = place.remove("devices/0123456789abcdef/1.cvn");
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(sync::is_unusable(removed.error()));
  EXPECT_EQ(picture(outside), before);
  expect_get(place, "manifest.cvn", {Answer::Bytes, "m"});
}

TEST_F(FolderPlace, AMissingRootIsEmptyUntilAPutMakesIt) {
  place.root = dir / "a" / "b" / "place";
  auto listed = place.list();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  expect_get(place, "manifest.cvn", {Answer::Nothing, ""});
  expect_get(place, kDir + "1.cvn", {Answer::Nothing, ""});
  EXPECT_TRUE(place.remove(kDir + "1.cvn").ok());
  EXPECT_FALSE(fs::exists(dir / "a"));

  ASSERT_TRUE(place.put("manifest.cvn", bytes("m1")).ok());
  ASSERT_TRUE(place.put(kDir + "1.cvn", bytes("")).ok());
  expect_get(place, "manifest.cvn", {Answer::Bytes, "m1"});
  expect_get(place, kDir + "1.cvn", {Answer::Bytes, ""});
  ASSERT_TRUE(place.put("manifest.cvn", bytes("m2")).ok());
  expect_get(place, "manifest.cvn", {Answer::Bytes, "m2"});
  EXPECT_TRUE(temporaries(place.root).empty());
  EXPECT_TRUE(temporaries(place.root / "devices" / kDev).empty());
  listed = place.list();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<std::string>{"manifest.cvn", kDir + "1.cvn"}));

  ASSERT_TRUE(place.remove(kDir + "1.cvn").ok());
  ASSERT_TRUE(place.remove(kDir + "1.cvn").ok());
  expect_get(place, kDir + "1.cvn", {Answer::Nothing, ""});
}

TEST_F(FolderPlace, OtherNamesTouchNothing) {
  for (std::string name : {"", "stray.txt", "devices/a/1.cvn", "devices/0123456789abcdef/01.cvn",
                           "devices/0123456789abcdef", "../manifest.cvn", "./manifest.cvn", "manifest.cvn/"}) {
    auto put = place.put(name, bytes("x"));
    auto removed = place.remove(name);
    auto got = place.get(name);
    ASSERT_FALSE(put.ok() || removed.ok() || got.ok()) << name;
    for (const store::Error* e : {&put.error(), &removed.error(), &got.error()}) {
      EXPECT_EQ(e->kind(), store::Error::Kind::Message) << name;
      EXPECT_EQ(e->value(), "That is not a sync file.") << name;
    }
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(FolderPlace, ARootThatIsALinkIsFollowed) {
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", root);
  ASSERT_TRUE(place.put(kDir + "1.cvn", bytes("one")).ok());
  expect_get(place, kDir + "1.cvn", {Answer::Bytes, "one"});
  EXPECT_EQ(testing_support::read_file(dir / "real" / "devices" / kDev / "1.cvn"), "one");
  auto listed = place.list();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<std::string>{kDir + "1.cvn"}));
}

TEST_F(FolderPlace, PlaceholdersStandForTheirFiles) {
  write(root / ".manifest.cvn.icloud", "");
  write(root / "devices" / kDev / ".1.cvn.icloud", "");
  std::vector<fs::path> fetched;
  place.fetch = [&](const fs::path& p) { fetched.push_back(p); };
  auto listed = place.list();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<std::string>{"manifest.cvn", kDir + "1.cvn"}));
  expect_get(place, "manifest.cvn", {Answer::Nothing, ""});
  expect_get(place, kDir + "1.cvn", {Answer::Nothing, ""});
  expect_get(place, kDir + "2.cvn", {Answer::Nothing, ""});
  EXPECT_EQ(fetched, (std::vector<fs::path>{root / "manifest.cvn", root / (kDir + "1.cvn")}));

  place.fetch = nullptr;  // unset, a placeholder is simply not there yet
  expect_get(place, "manifest.cvn", {Answer::Nothing, ""});
  ASSERT_TRUE(place.remove("manifest.cvn").ok());
  EXPECT_FALSE(fs::exists(root / ".manifest.cvn.icloud"));
  listed = place.list();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<std::string>{kDir + "1.cvn"}));
}

TEST_F(FolderPlace, ModesUnderUmaskZero) {
  const mode_t old = ::umask(0);
  fs::create_directories(root / "devices");
  ::chmod((root / "devices").c_str(), 0755);  // an existing folder keeps its mode
  auto s1 = place.put(kDir + "1.cvn", bytes("one"));
  place.root = dir / "new" / "place";
  auto s2 = place.put("account.key", bytes("k"));
  ::umask(old);
  ASSERT_TRUE(s1.ok() && s2.ok());
  auto mode = [](const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(root / "devices"), 0755u);
  EXPECT_EQ(mode(root / "devices" / kDev), 0700u);
  EXPECT_EQ(mode(root / (kDir + "1.cvn")), 0600u);
  EXPECT_EQ(mode(dir / "new"), 0700u);
  EXPECT_EQ(mode(dir / "new" / "place"), 0700u);
  EXPECT_EQ(mode(dir / "new" / "place" / "account.key"), 0600u);
}

// A put sweeps the temporaries that cut-off puts left in the folder it
// writes to. In a device's own folder only that device writes, so every
// temporary no put holds is a leftover once it is a minute old (a put
// killed just before its rename); one that a writer still holds stays, and
// so does one just made (another process's put may not have locked it
// yet). In the top folder, which every device writes to, only the hour-old
// ones go.
TEST_F(FolderPlace, PutSweepsLeftoverTemporariesOnly) {
  struct Case {
    const char* what;
    std::string folder;  // relative to the root
    std::string name;
    int age_seconds;
    bool held;  // a writer holds it open and locked
    bool stays;
  };
  const std::string dev = std::string("devices/") + kDev;
  const Case cases[] = {
      {"own folder, an hour old", dev, ".corvane-00112233445566aa.tmp", 2 * 60 * 60, false, false},
      {"own folder, left a minute ago", dev, ".corvane-00112233445566bb.tmp", 61, false, false},
      {"own folder, just made", dev, ".corvane-00112233445566b0.tmp", 0, false, true},
      {"own folder, being written", dev, ".corvane-00112233445566dd.tmp", 0, true, true},
      {"own folder, not our name", dev, ".corvane-0011223344556677X.tmp", 2 * 60 * 60, false, true},
      {"top folder, just left", "", ".corvane-00112233445566cc.tmp", 0, false, true},
      {"top folder, an hour old", "", ".corvane-00112233445566ee.tmp", 2 * 60 * 60, false, false},
      {"another device's folder", std::string("devices/") + kDev2, ".corvane-00112233445566ff.tmp", 2 * 60 * 60,
       false, true},
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    const fs::path path = root / c.folder / c.name;
    write(path, c.what);
    if (c.age_seconds) age(path, c.age_seconds);
    if (c.held) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      held.push_back(fd);
    }
  }
  ASSERT_TRUE(place.put(kDir + "1.cvn", bytes("one")).ok());
  ASSERT_TRUE(place.put("account.key", bytes("k")).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fs::exists(root / c.folder / c.name), c.stays);
  }
  for (int fd : held) ::close(fd);
  // What the puts wrote is whole, and they left no temporary of their own.
  EXPECT_EQ(place.get(kDir + "1.cvn")->value(), bytes("one"));
  auto left = temporaries(root / dev);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".corvane-0011223344556677X.tmp", ".corvane-00112233445566b0.tmp",
                                            ".corvane-00112233445566dd.tmp"}));
}

// A put killed between writing its temporary and renaming it leaves the
// temporary behind; the next put into that folder takes it away at once.
int g_killed_flush_pipe = -1;
int stop_at_flush(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return ::fsync(fd);  // the folders it makes
  const char c = 'x';
  (void)!::write(g_killed_flush_pipe, &c, 1);
  for (;;) ::pause();
}

TEST_F(FolderPlace, APutKilledBeforeItsRenameLeavesNothingForGood) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_killed_flush_pipe = fds[1];
    sync::set_flush_for_testing(stop_at_flush);
    (void)place.put(kDir + "1.cvn", bytes("sealed bytes"));
    ::_exit(0);
  }
  ::close(fds[1]);
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);  // the child has written and waits to flush
  ::close(fds[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const fs::path folder = root / "devices" / kDev;
  ASSERT_EQ(temporaries(folder).size(), 1u);
  EXPECT_EQ(*place.list(), std::vector<std::string>{}) << "a temporary is never listed";
  age(folder / temporaries(folder).front(), 61);
  ASSERT_TRUE(place.put(kDir + "1.cvn", bytes("sealed bytes")).ok());
  EXPECT_TRUE(temporaries(folder).empty());
  EXPECT_EQ(place.get(kDir + "1.cvn")->value(), bytes("sealed bytes"));
}

TEST_F(FolderPlace, AFailedPutLeavesTheOldFileAndNoTemporary) {
  ASSERT_TRUE(place.put("manifest.cvn", bytes("old")).ok());
  fs::create_directories(root / "devices" / kDev);
  ::chmod((root / "devices" / kDev).c_str(), 0500);
  const bool root_user = ::geteuid() == 0;
  auto refused = place.put(kDir + "1.cvn", bytes("new"));
  ::chmod((root / "devices" / kDev).c_str(), 0700);
  if (!root_user) {
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(sync::is_unusable(refused.error()));
    EXPECT_EQ(refused.error().db_code(), EACCES);
  }
  // A root that is a plain file cannot hold the place.
  sync::Folder on_file{root / "manifest.cvn"};
  auto on_file_put = on_file.put("manifest.cvn", bytes("x"));
  ASSERT_FALSE(on_file_put.ok());
  EXPECT_FALSE(sync::is_unusable(on_file_put.error()));
  expect_get(place, "manifest.cvn", {Answer::Bytes, "old"});
  EXPECT_TRUE(temporaries(root).empty());
}

// Flushes counted, the one numbered `fail_at` failing with EIO.
int flushes = 0, fail_at = 0;
int counting_flush(int fd) {
  if (++flushes == fail_at) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

TEST_F(FolderPlace, AFailedFlushFailsThePut) {
  // A put into a new device folder flushes "devices" into the root, the
  // device folder into "devices", the file, then its folder; any of them
  // failing fails the put.
  for (int at = 1; at <= 4; ++at) {
    TempDir fresh;
    sync::Folder p{fresh.path()};
    ASSERT_TRUE(p.put("manifest.cvn", bytes("old")).ok());
    flushes = 0;
    fail_at = at;
    sync::set_flush_for_testing(counting_flush);
    auto put = p.put(kDir + "1.cvn", bytes("new"));
    sync::set_flush_for_testing(nullptr);
    ASSERT_FALSE(put.ok()) << "flush " << at;
    EXPECT_EQ(put.error().db_code(), EIO) << "flush " << at;
    EXPECT_EQ(flushes, at) << "nothing flushed after the failure";
    if (fs::exists(fresh.path() / "devices" / kDev)) {
      EXPECT_TRUE(temporaries(fresh.path() / "devices" / kDev).empty()) << "flush " << at;
    }
  }
  // The file's flush fails: the old content stays.
  flushes = 0;
  fail_at = 1;
  ASSERT_TRUE(place.put("manifest.cvn", bytes("old")).ok());
  sync::set_flush_for_testing(counting_flush);
  auto put = place.put("manifest.cvn", bytes("new"));
  sync::set_flush_for_testing(nullptr);
  ASSERT_FALSE(put.ok());
  expect_get(place, "manifest.cvn", {Answer::Bytes, "old"});
  EXPECT_TRUE(temporaries(root).empty());
}

TEST_F(FolderPlace, EntriesOfUnknownTypeAreAskedWithoutFollowingLinks) {
  write(root / "file", "f");
  fs::create_directories(root / "folder");
  fs::create_symlink(root / "file", root / "link-to-file");
  fs::create_symlink(root / "folder", root / "link-to-folder");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  using Kind = sync::EntryKind;
  struct Case {
    const char* name;
    unsigned char type;
    Kind kind;
  };
  const Case cases[] = {
      {"file", DT_UNKNOWN, Kind::File},
      {"folder", DT_UNKNOWN, Kind::Folder},
      {"link-to-file", DT_UNKNOWN, Kind::Other},
      {"link-to-folder", DT_UNKNOWN, Kind::Other},
      {"fifo", DT_UNKNOWN, Kind::Other},
      {"gone", DT_UNKNOWN, Kind::Other},
      {"file", DT_REG, Kind::File},
      {"link-to-folder", DT_LNK, Kind::Other},
      {"folder", DT_DIR, Kind::Folder},
  };
  for (const Case& c : cases) EXPECT_EQ(sync::entry_kind(fd, c.name, c.type), c.kind) << c.name;
  ::close(fd);
}

}  // namespace folder_test
}  // namespace
