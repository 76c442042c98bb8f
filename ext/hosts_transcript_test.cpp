// The three programs' whole runs on a temporary database, at a fixed time
// in Warsaw, in each language: every command line with what it printed on
// standard output, standard error ("! ") and its exit code, against the
// golden files in ext/testdata. With CORVANE_UPDATE_TRANSCRIPTS=1 the files
// are rewritten instead (read the difference before keeping it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "core/testing/support.h"
#include "ext/cli.h"
#include "ext/testing/clock.h"
#include "hosts/outside.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

fs::path source_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(__FILE__).parent_path().parent_path();
}

struct Line {
  std::string program;  // "widget", "intents" or "share"
  std::vector<std::string> args;
};

// Each step of the day, in order; ids are those the run above them made.
const std::vector<Line> kScript = {
    {"widget", {"timeline", "goals"}},
    {"widget", {"view", "goals", "--family", "small"}},
    {"widget", {"view", "goals", "--placeholder"}},
    {"widget", {"view", "focus", "--family", "small", "--placeholder"}},
    {"intents", {"add", "Mail", "the", "report", "#work"}},
    {"intents", {"add", "Call mum at 18:00 !remind"}},
    {"intents", {"add", "Water the plants tomorrow"}},
    {"intents", {"add", " \n "}},
    {"intents", {"tasks"}},
    {"intents", {"tasks", "MUM"}},
    {"widget", {"toggle", "2026-06-15", "0", "Mail the report #work"}},
    {"widget", {"toggle", "2026-06-15", "0", "Something else"}},
    {"widget", {"track", "2026-06-15", "1", "Call mum"}},
    {"widget", {"view", "goals", "--dark"}},
    {"widget", {"toggle", "2026-06-15", "0", "Mail the report #work", "--undone"}},
    {"widget", {"remove", "2026-06-15", "0", "Mail the report #work"}},
    {"widget", {"timeline", "goals", "--at", "2026-06-15 10:00:30"}},
    {"widget", {"view", "goals", "--family", "large", "--bare", "--at", "2026-06-15 10:00:30"}},
    {"widget", {"undo", "1"}},
    {"widget", {"undo", "1"}},
    {"intents", {"focus", "--minutes", "25", "--task", "9\tMail the report #work"}},
    {"intents", {"focus"}},
    {"widget", {"timeline", "focus"}},
    {"widget", {"view", "focus", "--family", "medium", "--at", "2026-06-15 10:12:30"}},
    {"intents", {"break", "10"}},
    {"widget", {"view", "focus"}},
    {"intents", {"resume"}},
    {"intents", {"resume"}},
    {"widget", {"stop", "999"}},
    {"widget", {"stop", "1"}},
    {"intents", {"break"}},
    {"widget", {"length", "+5"}},
    {"widget", {"view", "focus", "--family", "large"}},
    {"widget", {"start", "Stretch", "--minutes", "0"}},
    {"intents", {"finish", "0\tCall mum"}},
    {"intents", {"finish", "0\tCall mum"}},
    {"intents", {"today"}},
    {"share", {"--title", "A page", "--link", "https://example.com/a"}},
    {"share", {"--link", "https://example.com/b"}},
    {"share", {"--text", "https://example.com/c"}},
    {"share", {"--text", "First", "--text", "Second"}},
    {"share", {}},
    {"intents", {"sing"}},
    {"widget", {"timeline", "goals", "--at", "2026-06-15 23:59:40"}},
    {"widget", {"timeline", "focus", "--at", "soon"}},
};

std::string shown(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    std::string q;
    for (char c : a) q += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
    out += " " + (q.empty() || q.find(' ') != std::string::npos ? "\"" + q + "\"" : q);
  }
  return out;
}

std::string run_script(l10n::Lang lang) {
  TempDir dir;
  EnvScope db("CORVANE_DB", (dir / "corvane.sqlite").string());
  EnvScope state("XDG_STATE_HOME", (dir / "state").string());
  TzScope zone("Europe/Warsaw");
  outside::language();  // taken once per process; the scope below decides
  LangScope speak(lang);
  const ext::Desktop desktop{[] { return false; }, [](const char*) { return true; }};
  std::string transcript;
  std::optional<ClockScope> clock;
  for (const Line& line : kScript) {
    // --at sets the clock of its own run and gives it back; each line
    // starts again at ten o'clock.
    clock.reset();
    clock.emplace(static_cast<std::int64_t>(ext_testing::local("2026-06-15 10:00:00")) * 1000);
    std::ostringstream out, err;
    int code = 1;
    if (line.program == "widget") code = ext::run_widget(line.args, out, err);
    if (line.program == "intents") code = ext::run_intents(line.args, desktop, out, err);
    if (line.program == "share") code = ext::run_share(line.args, out, err);
    transcript += "$ corvane-" + line.program + shown(line.args) + "\n" + out.str();
    std::istringstream errors(err.str());
    for (std::string e; std::getline(errors, e);) transcript += "! " + e + "\n";
    transcript += "[exit " + std::to_string(code) + "]\n";
  }
  return transcript;
}

class Transcript : public ::testing::TestWithParam<l10n::Lang> {};

TEST_P(Transcript, ComesOutAsWritten) {
  const fs::path file = source_dir() / "ext" / "testdata" / ("hosts." + std::string(GetParam().code()) + ".txt");
  const std::string got = run_script(GetParam());
  const std::string want = read_file(file);
  if (std::getenv("CORVANE_UPDATE_TRANSCRIPTS") && got != want) write_file(file, got);
  EXPECT_TRUE(got == want) << file.string() << " differs; got:\n" << got.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Languages, Transcript,
                         ::testing::Values(l10n::Lang::English, l10n::Lang::Polish, l10n::Lang::German),
                         [](const auto& info) { return std::string(info.param.code()); });

}  // namespace
