// Sealed files and typed recovery keys from untrusted bytes. The first
// byte picks what the rest is: a typed recovery key, a file read under a
// numbered name, a file read as the manifest, or a plaintext that must come
// back whole from sealing and opening (so the fuzzer reaches decryption).
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "core/sync/keys/recovery.h"
#include "core/sync/keys/sealed.h"

namespace sc = corvane::sync::crypt;

namespace {

const sc::Keys& keys() {
  static const sc::Keys k = [] {
    std::array<std::uint8_t, 32> account{};
    std::iota(account.begin(), account.end(), 0);
    return sc::derive_keys(account);
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto key = sc::parse_recovery_key(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
      if (key.ok()) {
        // A key that reads must format back to a text that reads the same.
        auto again = sc::parse_recovery_key(sc::format_recovery_key(key->span().first<32>()).text());
        if (!again.ok() || !(*again == *key)) std::abort();
      }
      break;
    }
    case 1: (void)sc::open_sealed(keys(), "f-1.cvn", rest); break;
    case 2: (void)sc::open_sealed(keys(), "manifest.cvn", rest); break;
    default: {
      auto file = sc::seal(keys(), "f-1.cvn", rest);
      if (!file.ok()) std::abort();
      auto plain = sc::open_sealed(keys(), "f-1.cvn", *file);
      if (!plain.ok() || plain->size() != rest.size() || !std::equal(rest.begin(), rest.end(), plain->data()))
        std::abort();
    }
  }
  return 0;
}
