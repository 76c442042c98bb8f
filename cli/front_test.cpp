// The program `corvane` and its library: the version answered without the
// library, every other run through it, found beside the program as
// installed, and a clear sentence when it cannot be found.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {
namespace front_test {

namespace fs = std::filesystem;
using testing_support::Command;
using testing_support::Finished;
using testing_support::TempDir;

// The path comes from CORVANE_BIN. With the bare fallback name, lone_copy and built_library look
// in the working folder, because they use it as a file path and not through PATH.
fs::path program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

// The built library, beside the built program.
fs::path built_library() { return program().parent_path() / "libcorvane-cli.so"; }

// Runs that are given the same data folder share one database, which is how a later list sees what
// an earlier add stored. HOME lies in that folder too, so the user's own home is not the one the
// program is told about.
Finished run(const fs::path& exe, std::vector<std::string> args, const TempDir& data,
             std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  Command command;
  command.argv = {exe.string()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env = {{"CORVANE_DB", (data / "corvane.sqlite").string()}, {"HOME", (data / "home").string()},
                 {"TZ", "UTC"}, {"CORVANE_LANG", "en"}};
  // The caller's entries go after the defaults. A case that passes CORVANE_LANG "pl" counts on the
  // later entry for a name replacing the "en" set above.
  command.env.insert(command.env.end(), env.begin(), env.end());
  return testing_support::run(command);
}

// A copy of the program alone, outside the build tree.
fs::path lone_copy(const TempDir& dir) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::copy_file(program(), bin / "corvane");
  return bin / "corvane";
}

TEST(Front, TheVersionIsAnsweredWithoutTheLibrary) {
  TempDir dir, data;
  // The copy has no library beside it or in a lib/ folder next to bin/, so an answer here can only
  // come from the program itself.
  const fs::path copy = lone_copy(dir);
  for (const std::string arg : {"--version", "-V"}) {
    const Finished done = run(copy, {arg}, data);
    EXPECT_EQ(done.status, 0) << arg << done.err;
    EXPECT_EQ(done.out, "corvane " CORVANE_VERSION "\n") << arg;
    EXPECT_EQ(done.err, "") << arg;
  }
  // Asking for the version must not create a database, even though CORVANE_DB names one.
  EXPECT_FALSE(fs::exists(data / "corvane.sqlite"));
}

TEST(Front, AVersionThatCannotBeWrittenIsReportedByTheTool) {
  TempDir data;
  // Every write to /dev/full fails with ENOSPC. The shell takes the first argument after its
  // script as $0, here the program, and exec replaces the shell, so the status checked is the
  // program's own.
  Command command{{"/bin/sh", "-c", "exec \"$0\" --version >/dev/full", program().string()},
                  {{"CORVANE_DB", (data / "corvane.sqlite").string()}, {"CORVANE_LANG", "en"}}};
  const Finished done = testing_support::run(command);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, "File error: No space left on device\n");
}

TEST(Front, AMissingLibraryIsNamedInTheUsersLanguage) {
  TempDir dir, data;
  const fs::path copy = lone_copy(dir);
  // The path keeps its "bin/../lib" form because the message is searched for this exact text.
  // Normalizing it here would make the search fail unless the program did the same.
  const std::string library = (dir / "bin/../lib/" CORVANE_GROUP "/cli/libcorvane-cli.so").string();
  struct Case {
    const char* lang;
    const char* begins;
    const char* ends;
  };
  const Case cases[] = {
      {"en", "corvane cannot start: its library ", "Reinstall the corvane package.\n"},
      {"pl", "corvane nie może się uruchomić: nie da się wczytać jego biblioteki ",
       "Zainstaluj ponownie pakiet corvane.\n"},
      {"de", "corvane kann nicht starten: seine Bibliothek ", "Installiere das Paket corvane neu.\n"},
  };
  for (const Case& c : cases) {
    // "list" needs the library, unlike the version, so with the lone copy it has to end in the
    // error message.
    const Finished done = run(copy, {"list"}, data, {{"CORVANE_LANG", c.lang}});
    EXPECT_EQ(done.status, 1) << c.lang;
    EXPECT_EQ(done.out, "") << c.lang;
    // rfind with position 0 can match only at the very start, so 0 means "begins with". The text
    // between the library's path and the closing sentence is left unchecked.
    EXPECT_EQ(done.err.rfind(c.begins, 0), 0u) << done.err;
    EXPECT_NE(done.err.find(library), std::string::npos) << done.err;
    EXPECT_TRUE(done.err.ends_with(c.ends)) << done.err;
  }
  // The locale names the language when CORVANE_LANG does not, and C is
  // English whatever LANGUAGE says.
  const Finished german = run(copy, {"list"}, data, {{"CORVANE_LANG", std::nullopt}, {"LC_ALL", std::nullopt},
                                                      {"LC_MESSAGES", std::nullopt}, {"LANGUAGE", std::nullopt},
                                                      {"LANG", "de_DE.UTF-8"}});
  // Everything that could outrank LANG is unset for this run, so the environment of the machine
  // running the tests cannot pick the language.
  EXPECT_EQ(german.err.rfind("corvane kann nicht starten", 0), 0u) << german.err;
  const Finished plain = run(copy, {"list"}, data, {{"CORVANE_LANG", std::nullopt}, {"LC_ALL", "C"},
                                                     {"LANGUAGE", "pl"}});
  EXPECT_EQ(plain.err.rfind("corvane cannot start", 0), 0u) << plain.err;
  // No locale at all is C too; a real one is refined by LANGUAGE.
  const Finished unset = run(copy, {"list"}, data, {{"CORVANE_LANG", std::nullopt}, {"LC_ALL", std::nullopt},
                                                     {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt},
                                                     {"LANGUAGE", "de"}});
  EXPECT_EQ(unset.err.rfind("corvane cannot start", 0), 0u) << unset.err;
  // The empty first entry of ":PL:de" is passed over and "PL" is accepted in capitals. The result
  // is Polish, neither the English of LANG nor the German listed after it.
  const Finished refined = run(copy, {"list"}, data, {{"CORVANE_LANG", std::nullopt}, {"LC_ALL", std::nullopt},
                                                       {"LC_MESSAGES", std::nullopt}, {"LANG", "en_GB.UTF-8"},
                                                       {"LANGUAGE", ":PL:de"}});
  EXPECT_EQ(refined.err.rfind("corvane nie może", 0), 0u) << refined.err;
  // None of the failed starts above may leave a database behind.
  EXPECT_FALSE(fs::exists(data / "corvane.sqlite"));
}

