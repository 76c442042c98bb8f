#include "shim/secret.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shim/cv.h"

namespace shim::secret {
namespace {

constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema() {
  static const SecretSchema* made =
      secret_schema_new(CORVANE_GROUP ".Secret", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return made;
}

struct Attributes {
  GHashTable* table;
  Attributes(const char* service, const char* account)
      : table(secret_attributes_build(schema(), "service", service ? service : "", "account", account ? account : "",
                                      nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// The connection to the Secret Service with an open session; NULL when no
// service answers on the session bus (or none can be started there).
SecretService* service() {
  GError* error = nullptr;
  SecretService* found = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return found;
}

// Whether an unlock prompt could be seen at all: the keyring's prompter
// shows it on this session's display.
bool can_prompt() { return g_getenv("DISPLAY") || g_getenv("WAYLAND_DISPLAY"); }

// Unlocking goes through the service's prompt. The service answers a
// dismissed prompt with nothing unlocked and no error, and it cannot tell
// that from a prompter that failed to show, so without a display nobody is
// asked: the keyring stays locked.
int32_t unlock(SecretService* svc, gpointer object) {
  if (!can_prompt()) return kLocked;
  GList* objects = g_list_append(nullptr, object);
  GList* unlocked = nullptr;
  GError* error = nullptr;
  const gint count = secret_service_unlock_sync(svc, objects, nullptr, &unlocked, &error);
  g_list_free(objects);
  g_list_free_full(unlocked, g_object_unref);
  if (error) {
    g_error_free(error);
    return kLocked;
  }
  return count > 0 ? 0 : kRefused;
}

// The item of these attributes, searched without unlocking: a locked
// keyring must not read as an absent item. A locked item is unlocked
// through the prompt. `status` gets 0, kNoItem, kLocked, kRefused or
// kNoService.
SecretItem* find(SecretService* svc, const char* service_name, const char* account, int32_t* status) {
  Attributes attrs(service_name, account);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(svc, schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &error);
  if (error) {
    g_error_free(error);
    g_list_free_full(items, g_object_unref);
    *status = kNoService;
    return nullptr;
  }
  if (!items) {
    *status = kNoItem;
    return nullptr;
  }
  auto* item = static_cast<SecretItem*>(g_object_ref(items->data));
  g_list_free_full(items, g_object_unref);
  *status = secret_item_get_locked(item) ? unlock(svc, item) : 0;
  if (*status != 0) {
    g_object_unref(item);
    return nullptr;
  }
  return item;
}

// Our copy of the caller's bytes, wiped before it is freed.
void wipe_and_free(gpointer data) {
  auto* block = static_cast<std::size_t*>(data) - 1;
  sodium_memzero(block, *block + sizeof(std::size_t));
  std::free(block);
}

SecretValue* value_of(const uint8_t* bytes, intptr_t length) {
  const std::size_t size = bytes && length > 0 ? static_cast<std::size_t>(length) : 0;
  auto* block = static_cast<std::size_t*>(std::malloc(sizeof(std::size_t) + size + 1));
  block[0] = size;
  auto* data = reinterpret_cast<char*>(block + 1);
  if (size) std::memcpy(data, bytes, size);
  data[size] = '\0';
  return secret_value_new_full(data, static_cast<gssize>(size), kContentType, wipe_and_free);
}

// The value that came from the service, wiped before we let it go.
void wipe(SecretValue* value) {
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  if (data && length) sodium_memzero(const_cast<gchar*>(data), length);
  secret_value_unref(value);
}

// The default collection, unlocked; NULL with the status otherwise.
SecretCollection* default_collection(SecretService* svc, int32_t* status) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error || !collection) {
    if (error) g_error_free(error);
    *status = kNoService;
    return nullptr;
  }
  *status = secret_collection_get_locked(collection) ? unlock(svc, collection) : 0;
  if (*status != 0) {
    g_object_unref(collection);
    return nullptr;
  }
  return collection;
}

int32_t create(SecretService* svc, const char* service_name, const char* account, SecretValue* value) {
  int32_t status = 0;
  SecretCollection* collection = default_collection(svc, &status);
  if (!collection) return status;
  Attributes attrs(service_name, account);
  GError* error = nullptr;
  SecretItem* item = secret_item_create_sync(collection, schema(), attrs.table, kLabel, value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
  g_object_unref(collection);
  if (item) g_object_unref(item);
  if (!error) return 0;
  const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  g_error_free(error);
  return locked ? kLocked : kNoService;
}

int32_t store(SecretItem* item, SecretValue* value) {
  GError* error = nullptr;
  secret_item_set_secret_sync(item, value, nullptr, &error);
  if (!error) return 0;
  const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  g_error_free(error);
  return locked ? kLocked : kNoService;
}

}  // namespace
}  // namespace shim::secret

extern "C" {

int32_t cv_secret_set(const char* service, const char* account, const uint8_t* bytes, intptr_t length) {
  using namespace shim::secret;
  SecretService* svc = shim::secret::service();
  if (!svc) return kNoService;
  int32_t status = 0;
  SecretItem* item = find(svc, service, account, &status);
  SecretValue* value = value_of(bytes, length);
  // Updating keeps the item's label; only a missing item is created.
  if (item) {
    status = store(item, value);
    g_object_unref(item);
  } else if (status == kNoItem) {
    status = create(svc, service, account, value);
  }
  secret_value_unref(value);
  g_object_unref(svc);
  return status;
}

intptr_t cv_secret_get(const char* service, const char* account, uint8_t* buffer, intptr_t capacity) {
  using namespace shim::secret;
  SecretService* svc = shim::secret::service();
  if (!svc) return kNoService;
  int32_t status = 0;
  SecretItem* item = find(svc, service, account, &status);
  g_object_unref(svc);
  if (!item) return status;
  if (!buffer) {
    g_object_unref(item);
    return 0;
  }
  GError* error = nullptr;
  secret_item_load_secret_sync(item, nullptr, &error);
  SecretValue* value = error ? nullptr : secret_item_get_secret(item);
  g_object_unref(item);
  if (error) {
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    g_error_free(error);
    return locked ? kLocked : kNoService;
  }
  if (!value) return kWontFit;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  intptr_t answer = kWontFit;
  if (capacity >= 0 && length <= static_cast<gsize>(capacity)) {
    if (length) std::memcpy(buffer, data, length);
    answer = static_cast<intptr_t>(length);
  }
  wipe(value);
  return answer;
}

int32_t cv_secret_delete(const char* service, const char* account) {
  using namespace shim::secret;
  SecretService* svc = shim::secret::service();
  if (!svc) return kNoService;
  int32_t status = 0;
  SecretItem* item = find(svc, service, account, &status);
  g_object_unref(svc);
  if (!item) return status;
  GError* error = nullptr;
  secret_item_delete_sync(item, nullptr, &error);
  g_object_unref(item);
  if (!error) return 0;
  const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  g_error_free(error);
  return locked ? kLocked : kNoService;
}

// No keyring on Linux carries items between computers, so there is no
// shared copy of the sync key: nothing is stored and nothing is found.
int32_t cv_shared_key_set(const char*, const char*) { return 0; }

char* cv_shared_key_get(const char*, int32_t* status) {
  if (status) *status = shim::secret::kNoItem;
  return nullptr;
}

}
