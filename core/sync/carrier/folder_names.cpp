#include <algorithm>
#include <charconv>

#include "core/sync/carrier/folder.h"

namespace corvane::sync {
namespace {

constexpr std::string_view kDevices = "devices/";
constexpr std::string_view kExt = ".cvn";

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<DeviceFile> parse_device_file(std::string_view name) {
  if (!name.starts_with(kDevices)) return std::nullopt;
  std::string_view rest = name.substr(kDevices.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view device = rest.substr(0, slash);
  std::string_view file = rest.substr(slash + 1);
  if (file.size() < 4 || !file.ends_with(kExt)) return std::nullopt;
  if (device.size() != 16 || !std::all_of(device.begin(), device.end(), lower_hex)) return std::nullopt;
  const std::string_view number = file.substr(0, file.size() - kExt.size());
  // Canonical decimal only: a sign, a leading zero or any other character
  // would give a second name for the same number (and "/" a deeper path).
  if (number.empty() || number.front() == '0') return std::nullopt;
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n, 10);
  if (ec != std::errc() || end != number.data() + number.size() || n <= 0) return std::nullopt;
  return DeviceFile{std::string(device), n};
}

std::string file_name(std::string_view device, std::int64_t n) {
  std::string out(kDevices);
  out += device;
  out += '/';
  out += std::to_string(n);
  out += kExt;
  return out;
}

bool is_sync_file(std::string_view name) {
  return name == kManifestFile || name == kAccountKeyFile || parse_device_file(name).has_value();
}

store::Error unusable(std::string text) { return store::Error::invalid_data(std::move(text)); }

bool is_unusable(const store::Error& error) { return error.is_invalid_data(); }

store::Result<Fetched> fetch(Carrier& carrier, std::string_view name) {
  auto got = carrier.get(name);
  if (!got) {
    if (is_unusable(got.error())) return Fetched{Fetched::State::Unusable, {}};
    return got.error();
  }
  if (!*got) return Fetched{};
  return Fetched{Fetched::State::Bytes, std::move(**got)};
}

std::vector<std::string> placeholder_names(std::vector<std::string> raw) {
  constexpr std::string_view kCloud = ".icloud";
  bool mapped = false;
  for (std::string& name : raw) {
    if (name.size() >= 8 && name.front() == '.' && std::string_view(name).ends_with(kCloud)) {
      name = name.substr(1, name.size() - 1 - kCloud.size());
      mapped = true;
    }
  }
  // Names in one folder are unique already; only a placeholder can repeat
  // the name of its file. Callers take the listing as a set, so the sort
  // that finds such repeats is left out when there are none.
  if (mapped) {
    std::sort(raw.begin(), raw.end());
    raw.erase(std::unique(raw.begin(), raw.end()), raw.end());
  }
  return raw;
}

}  // namespace corvane::sync