TEST(Front, AnInstalledCopyOpensTheLibraryBesideIt) {
  TempDir dir, data;
  const fs::path copy = lone_copy(dir);
  // This is the layout of an installed package: bin/corvane and lib/<group>/cli/libcorvane-cli.so
  // under one root.
  const fs::path folder = dir / "lib" / CORVANE_GROUP / "cli";
  fs::create_directories(folder);
  fs::copy_file(built_library(), folder / "libcorvane-cli.so");
  const Finished added = run(copy, {"add", "-d", "2026-03-02", "Water the fern"}, data);
  // Without the added task the listing below would prove nothing, so the test stops here on
  // failure.
  ASSERT_EQ(added.status, 0) << added.err;
  const Finished listed = run(copy, {"list", "2026-03-02"}, data);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Water the fern"), std::string::npos) << listed.out;
  // A library in the working folder's lib/ is never the one opened.
  TempDir work;
  fs::create_directories(work / "lib" / CORVANE_GROUP / "cli");
  // The decoy is plain text, so a run that tried to load it would fail. Status 0 below shows that
  // the library was found from the program's place and not from the working folder.
  testing_support::write_file(work / "lib" / CORVANE_GROUP / "cli" / "libcorvane-cli.so", "not a library");
  // $0 is the installed copy and $1 the folder to enter first, and the list then runs with that
  // folder as its working folder.
  Command command{{"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" list 2026-03-02", copy.string(), work.path().string()},
                  {{"CORVANE_DB", (data / "corvane.sqlite").string()}, {"TZ", "UTC"}, {"CORVANE_LANG", "en"}}};
  const Finished from_work = testing_support::run(command);
  EXPECT_EQ(from_work.status, 0) << from_work.err;
}

// What the loader opened during a run, as it reports it.
std::string opened(const fs::path& exe, std::vector<std::string> args, const TempDir& data) {
  // LD_DEBUG=files makes the dynamic loader write each file it handles to standard error. That is
  // why the error stream is returned and the program's normal output is dropped.
  const Finished done = run(exe, std::move(args), data, {{"LD_DEBUG", "files"}});
  EXPECT_EQ(done.status, 0) << done.err;
  return done.err;
}

TEST(Front, IcuIsOpenedOnlyForTextOutsideAscii) {
  TempDir data;
  ASSERT_EQ(run(program(), {"add", "-d", "2026-03-02", "Water the fern #home"}, data).status, 0);
  // The shorter name "libicu" is searched for here, so that no ICU library at all may show up. The
  // checks below ask for libicuuc in particular.
  EXPECT_EQ(opened(program(), {"list", "2026-03-02"}, data).find("libicu"), std::string::npos);
  // A label is compared lower-cased: one outside ASCII needs ICU.
  EXPECT_NE(opened(program(), {"add", "-d", "2026-03-03", "Kup mleko #Żółw"}, data).find("libicuuc"),
            std::string::npos);
  // Reading the label back needs ICU as well, not just adding it. The task has a day of its own,
  // apart from the ASCII one listed above.
  EXPECT_NE(opened(program(), {"list", "2026-03-03"}, data).find("libicuuc"), std::string::npos);
}

TEST(Front, EveryOtherWordReachesTheTool) {
  TempDir data;
  const Finished help = run(program(), {"--help"}, data);
  EXPECT_EQ(help.status, 0) << help.err;
  // Only the first line is compared, so the commands listed under it can change without touching
  // this test.
  EXPECT_EQ(help.out.rfind("Corvane: daily checklists\n", 0), 0u) << help.out;
  const Finished unknown = run(program(), {"frobnicate"}, data);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Unknown command \"frobnicate\". Run: corvane help\n");
}

}  // namespace front_test
}  // namespace
