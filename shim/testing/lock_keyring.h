// Locks the keyring's default collection through the Secret Service's Lock,
// as the session does when the screen locks. For tests that run in a
// keyring of their own (scripts/with-keyring).
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace shim_testing {

inline void lock_default_collection() {
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_EQ(secret_service_lock_sync(svc, objects, nullptr, nullptr, nullptr), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(svc);
}

}  // namespace shim_testing
