#include "shim/autostart.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "shim/programs.h"
#include "core/base/utf8.h"

namespace shim::autostart {
namespace fs = std::filesystem;

std::optional<fs::path> folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return fs::path(config) / "autostart";
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home) / ".config/autostart";
  return std::nullopt;
}

fs::path entry(const fs::path& folder) { return folder / (std::string(CORVANE_GROUP) + ".desktop"); }

std::optional<std::string> exec_line(const fs::path& program) {
  const std::string path = program.string();
  if (path.empty() || !utf8::valid(path)) return std::nullopt;
  // Inside double quotes the Exec rules escape " ` $ \ with a backslash;
  // the file's own string rules then double every backslash; a field code
  // starts with %, so a literal one is written %%.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

int status(const fs::path& folder) {
  // An entry the session cannot read as a file (a folder, a dangling link,
  // no permission) starts nothing, so it counts as off.
  std::error_code ec;
  if (!fs::is_regular_file(entry(folder), ec)) return 0;
  std::ifstream in(entry(folder));
  if (!in) return 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return 0;
  }
  return 1;
}

bool set(const fs::path& folder, bool on, const fs::path& program) {
  std::error_code ec;
  if (!on) {
    fs::remove(entry(folder), ec);
    return !ec;
  }
  auto exec = exec_line(program);
  if (!exec) return false;
  fs::create_directories(folder, ec);
  if (ec) return false;
  // --autostart tells the app that the session started it, so it stays in
  // the tray instead of showing its window.
  const std::string text = "[Desktop Entry]\nType=Application\nName=Corvane\nExec=" + *exec +
                           " --autostart\nX-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so the session never
  // reads half an entry.
  const fs::path temp = folder / ("." + std::string(CORVANE_GROUP) + "-" + std::to_string(::getpid()) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, entry(folder), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

int login_status() {
  auto f = folder();
  return f ? autostart::status(*f) : 0;
}

bool login_set(bool on) {
  auto f = folder();
  if (!f) return false;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  return autostart::set(*f, on, exe);
}

void open_login_settings() {
  auto f = folder();
  if (!f) return;
  std::error_code ec;
  fs::create_directories(*f, ec);
  if (auto failed = open_link(file_url(*f))) std::fprintf(stderr, "Corvane: login settings: %s\n", failed->c_str());
}

}  // namespace shim::autostart
