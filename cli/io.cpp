// Standard output and input of a run. Writes go straight to the file
// descriptor: a failure (a reader that went away gives EPIPE, since the
// dispatcher ignores SIGPIPE) comes back as a File error with its errno.
//
// Printed texts carry what others wrote: task text added through MCP or
// the share target, names of places and of other devices. On a terminal a
// control character in them would be obeyed (an escape sequence can set
// the clipboard, fake a link, retitle the window, clear the screen), so
// there they are shown as escapes; a pipe or a file gets the bytes as
// they are.
#include <cerrno>
#include <unistd.h>

#include "cli/cli.h"
#include "core/base/utf8.h"

namespace cli {
namespace {

Status write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::file(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Bytes for `fd`, with every control shown as an escape on a terminal.
Status write_shown(int fd, std::string_view text, bool convert) {
  std::string shown;
  if (::isatty(fd) == 1) {
    shown = visible_controls(text);
    text = shown;
  }
  if (!convert || !converts_output()) return write_bytes(fd, text);
  return write_bytes(fd, for_output(text));
}

// Text for the user, in the locale's character set.
Status write_all(std::string_view text) { return write_shown(STDOUT_FILENO, text, true); }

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

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const int c = utf8::next(text, i);
    if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
    } else if (c >= 0 && c < 0x80 && utf8::is_control(c)) {
      append_hex(out, "\\x", static_cast<unsigned>(c), 2);
    } else if (utf8::is_control(c)) {
      append_hex(out, "\\u", static_cast<unsigned>(c), 4);
    } else if (c < 0) {
      // A stray byte from 0x80 to 0x9F is a C1 control to a terminal that
      // reads single bytes; any other broken byte is left to the terminal.
      for (std::size_t j = start; j < i; ++j) {
        const auto byte = static_cast<unsigned char>(text[j]);
        if (byte >= 0x80 && byte <= 0x9F) append_hex(out, "\\x", byte, 2);
        else out += static_cast<char>(byte);
      }
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

Status write_error(std::string_view text) { return write_shown(STDERR_FILENO, text, true); }

Status print_text(std::string_view text) { return write_all(text); }

Status print_data(std::string_view text) { return write_shown(STDOUT_FILENO, text, false); }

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
