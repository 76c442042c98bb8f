/*
 * Passes each keyring call on unchanged to the matching cv_secret_* function and returns its
 * result as it came, so what a code or a small buffer means is settled in the platform layer; the
 * class itself holds no state.
 */
#include "app/sync/system/system_keyring.h"

#include "shim/cv.h"

namespace app::secrets {

namespace {

class SystemKeyring final : public Keyring {
 public:
  std::int32_t set(const char* service, const char* account, std::span<const std::uint8_t> bytes) override {
    return cv_secret_set(service, account, bytes.data(), std::intptr_t(bytes.size()));
  }
  std::intptr_t get(const char* service, const char* account, std::uint8_t* buffer,
                    std::intptr_t capacity) override {
    return cv_secret_get(service, account, buffer, capacity);
  }
  std::int32_t remove(const char* service, const char* account) override {
    return cv_secret_delete(service, account);
  }
};

}  // namespace

std::shared_ptr<Keyring> system_keyring() { return std::make_shared<SystemKeyring>(); }

}  // namespace app::secrets
