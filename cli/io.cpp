// Standard output and input of a run. Writes go straight to the file
// descriptor: a failure (a reader that went away gives EPIPE, since the
// dispatcher ignores SIGPIPE) comes back as a File error with its errno.
#include <cerrno>
#include <unistd.h>

#include "cli/cli.h"

namespace cli {
namespace {

Status write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::file(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One line of standard input without its line feed; none at end of input.
// Reads a byte at a time so that nothing after the line is taken from a
// shared input.
Result<std::optional<std::string>> read_line() {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::file(errno);
    }
    if (n == 0) {
      if (line.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
    if (c == '\n') return std::optional<std::string>(std::move(line));
    line += c;
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

Status print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  return write_all(line);
}

Result<bool> confirm(std::string_view question) {
  if (auto ok = write_all(std::string(question) + " [y/N] "); !ok) return ok.error();
  auto line = read_line();
  if (!line) return line.error();
  if (!*line) return false;
  std::string_view answer = **line;
  while (!answer.empty() && blank(answer.front())) answer.remove_prefix(1);
  while (!answer.empty() && blank(answer.back())) answer.remove_suffix(1);
  std::string lower(answer);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "y" || lower == "yes";
}

}  // namespace cli
