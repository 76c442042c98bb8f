/*
 * Answers three extra kinds of host request, which set the owner check's answer, drive the
 * in-memory keyring, and turn sync on with a given key. Each handler reads its fields from the
 * parsed line and answers with a value, null or an error text. add_sync_requests registers them by
 * name. use_memory_keyring has to run first for the keyring requests to work, since it keeps a
 * pointer here to the same keyring it installs for the process.
 */
#include "app/host/sync_requests.h"

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/host/host.h"
#include "app/sync/keyring.h"
#include "core/store/store.h"
#include "core/sync/keys/crypt.h"
#include "core/sync/carrier/folder.h"

namespace app::host {

namespace {

// Guards the pointer below, not the keyring it points to.
std::mutex memory_mutex;
std::shared_ptr<secrets::MemoryKeyring> memory;

// Hands out a copy of the shared pointer, so the keyring stays alive for the caller after the lock
// is gone. Null until use_memory_keyring has run.
std::shared_ptr<secrets::MemoryKeyring> memory_keyring() {
  std::lock_guard lock(memory_mutex);
  return memory;
}

Answer owner_request(Context& cx, const nlohmann::json& line) {
  // The pointer form of dynamic_cast gives null for another kind of platform, which then gets the
  // same error as a missing answer.
  auto* platform = dynamic_cast<HostPlatform*>(&cx.platform);
  auto it = line.find("answer");
  if (!platform || it == line.end() || !it->is_number_integer()) {
    return Answer::error("An owner answer needs a whole number \"answer\".");
  }
  platform->owner = it->get<int>();
  return Answer::null();
}

Answer keyring_request(Context&, const nlohmann::json& line) {
  auto keyring = memory_keyring();
  if (!keyring) return Answer::error("This host uses the system keyring.");
  std::string service = secrets::sync_service();
  // "fail" is looked at first and ends the request, so a "put" on the same line is ignored.
  if (auto it = line.find("fail"); it != line.end()) {
    if (it->is_null()) keyring->fail(std::nullopt);
    else if (it->is_number_integer()) keyring->fail(it->get<std::int32_t>());
    else return Answer::error("A keyring failure is a whole number or null.");
    return Answer::null();
  }
  // A member that is not a string counts as absent, so {"put":5} falls through to the error at the
  // end.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto account = text("put")) {
    std::string hex = text("hex").value_or("");
    // Two digits make a byte: "0a1b" needs 2. For "abc" the room is 1 byte, and the third digit
    // makes the decoding fail.
    std::string bytes(hex.size() / 2, '\0');
    std::size_t n = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                       &n, nullptr) != 0 || n != bytes.size()) {
      return Answer::error("A keyring item needs its value as hexadecimal digits in \"hex\".");
    }
    keyring->put(service, *account, {reinterpret_cast<const std::uint8_t*>(bytes.data()), n});
    // sodium_memzero is not optimized away, as a plain fill of a dying buffer could be.
    sodium_memzero(bytes.data(), bytes.size());
    return Answer::null();
  }
  if (auto account = text("remove")) {
    keyring->remove(service.c_str(), account->c_str());
    return Answer::null();
  }
  if (auto account = text("has")) return Answer::value(keyring->value(service, *account) ? "true" : "false");
  return Answer::error("A keyring request needs \"fail\", \"put\", \"remove\" or \"has\".");
}

// Counting bytes in place of the random source, so the device id that
// turning sync on draws is the same in every run.
long counting_source(void* buffer, std::size_t size, unsigned) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Gives 3, 20, 37 and so on; the cast keeps the low eight bits, so i = 15 makes 258 and stores
  // 2.
  for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t(i * 17 + 3);
  return long(size);
}

// Turns sync on at a folder with a key given in hex, as a device that
// created that sync would have it (for transcripts of a running sync).
Answer sync_on_request(Context& cx, const nlohmann::json& line) {
  auto place_it = line.find("place");
  auto hex_it = line.find("hex");
  if (place_it == line.end() || !place_it->is_string() || hex_it == line.end() || !hex_it->is_string()) {
    return Answer::error("Turning sync on needs \"place\" and \"hex\".");
  }
  std::string place = place_it->get<std::string>();
  // The dollar sign is skipped to get the variable's name. An unset variable becomes an empty
  // path, because a std::string must not be built from null.
  if (place.starts_with("$")) {
    const char* v = std::getenv(place.c_str() + 1);
    place = v ? v : "";
  }
  std::string hex = hex_it->get<std::string>();
  corvane::sync::crypt::Secret key(32);
  std::size_t n = 0;
  // The length check catches short keys that decode without error: 62 digits give n = 31.
  if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &n, nullptr) != 0 || n != 32) {
    return Answer::error("The key must be 64 hexadecimal digits.");
  }
  corvane::sync::Folder folder{std::filesystem::path(place)};
  // The fields are checked above this point, so none of those error returns can leave the counting
  // source in place.
  corvane::sync::crypt::set_random_source_for_testing(counting_source);
  auto on = cx.db.with([&](store::Store& s) {
    return s.sync_on(folder, "folder", place, "Host", std::span<const std::uint8_t, 32>(key.data(), 32), true);
  });
  corvane::sync::crypt::set_random_source_for_testing(nullptr);
  if (!on) return Answer::error(on.error());
  return Answer::null();
}

}  // namespace

void use_memory_keyring() {
  auto made = std::make_shared<secrets::MemoryKeyring>();
  {
    std::lock_guard lock(memory_mutex);
    // The same object goes to secrets below, so an item put by a request is seen by code that
    // reads the process's keyring. A second call starts again with an empty one.
    memory = made;
  }
  secrets::use_keyring(made);
}

void add_sync_requests() {
  add_request("owner", owner_request);
  add_request("keyring", keyring_request);
  add_request("sync_on", sync_on_request);
}

}  // namespace app::host
