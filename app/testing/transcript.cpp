/*
 * Turns a transcript's text into options, environment, files, inputs and expected lines, runs a
 * host process over them, and can write the text again with fresh output. The run lays out the
 * files, starts the host, then sends one input at a time and collects its output until a marker's
 * answer comes back. Output is grouped by input position, which is how the rewrite puts it back
 * under the right line.
 */
#include "app/testing/transcript.h"

#include <cstdlib>
#include <sstream>

#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace app::host {

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would match everywhere; it does occur, since a host
// path without a folder has an empty parent path.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The space after ">" matters: "> x" is input, while ">x" counts as output. Blank lines are never
// output.
bool is_output(const std::string& line) {
  return !(line.rfind("> ", 0) == 0 || line.rfind("!", 0) == 0 || line.rfind("#", 0) == 0 || line.empty());
}

}  // namespace

std::filesystem::path host_program() {
  const char* p = std::getenv("CORVANE_HOST");
  return p ? std::filesystem::path(p) : std::filesystem::path("corvane-host");
}

std::filesystem::path source_dir() {
  const char* p = std::getenv("CORVANE_SOURCE_DIR");
  return p ? std::filesystem::path(p) : std::filesystem::path(".");
}

Transcript read_transcript(const std::string& text) {
  Transcript t;
  for (const auto& line : lines_of(text)) {
    if (line.rfind("> ", 0) == 0) {
      t.input.push_back(line.substr(2));
    } else if (line.rfind("!env ", 0) == 0) {
      auto rest = line.substr(5);
      auto eq = rest.find('=');
      // The first "=" splits, so "A=b=c" gives A the value "b=c". Without "=", the value is an
      // empty string, which stays distinct from the nullopt of an unset variable.
      t.env.emplace_back(rest.substr(0, eq), eq == std::string::npos ? "" : rest.substr(eq + 1));
    } else if (line.rfind("!unset ", 0) == 0) {
      t.env.emplace_back(line.substr(7), std::nullopt);
    } else if (line.rfind("!dir ", 0) == 0 || line.rfind("!file ", 0) == 0 || line.rfind("!link ", 0) == 0 ||
               line.rfind("!program ", 0) == 0) {
      // For "!file a.txt hi there" the first space is at 5, so the kind is "file"; the next space
      // ends the path "a.txt" and leaves "hi there" as the text. A path therefore cannot hold a
      // space.
      auto space = line.find(' ');
      auto kind = line.substr(1, space - 1);
      auto rest = line.substr(space + 1);
      auto gap = rest.find(' ');
      t.files.push_back({kind, rest.substr(0, gap), gap == std::string::npos ? "" : rest.substr(gap + 1)});
    } else if (line.rfind("! ", 0) == 0) {
      std::istringstream words(line.substr(2));
      std::string w;
      while (words >> w) t.options.push_back(w);
    } else if (is_output(line)) {
      t.expected.push_back(line);
    }
  }
  return t;
}

std::string rewrite_transcript(const std::string& text, const std::vector<std::vector<std::string>>& output) {
  std::string out;
  std::size_t input = 0;
  for (const auto& line : lines_of(text)) {
    if (is_output(line)) continue;
    out += line + "\n";
    // Groups are used up in input order; an input beyond the last group is kept with no output
    // under it.
    if (line.rfind("> ", 0) == 0 && input < output.size()) {
      for (const auto& o : output[input]) out += o + "\n";
      ++input;
    }
  }
  return out;
}

std::vector<std::vector<std::string>> run_transcript(const std::filesystem::path& host, const Transcript& t,
                                                     const std::filesystem::path& dir) {
  std::vector<std::string> argv{host.string(), "--serial", "--db", (dir / "corvane.sqlite").string()};
  for (auto o : t.options) {
    replace_all(o, "{tmp}", dir.string());
    argv.push_back(o);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> env{
      {"TZ", "Europe/Warsaw"}, {"CORVANE_LANG", "en"}, {"CORVANE_DB", std::nullopt}};
  for (auto [name, value] : t.env) {
    if (value) replace_all(*value, "{tmp}", dir.string());
    env.emplace_back(name, value);
  }
  for (const auto& [kind, path, text] : t.files) {
    const std::filesystem::path at = dir / path;
    std::error_code ec;
    // For anything but a folder only the parent is created, leaving the path itself free for the
    // file or link.
    std::filesystem::create_directories(kind == "dir" ? at : at.parent_path(), ec);
    if (kind == "file" || kind == "program") testing_support::write_file(at, text);
    if (kind == "program") std::filesystem::permissions(at, std::filesystem::perms::owner_all, ec);
    if (kind == "link") std::filesystem::create_symlink(text, at, ec);
  }
  testing_support::Pipe pipe(argv, env, dir / "stderr.txt");
  // A serial host answers each line before it reads the next; a marker
  // line after each input shows where that input's output ends. The marker
  // is a host request no one registers, answered with its id.
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < t.input.size(); ++i) {
    pipe.send(t.input[i]);
    std::string marker = R"({"id":"--end-)" + std::to_string(i) + R"(--","host":"--"})";
    pipe.send(marker);
    std::vector<std::string> got;
    while (auto line = pipe.line()) {
      // The prefix is enough to recognise the marker, because the next one is not sent until this
      // one has been read.
      if (line->rfind(R"({"id":"--end-)", 0) == 0) break;
      replace_all(*line, dir.string(), "{tmp}");
      // The narrower folder goes first. With the host at /b/app/corvane-host, "/b/app/x" becomes
      // "{bin}/x" and "/b/tool" becomes "{tree}/tool"; in the other order the first would turn
      // into "{tree}/app/x".
      replace_all(*line, host.parent_path().string(), "{bin}");
      // The build tree the host runs in: its other programs (the
      // command-line tool) are named from there.
      replace_all(*line, host.parent_path().parent_path().string(), "{tree}");
      got.push_back(*line);
    }
    out.push_back(std::move(got));
  }
  pipe.close_input();
  auto tail = pipe.rest();
  // What the host writes after the last marker, such as on shutdown, joins the last input's group;
  // with no inputs there is no group and it is dropped.
  if (!tail.empty() && !out.empty()) {
    for (auto& line : lines_of(tail)) {
      replace_all(line, dir.string(), "{tmp}");
      out.back().push_back(line);
    }
  }
  pipe.wait();
  return out;
}

}  // namespace app::host
