// Replaying golden transcripts: each command runs as its own process on
// the transcript's database; dates near today and moments of the run are
// written back as placeholders, so a transcript means the same on any day.
#include "cli/testing/transcript.h"

#include <algorithm>
#include <regex>

#include "core/base/civil.h"
#include "core/base/dates.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

namespace cli_testing {
namespace {

namespace fs = std::filesystem;

// A line feed ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b". A last
// line without one still counts, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. An empty `from` would match at every position without end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Needs a date written YYYY-MM-DD, since the parts are cut out by position. The difference of two
// results is a number of days.
std::int64_t serial_of(const std::string& date) {
  return civil::days_from_civil(std::stoll(date.substr(0, 4)), std::stoi(date.substr(5, 2)),
                                std::stoi(date.substr(8, 2)));
}

std::string name_of_offset(std::int64_t offset) {
  if (offset == 0) return "{today}";
  if (offset == 1) return "{tomorrow}";
  if (offset == -1) return "{yesterday}";
  return "{today" + std::string(offset > 0 ? "+" : "-") + std::to_string(offset > 0 ? offset : -offset) + "}";
}

// {today}, {tomorrow}, {yesterday}, {today-N}, {today+N}, {dir}, {db}.
std::string expand(std::string text, const fs::path& dir) {
  static const std::regex kOffset(R"(\{today([+-])(\d+)\})");
  std::string out;
  std::smatch m;
  std::string rest = text;
  while (std::regex_search(rest, m, kOffset)) {
    const std::int64_t n = std::stoll(m[2].str());
    // days_ago counts backwards, so the sign is turned: {today+3} asks for days_ago(-3).
    out += m.prefix().str() + store::days_ago(m[1].str() == "-" ? n : -n);
    // The match points into `rest`, so `rest` may change only after the prefix and the groups have
    // been read.
    rest = m.suffix().str();
  }
  text = out + rest;
  replace_all(text, "{today}", store::today());
  replace_all(text, "{tomorrow}", store::days_ago(-1));
  replace_all(text, "{yesterday}", store::days_ago(1));
  replace_all(text, "{db}", (dir / "corvane.sqlite").string());
  replace_all(text, "{dir}", dir.string());
  return text;
}

// The run's own moments as {now}, then dates within 40 days of today as
// their names, then the temporary folder as {dir}.
std::string normalise(std::string text, const fs::path& dir, std::int64_t from, std::int64_t to) {
  // The folder goes first, so that nothing within its path is rewritten as a moment or a date.
  // Moments go before dates, because a moment whose date had already become a name would no longer
  // match.
  replace_all(text, dir.string(), "{dir}");
  for (std::int64_t t = from - 60; t <= to + 60; t += 60) replace_all(text, store::format_time(t), "{now}");
  // The loop can step over its own end: from 100 to 110 it tries 40, 100 and 160, and this adds
  // 170.
  replace_all(text, store::format_time(to + 60), "{now}");
  static const std::regex kDate(R"(\b\d{4}-\d{2}-\d{2}\b)");
  const std::int64_t today = serial_of(store::today());
  std::string out;
  std::smatch m;
  std::string rest = text;
  while (std::regex_search(rest, m, kDate)) {
    std::string date = m.str();
    std::string shown = date;
    // The pattern checks digits only; something like 2024-13-45 fits it and is kept as written.
    if (store::valid_date(date)) {
      const std::int64_t offset = serial_of(date) - today;
      if (offset >= -40 && offset <= 40) shown = name_of_offset(offset);
    }
    out += m.prefix().str() + shown;
    rest = m.suffix().str();
  }
  return out + rest;
}

void render_output(std::string& out, const std::string& text, std::string_view mark) {
  if (text.empty()) return;
  for (const std::string& line : lines_of(text)) {
    out += mark;
    out += line;
    out += '\n';
  }
  if (text.back() != '\n') out += "\\ no line feed at the end\n";
}

}  // namespace

// Input lines belong to a command only while they follow it directly. The first other line closes
// the input, so a later output line that starts with "< " is not mistaken for it, and nothing is
// appended before a first step exists.
std::vector<Step> steps_of(const std::string& text) {
  std::vector<Step> steps;
  bool taking_input = false;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with("$ ")) {
      steps.push_back({line.substr(2), {}});
      taking_input = true;
    } else if (taking_input && line.starts_with("< ")) {
      steps.back().input.push_back(line.substr(2));
    } else if (taking_input && line == "<") {
      steps.back().input.push_back("");
    } else {
      taking_input = false;
    }
  }
  return steps;
}

// Splits much as a shell does, without expanding anything: single quotes keep all characters,
// while in double quotes a backslash escapes only a quote or a backslash. Quoted and bare parts
// join, so a"b c"d is the one word "ab cd".
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // Set before the quotes are looked at, so '' yields an empty word instead of none.
    in_word = true;
    if (c == '\'') {
      for (++i; i < line.size() && line[i] != '\''; ++i) word += line[i];
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Rebuilds the transcript from its commands and what they print now. All steps share one temporary
// folder and database, so each command sees what earlier ones stored.
std::string replay(const fs::path& file, const fs::path& program) {
  const std::string text = testing_support::read_file(file);
  testing_support::TempDir dir;
  fs::create_directories(dir / "home");
  std::string out;
  // The comment lines before the first command stay as they are.
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with("$ ")) break;
    out += line + '\n';
  }
  for (const Step& step : steps_of(text)) {
    out += "$ " + step.line + '\n';
    for (const std::string& line : step.input) out += (line.empty() ? "<" : "< " + line) + '\n';

    testing_support::Command command;
    command.env = {{"CORVANE_DB", (dir / "corvane.sqlite").string()},
                   {"HOME", (dir / "home").string()},
                   {"TZ", "UTC"},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"CORVANE_LANG", std::nullopt},
                   {"LANGUAGE", std::nullopt},
                   {"LC_ALL", std::nullopt},
                   {"LC_MESSAGES", std::nullopt},
                   {"LANG", std::nullopt}};
    std::vector<std::string> words = words_of(expand(step.line, dir.path()));
    // "| head -0": the reader of standard output goes away at once.
    if (words.size() >= 3 && words[words.size() - 3] == "|" && words[words.size() - 2] == "head" &&
        words.back() == "-0") {
      words.resize(words.size() - 3);
      command.close_output = true;
    }
    std::size_t at = 0;
    // Leading NAME=value words go into the environment, as in a shell; the first word without "="
    // starts the command itself.
    for (; at < words.size() && words[at].find('=') != std::string::npos && words[at] != "corvane"; ++at) {
      auto eq = words[at].find('=');
      command.env.emplace_back(words[at].substr(0, eq), words[at].substr(eq + 1));
    }
    if (at < words.size() && words[at] == "corvane") words[at] = program.string();
    command.argv.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
    for (const std::string& line : step.input) command.input += expand(line, dir.path()) + '\n';

    // The clock is read on both sides of the run, so normalise knows which moments the command can
    // have printed.
    const std::int64_t from = store::now();
    testing_support::Finished done = testing_support::run(command);
    const std::int64_t to = store::now();
    render_output(out, normalise(done.out, dir.path(), from, to), "");
    render_output(out, normalise(done.err, dir.path(), from, to), "! ");
    if (done.status != 0) out += "? " + std::to_string(done.status) + '\n';
  }
  return out;
}

std::vector<fs::path> transcripts(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".t") files.push_back(entry.path());
  // Directory iteration has no fixed order; sorting gives the same sequence on each run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace cli_testing
