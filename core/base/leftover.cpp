#include "core/base/leftover.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace leftover {
namespace {

constexpr auto kDay = std::chrono::hours(24);

std::mutex& claims_lock() {
  static std::mutex m;
  return m;
}

std::multiset<std::filesystem::path>& claims() {
  static std::multiset<std::filesystem::path> all;
  return all;
}

// A claim covers the temporary and the files SQLite keeps beside it under
// its name ("-journal", "-wal", "-shm").
bool claimed(const std::filesystem::path& path) {
  std::lock_guard lock(claims_lock());
  for (const auto& claim : claims())
    if (path.native().starts_with(claim.native())) return true;
  return false;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool older_than_a_day(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtime));
  return std::chrono::system_clock::now() - changed > kDay;
}

// The first line of a small file of the system, or nothing.
std::optional<std::string> first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

// This boot of this machine: random for every boot, so it tells machines
// apart as well.
const std::optional<std::string>& boot() {
  static const std::optional<std::string> id = first_line("/proc/sys/kernel/random/boot_id");
  return id;
}

// The PID namespace this process sees its process ids in.
const std::optional<std::string>& pid_namespace() {
  static const std::optional<std::string> ns = []() -> std::optional<std::string> {
    struct stat st;
    if (::stat("/proc/self/ns/pid", &st) != 0) return std::nullopt;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }();
  return ns;
}

// The process id and start time (in clock ticks after boot) that
// /proc/{which}/stat gives, or nothing. The name in parentheses may hold
// anything, so the fields are read after its last ")".
std::optional<std::pair<long, std::string>> pid_and_start(const std::string& which) {
  std::ifstream in("/proc/" + which + "/stat");
  if (!in) return std::nullopt;
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  long pid = 0;
  if (std::from_chars(all.data(), all.data() + all.size(), pid).ec != std::errc()) return std::nullopt;
  std::istringstream fields(all.substr(close + 1));
  std::string field;
  // Field 3 (the state) comes first after the name; the start time is 22.
  for (int n = 3; n <= 22; ++n)
    if (!(fields >> field)) return std::nullopt;
  return std::make_pair(pid, field);
}

std::string mark_of(pid_t pid, const std::string& start) {
  return "boot " + *boot() + "\npid-namespace " + *pid_namespace() + "\npid " + std::to_string(pid) + "\nstarted " +
         start + "\n";
}

// The start time a mark gives when it names this boot, this namespace and
// `pid`; nothing otherwise.
std::optional<std::string> start_in(std::string_view mark, pid_t pid) {
  if (!boot() || !pid_namespace()) return std::nullopt;
  const std::string head = mark_of(pid, "");
  if (!mark.starts_with(std::string_view(head).substr(0, head.size() - 1))) return std::nullopt;
  std::string_view start = mark.substr(head.size() - 1);
  if (!start.ends_with('\n')) return std::nullopt;
  start.remove_suffix(1);
  if (start.empty() || start.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::string(start);
}

// This boot and PID namespace as 16 hexadecimal digits (FNV-1a): short
// enough for a file name, and no two boots share one by chance.
std::optional<std::string> place_digest() {
  if (!boot() || !pid_namespace()) return std::nullopt;
  std::uint64_t h = 14695981039346656037ull;
  for (char c : *boot() + "\n" + *pid_namespace()) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return std::string(out);
}

}  // namespace

std::optional<std::string> proof() {
  auto self = pid_and_start("self");
  auto digest = place_digest();
  if (!self || !digest || self->first != ::getpid()) return std::nullopt;
  return *digest + "-" + self->second;
}

bool stale_proven(const std::filesystem::path& path, pid_t pid, std::string_view proof) {
  const auto digest = place_digest();
  if (!digest || !proof.starts_with(*digest + "-")) return false;
  const std::string_view start = proof.substr(digest->size() + 1);
  if (start.empty() || start.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return stale_marked(path, pid, mark_of(pid, std::string(start)));
}

std::optional<std::string> owner() { return owner_of(::getpid()); }

std::optional<std::string> owner_of(pid_t pid) {
  if (!boot() || !pid_namespace() || pid <= 0) return std::nullopt;
  auto self = pid_and_start("self");
  if (!self || self->first != ::getpid()) return std::nullopt;
  auto it = pid_and_start(std::to_string(pid));
  if (!it || it->first != pid) return std::nullopt;
  return mark_of(pid, it->second);
}

bool stale_marked(const std::filesystem::path& path, pid_t pid, std::string_view mark) {
  const auto started = start_in(mark, pid);
  if (!started) return false;
  auto self = pid_and_start("self");
  if (!self || self->first != ::getpid()) return false;
  if (pid == ::getpid() && *started == self->second) return !claimed(path);
  auto now = pid_and_start(std::to_string(pid));
  if (!now) return ::kill(pid, 0) != 0 && errno == ESRCH;
  return now->first == pid && now->second != *started;
}

std::optional<Parsed> parse(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (!name.ends_with(kTail)) return std::nullopt;
  name.remove_suffix(kTail.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 10) return std::nullopt;
  long pid = 0;
  for (char c : name.substr(dot + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return Parsed{name.substr(0, dot), static_cast<pid_t>(pid)};
}

bool stale(const std::filesystem::path& path, pid_t pid) {
  if (pid == ::getpid()) return !claimed(path);
  return process_gone(pid) || older_than_a_day(path);
}

Claim::Claim(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(claims_lock());
  claims().insert(path_);
}

Claim::~Claim() {
  std::lock_guard lock(claims_lock());
  claims().erase(claims().find(path_));
}

}  // namespace leftover
