#include "platform/libsecret_credential_store.h"

#include <libsecret/secret.h>

namespace vornu {
namespace {

const SecretSchema* schema() {
  // Attribute names follow the common generic-password layout so that other tools
  // (secret-tool, Seahorse) show the entries by service and user.
  static const SecretSchema kSchema = {
      "com.halvo.pelmarinth.GenericCredential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::string take_error(GError* error, const char* what) {
  std::string text = std::string("secret service ") + what + " failed";
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return text;
}

class LibsecretCredentialStore final : public CredentialStore {
 public:
  // The first call of the process opens the Secret Service connection and its session
  // (about 10 ms); later calls reuse them. A read of an entry that no service writes
  // does exactly that. A failure here is the first real read's to report.
  void prepare() override { (void)read("", ""); }

  // A search that unlocks what it finds: an entry in a locked collection raises the
  // keyring's unlock prompt, and the call waits for the user (off the main thread; the
  // dispatcher runs every keyring command as a task). A prompt dismissed leaves the
  // entry locked: that is a store that cannot be reached, never an absent entry, or a
  // signed-in user would be shown as signed out.
  Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service.c_str(), "username", user.c_str(), nullptr);
    GList* items = secret_service_search_sync(nullptr, schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK |
                                                                             SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return fail(take_error(error, "read"));
    }
    if (items == nullptr) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>(items->data);
    SecretValue* secret = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    g_list_free_full(items, g_object_unref);
    if (secret == nullptr) return fail(std::string("secret service read failed: the keyring stayed locked"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::string value(bytes, length);
    secret_value_unref(secret);
    return std::optional<std::string>(std::move(value));
  }

  Status write(const std::string& service, const std::string& user, const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = service + " " + user;
    // Stored byte for byte (a C-string store would cut the text at a NUL).
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const gboolean ok =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                          "service", service.c_str(), "username", user.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok || error != nullptr) return fail(take_error(error, "write"));
    return {};
  }

  Status remove(const std::string& service, const std::string& user) override {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "username", user.c_str(),
                               nullptr);
    if (error != nullptr) return fail(take_error(error, "delete"));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_libsecret_credential_store() {
  return std::make_shared<LibsecretCredentialStore>();
}

}  // namespace vornu
