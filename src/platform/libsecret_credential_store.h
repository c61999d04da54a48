#pragma once
// The CredentialStore of the Secret Service (libsecret, on the session bus): one
// item per service and user name in the default collection, the secret stored as
// UTF-8 text.
#include <memory>

#include "platform/credential_store.h"

namespace vornu {

// Store failures carry libsecret's own message; a missing item reads as std::nullopt
// and removes as success.
std::shared_ptr<CredentialStore> make_libsecret_credential_store();

}  // namespace vornu
