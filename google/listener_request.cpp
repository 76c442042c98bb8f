/*
 * Judges from a request's bytes whether it is the awaited browser redirect, and builds the bytes
 * sent back. judge() repairs the text, splits the first line into method and target, checks the
 * Host lines, then finds the state through query_value() and compares it; the path and query it
 * returns are still undecoded. answer() puts status line, headers and body together and takes the
 * body from page() for the awaited request alone. No socket is touched here and nothing is kept
 * between calls.
 */
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/base/l10n.h"
#include "core/base/utf8.h"
#include "google/form.h"
#include "google/listener.h"

namespace google::listener {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_host(std::string_view name) {
  return name.size() == 4 && std::equal(name.begin(), name.end(), "host", [](char a, char b) { return lower(a) == b; });
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

bool same_secret(std::string_view a, std::string_view b) {
  // The lengths are not secret (the state always has 43 characters); the
  // bytes are compared over their whole length.
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

bool host_lines_pass(std::string_view text, std::uint16_t port) {
  const std::string expected = "127.0.0.1:" + std::to_string(port);
  const std::vector<std::string_view> lines = lines_of(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos || !is_host(lines[i].substr(0, colon))) continue;
    if (trim(lines[i].substr(colon + 1)) != expected) return false;
  }
  return true;
}

Judged judge(std::string_view bytes, std::uint16_t port, std::string_view expected_state) {
  std::string text = utf8::valid(bytes) ? std::string(bytes) : utf8::repaired(bytes);
  // The views below point into text, so it must not change until the return. The guard wipes it on
  // every way out, after the returned strings have been copied from it.
  struct Wipe {
    std::string& s;
    ~Wipe() { sodium_memzero(s.data(), s.size()); }
  } wipe{text};
  const std::string_view all(text);
  const std::string_view first = all.substr(0, all.find("\r\n"));
  const std::size_t space = first.find(' ');
  if (space == std::string_view::npos) return {};
  const std::string_view method = first.substr(0, space);
  std::string_view target = first.substr(space + 1);
  // Without a version there is no second space: find() gives npos and the whole rest is the
  // target.
  target = target.substr(0, target.find(' '));
  const std::size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (method != "GET" || path != "/callback" || !host_lines_pass(all, port)) return {};
  std::optional<corvane::sync::crypt::Secret> state = query_value(query, "state");
  const bool matches = state && same_secret(state->text(), expected_state);
  if (state) state->wipe();
  if (!matches) return {};
  return Judged{true, std::string(path) + "?" + std::string(query)};
}

std::string page() {
  constexpr std::string_view english = "You can close this tab and go back to Corvane.";
  std::string out(kPage);
  // The sentence must stand word for word in kPage, since replace() throws when find() gives npos.
  out.replace(out.find(english), english.size(), l10n::fill("You can close this tab and go back to Corvane."));
  return out;
}

std::string answer(bool awaited) {
  const std::string body = awaited ? page() : std::string();
  std::string out = awaited ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  // Counted in bytes after translation, so the length fits the page in any language.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace google::listener
