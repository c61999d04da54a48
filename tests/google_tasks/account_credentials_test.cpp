// Credential entries, the legacy-file migration, client credentials, the account
// status and sign-out, and the error-kind rules.
#include <gtest/gtest.h>

#include "account_testbed.h"
#include "common/text.h"
#include "google_tasks/access_token.h"
#include "google_tasks/account_commands.h"
#include "google_tasks/auth_status.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/error_kind.h"

namespace vornu::google_tasks {
namespace {

using testing::ScopedEnv;

// The status of a configured but signed-out account. Tests compare it as text, so the order of the
// keys and the explicit nulls are part of what is checked.
constexpr std::string_view kNulls =
    R"({"configured":true,"signed_in":false,"user_hint":null,"user_name":null,"user_email":null,"user_picture":null})";

// Folds success and failure into one string, so a single comparison covers both and a failed check
// prints the actual error.
std::string status_json(const AppHandle& ctx) {
  auto reply = google_auth_status_command(ctx);
  return reply ? json::write(*reply) : "error: " + reply.error();
}

// The environment comes first, then the saved entry, then the built-in default. Each is trimmed,
// with U+3000 counted as a space, and one that is blank after trimming is passed over as if unset.
TEST(ClientCredentials, ResolutionOrder) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> stored;
    std::string built_in;
    std::optional<std::string> resolved;  // std::nullopt: the missing-value message
  };
  const std::vector<Case> cases = {
      {" env-value ", "stored", "default", "env-value"},
      {"   ", " stored\u3000", "default", "stored"},
      {"\xFF\xFE", "stored", "default", "stored"},  // not valid Unicode: counts as unset
      {std::nullopt, "  ", " default ", "default"},
      {std::nullopt, std::nullopt, "default", "default"},
      {std::nullopt, std::nullopt, " \t", std::nullopt},
      {"", "", "", std::nullopt},
  };
  // The id and the secret follow the same rules, so the table runs once for each. A new testbed
  // per row keeps a saved entry from leaking into the next.
  for (const bool secret : {false, true}) {
    for (const auto& c : cases) {
      AccountTestbed bed;
      ScopedEnv env(secret ? "GOOGLE_TASKS_CLIENT_SECRET" : "GOOGLE_TASKS_CLIENT_ID", c.env);
      if (c.stored) bed.put(secret ? kClientSecretEntry : kClientIdEntry, *c.stored);
      (secret ? bed.ctx.oauth_defaults.client_secret : bed.ctx.oauth_defaults.client_id) = c.built_in;
      auto result = secret ? resolve_client_secret(bed.ctx) : resolve_client_id(bed.ctx);
      if (c.resolved) {
        EXPECT_EQ(result.value_or("(missing)"), *c.resolved) << c.env.value_or("(unset)");
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), secret ? kNoClientSecretText : kNoClientIdText);
      }
      if (c.stored) {
        // Trimming applies to the value handed out; the entry itself keeps its spaces.
        EXPECT_EQ(bed.get(secret ? kClientSecretEntry : kClientIdEntry), *c.stored) << "left as saved";
      }
    }
  }
  // A broken store counts as no saved value.
  AccountTestbed bed;
  bed.put(kClientIdEntry, "stored");
  // A hook that returns text makes the store fail with that text. The saved "stored" cannot be
  // read, so the built-in id answers and no error is reported.
  bed.store->fail_read = [](const std::string&) { return std::optional<std::string>("down"); };
  EXPECT_EQ(resolve_client_id(bed.ctx).value_or(""), kFakeClientId);
}

// An id is trimmed, then must end in kClientIdSuffix with the case matching. Blank input has a
// message of its own, separate from the one for a wrong ending.
TEST(ClientCredentials, SavingClientIds) {
  const std::string suffix(kClientIdSuffix);
  struct Case {
    std::string input;
    std::optional<std::string> stored;
    std::string_view failure = {};
  };
  const std::vector<Case> cases = {
      {std::string("  ") + kFakeClientId + "\u3000", kFakeClientId},
      {suffix, suffix},  // exactly the suffix is accepted
      {"123-abc.APPS.GOOGLEUSERCONTENT.COM", std::nullopt, kBadClientIdText},
      {"googleusercontent.com", std::nullopt, kBadClientIdText},
      {" \t ", std::nullopt, kBlankClientIdText},
  };
  for (const auto& c : cases) {
    AccountTestbed bed;
    auto saved = save_client_id(bed.ctx, c.input);
    if (c.stored) {
      EXPECT_TRUE(saved.has_value()) << c.input;
      EXPECT_EQ(bed.get(kClientIdEntry), *c.stored);
    } else {
      ASSERT_FALSE(saved.has_value()) << c.input;
      EXPECT_EQ(saved.error(), c.failure);
      // A refused id leaves no entry behind.
      EXPECT_FALSE(bed.get(kClientIdEntry).has_value());
    }
  }
  AccountTestbed bed;
  bed.store->fail_write = [](const std::string&) { return std::optional<std::string>("keyring locked"); };
  // The store's own words reach the caller here, whereas a verified save replaces them with
  // kCredentialStoreText.
  EXPECT_EQ(save_client_secret(bed.ctx, "s").error(), "keyring locked");
  // Without any credential store there is no detail to pass on, so the general text is used.
  bed.ctx.credentials.reset();
  EXPECT_EQ(save_client_id(bed.ctx, kFakeClientId).error(), kCredentialStoreText);
}

TEST(ClientCredentials, SaveCommandsAnswerTheStatus) {
  AccountTestbed bed;
  // Clears the built-in pair, so the "configured":true checked below can come only from the saved
  // entries.
  bed.ctx.oauth_defaults = {};
  // The id is written before the secret is checked, and a blank secret does not undo that write.
  auto partial = google_save_client_credentials(bed.ctx, kFakeClientId, "  ");
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error(), kBlankClientSecretText);
  EXPECT_EQ(bed.get(kClientIdEntry), kFakeClientId) << "the id saved before a failing secret stays";

  auto done = google_save_client_credentials(bed.ctx, kFakeClientId, " GOCSPX-x ");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(json::write(*done), kNulls);
  EXPECT_EQ(bed.get(kClientSecretEntry), "GOCSPX-x");
  EXPECT_EQ(json::write(*done).find("GOCSPX"), std::string::npos) << "the secret never reaches the front end";

  EXPECT_EQ(google_save_client_id(bed.ctx, "bad").error(), kBadClientIdText);
}

// A verified save writes the secret, reads it back and compares the two. The store's hooks break
// one of these steps at a time, and each is reset before the next so that the failures do not mix.
TEST(CredentialEntries, VerifiedWrites) {
  AccountTestbed bed;
  auto entry = open_credential_entry(bed.ctx, kRefreshTokenEntry);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(save_credentials_verified(*entry, " rt ").has_value());

  // Lets the write succeed but keeps a different value, which only the comparison after reading
  // back can notice.
  bed.store->corrupt_write = [](const std::string&, const std::string& secret) {
    return std::optional<std::string>(secret + "x");
  };
  EXPECT_EQ(save_credentials_verified(*entry, "rt").error(), kVerificationText);
  EXPECT_EQ(store_refresh_token(bed.ctx, "rt").error(), kVerificationText);
  EXPECT_EQ(bed.get(kRefreshTokenEntry), "rtx") << "left as the store holds it";
  bed.store->corrupt_write = nullptr;

  bed.store->fail_write = [](const std::string&) { return std::optional<std::string>("detail"); };
  // The hook's "detail" is dropped: failed writes and failed reads both give the same general
  // text.
  EXPECT_EQ(save_credentials_verified(*entry, "rt").error(), kCredentialStoreText);
  bed.store->fail_write = nullptr;
  bed.store->fail_read = [](const std::string&) { return std::optional<std::string>("detail"); };
  // The write itself works here; it is the reading back that fails.
  EXPECT_EQ(save_credentials_verified(*entry, "rt").error(), kCredentialStoreText);
  EXPECT_EQ(load_refresh_token(bed.ctx).error(), kCredentialStoreText);
  bed.store->fail_read = nullptr;

  EXPECT_TRUE(delete_credential_entry(*entry).has_value());
  EXPECT_TRUE(delete_credential_entry(*entry).has_value()) << "a missing entry counts as deleted";
}

// Trimming decides only whether a token is there at all. Three blanks, one of them U+3000, count
// as missing, while a token with spaces around it comes back with them.
TEST(CredentialEntries, RefreshTokenIsTestedTrimmedButHandedOutAsStored) {
  AccountTestbed bed;
  bed.put(kRefreshTokenEntry, " \u3000 ");
  EXPECT_EQ(load_refresh_token(bed.ctx).error(), kMissingRefreshTokenText);
  bed.put(kRefreshTokenEntry, "  rt  ");
  EXPECT_EQ(load_refresh_token(bed.ctx).value_or(""), "  rt  ");
}

// A profile may be stored as an object, where unknown keys are ignored and absent ones become
// null, or as an array of exactly three values in the order name, email, picture. Trailing text, a
// wrong type or a repeated key makes the whole profile count as absent, without an error.
TEST(CredentialEntries, ProfileDocuments) {
  struct Case {
    std::string stored;
    std::optional<StoredUserProfile> loaded;
  };
  const std::vector<Case> cases = {
      {R"({"email":"e@x","other":1})", StoredUserProfile{std::nullopt, "e@x", std::nullopt}},
      {R"( ["n","e","p"] )", StoredUserProfile{"n", "e", "p"}},
      {R"({"picture":null,"name":"n"})", StoredUserProfile{"n", std::nullopt, std::nullopt}},
      {R"({"name":"n"} x)", std::nullopt},
      {"5", std::nullopt},
      {R"(["n","e"])", std::nullopt},
      {R"({"name":1})", std::nullopt},
      {R"({"name":"a","name":"b"})", std::nullopt},
  };
  for (const auto& c : cases) {
    AccountTestbed bed;
    bed.put(kUserProfileEntry, c.stored);
    EXPECT_EQ(load_stored_auth(bed.ctx), c.loaded) << c.stored;
  }
  AccountTestbed bed;
  ASSERT_TRUE(store_user_profile(bed.ctx, {}).has_value());
  // An empty profile is still written with all three keys.
  EXPECT_EQ(bed.get(kUserProfileEntry), R"({"name":null,"email":null,"picture":null})");
}

TEST(CredentialEntries, PoisonedLock) {
  // The lock is the application's: a second handle over the same store has its own.
  AccountTestbed bed;
  bed.put(kRefreshTokenEntry, "rt");
  bed.put(kUserProfileEntry, R"({"name":"n"})");
  // The copy points to the same locks object, so breaking the lock through it also affects the
  // original handle.
  const AppHandle copy = bed.ctx;
  copy.locks->credential_store.mark_broken();
  EXPECT_EQ(load_refresh_token(bed.ctx).error(), kCredentialStoreText);
  EXPECT_EQ(store_refresh_token(bed.ctx, "x").error(), kCredentialStoreText);
  EXPECT_EQ(store_user_profile(bed.ctx, {}).error(), kCredentialStoreText);
  // This loader returns an optional and has no way to report an error, so a broken lock looks like
  // a missing profile.
  EXPECT_FALSE(load_stored_auth(bed.ctx).has_value());
  EXPECT_EQ(status_json(bed.ctx), "error: " + std::string(kCredentialStoreText));
  GoogleTasksState state;
  EXPECT_EQ(forget_stored_credentials(bed.ctx, state).error(), kCredentialStoreText);
  // The refused sign-out deleted nothing.
  EXPECT_EQ(bed.get(kRefreshTokenEntry), "rt");
  AppHandle second = bed.ctx;
  // With new locks the same store answers again, which shows the failure came from the lock and
  // not from the store.
  second.locks = std::make_shared<AppLocks>();
  EXPECT_EQ(load_refresh_token(second).value_or(""), "rt");

  // A store that throws inside the locked section breaks the lock for good.
  bed.store->fail_read = [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("boom"); };
  EXPECT_EQ(load_refresh_token(second).error(), kCredentialStoreText);
  bed.store->fail_read = nullptr;
  EXPECT_TRUE(second.locks->credential_store.is_broken());
  EXPECT_EQ(load_refresh_token(second).error(), kCredentialStoreText);
}

// Loading the refresh token first moves the legacy file's contents into the store. Token and
// profile are decided separately: a stored token wins unless it is blank, whereas a profile entry
// wins even when it is empty. The file is deleted once it has been dealt with and kept if it
// cannot be parsed.
TEST(LegacyMigration, FileStatesAgainstStoreStates) {
  // Moved as the file held it, object keys in ascending order.
  const std::string file_profile = R"({"email":"f@x","name":"F","picture":null})";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // std::nullopt: no file
    std::optional<std::string> token_before, profile_before;
    std::optional<std::string> failure;  // of the refresh-token load
    std::optional<std::string> token_after, profile_after;
    bool file_after;
  };
  // An array stands for token and profile in that order. A repeated "refresh_token" or "profile"
  // makes the file corrupt, while repeats of unknown keys or inside the profile are accepted. A
  // corrupt file fails the load even when the store already holds a good token.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "rt", std::nullopt, std::nullopt, "rt", std::nullopt, false},
      {"both moved", R"({"refresh_token":" rt-file ","profile":{"name":"F","email":"f@x","picture":null}})",
       std::nullopt, std::nullopt, std::nullopt, " rt-file ", file_profile, false},
      {"store wins", R"({"refresh_token":"rt-file","profile":{"name":"F"}})", "rt-store", "P", std::nullopt,
       "rt-store", "P", false},
      {"blank store token is replaced", R"({"refresh_token":"rt-file"})", "  ", std::nullopt, std::nullopt,
       "rt-file", std::nullopt, false},
      {"blank profile entry blocks the move", R"({"profile":{"name":"F"}})", std::nullopt, "", std::nullopt,
       std::nullopt, "", false},
      {"blank file token", R"({"refresh_token":"  ","profile":null})", std::nullopt, std::nullopt,
       std::string(kMissingRefreshTokenText), std::nullopt, std::nullopt, false},
      {"profile keys sorted", R"({"profile":{"z":1,"a":[true]}})", "rt", std::nullopt, std::nullopt, "rt",
       R"({"a":[true],"z":1})", false},
      {"string profile", R"(["rt-file","just text"])", std::nullopt, std::nullopt, std::nullopt, "rt-file",
       R"("just text")", false},
      {"empty object", "{}", "rt", std::nullopt, std::nullopt, "rt", std::nullopt, false},
      {"empty file", "", "rt", std::nullopt, std::string(kLegacyCorruptText), "rt", std::nullopt, true},
      {"trailing text", "{} x", "rt", std::nullopt, std::string(kLegacyCorruptText), "rt", std::nullopt, true},
      {"numeric token", R"({"refresh_token":5})", "rt", std::nullopt, std::string(kLegacyCorruptText), "rt",
       std::nullopt, true},
      {"three elements", R"(["a",null,1])", "rt", std::nullopt, std::string(kLegacyCorruptText), "rt",
       std::nullopt, true},
      {"duplicate key", R"({"refresh_token":"a","refresh_token":"b"})", std::nullopt, std::nullopt,
       std::string(kLegacyCorruptText), std::nullopt, std::nullopt, true},
      {"duplicate profile", R"({"profile":1,"x":0,"profile":2})", "rt", std::nullopt,
       std::string(kLegacyCorruptText), "rt", std::nullopt, true},
      {"repeated key inside the profile keeps its last value", R"({"profile":{"name":"a","name":"b"},"x":1,"x":2})",
       "rt", std::nullopt, std::nullopt, "rt", R"({"name":"b"})", false},
      {"invalid UTF-8", "{\"refresh_token\":\"\xFF\"}", std::nullopt, std::nullopt,
       std::string(kLegacyCorruptText), std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    AccountTestbed bed;
    if (c.file) bed.write_legacy(*c.file);
    if (c.token_before) bed.put(kRefreshTokenEntry, *c.token_before);
    if (c.profile_before) bed.put(kUserProfileEntry, *c.profile_before);
    auto token = load_refresh_token(bed.ctx);
    if (c.failure) {
      EXPECT_EQ(token ? std::string() : token.error(), *c.failure) << c.name;
    } else if (c.token_after && !text::trim(*c.token_after).empty()) {
      EXPECT_EQ(token.value_or("?"), *c.token_after) << c.name;
    }
    EXPECT_EQ(bed.get(kRefreshTokenEntry), c.token_after) << c.name;
    EXPECT_EQ(bed.get(kUserProfileEntry), c.profile_after) << c.name;
    EXPECT_EQ(bed.legacy_exists(), c.file_after) << c.name;
  }
}

// Storing a profile runs the migration first. The token's verification fails, so the call ends
// with that error before any profile is written, and the file stays for another try.
TEST(LegacyMigration, PartialFailuresLeaveTheFile) {
  {
    AccountTestbed bed;
    bed.write_legacy(R"({"refresh_token":"rt-file","profile":{"name":"F"}})");
    bed.store->corrupt_write = [](const std::string&, const std::string&) { return std::optional<std::string>("x"); };
    EXPECT_EQ(store_user_profile(bed.ctx, {}).error(), kVerificationText);
    EXPECT_TRUE(bed.legacy_exists());
    EXPECT_FALSE(bed.get(kUserProfileEntry).has_value()) << "nothing stored for the profile";
    EXPECT_FALSE(load_stored_auth(bed.ctx).has_value());
  }
  {
    AccountTestbed bed;
    // A directory at the file's path exists but cannot be read as a file. That must be reported as
    // unreadable, not treated as having no legacy file.
    std::filesystem::create_directories(bed.legacy_file() / "inside");
    EXPECT_EQ(load_refresh_token(bed.ctx).error(), kLegacyUnreadableText);
  }
}

TEST(AccountStatus, Records) {
  {
    AccountTestbed bed;
    EXPECT_EQ(status_json(bed.ctx), kNulls);
    bed.ctx.oauth_defaults.client_secret = "";
    // Position 1 is just after the opening brace, so "configured" must be the first key. One
    // missing half of the client pair is enough to make it false.
    EXPECT_EQ(status_json(bed.ctx).find(R"("configured":false)"), 1u);
  }
  {
    AccountTestbed bed;
    // A blank token means signed out, yet the stored profile's name and picture are still
    // reported.
    bed.put(kRefreshTokenEntry, "   ");
    bed.put(kUserProfileEntry, R"({"name":"Ann","picture":"https://p/x.png"})");
    EXPECT_EQ(status_json(bed.ctx),
              R"({"configured":true,"signed_in":false,"user_hint":null,"user_name":"Ann","user_email":null,)"
              R"("user_picture":"https://p/x.png"})");
  }
  {
    AccountTestbed bed;
    // Once a usable token is stored, the hint carries the email.
    bed.put(kRefreshTokenEntry, "rt");
    bed.put(kUserProfileEntry, R"({"name":"Ann","email":"ann@x","picture":null})");
    EXPECT_EQ(status_json(bed.ctx),
              R"({"configured":true,"signed_in":true,"user_hint":"ann@x","user_name":"Ann","user_email":"ann@x",)"
              R"("user_picture":null})");
  }
}

// Both commands are held to the same result: the sign-in goes, and the client id, the client
// secret and the proxy settings stay.
TEST(SignOut, ForgetsTheSignInOnly) {
  for (const bool forget_invalid : {false, true}) {
    AccountTestbed bed;
    for (const auto user : {kRefreshTokenEntry, kUserProfileEntry, kClientIdEntry, kClientSecretEntry,
                            kProxyConfigEntry}) {
      bed.put(user, user == kUserProfileEntry ? R"({"name":"n"})" : "v");
    }
    bed.write_legacy("corrupt");
    // The corrupt file blocks even the status, so sign-out must delete it without parsing it;
    // otherwise the user could not get out of this state.
    EXPECT_EQ(status_json(bed.ctx), "error: " + std::string(kLegacyCorruptText));
    GoogleTasksState state;
    ASSERT_TRUE(cache_access_token(state, *bed.clock, "t", 3600).has_value());
    auto reply = forget_invalid ? google_forget_invalid_auth(bed.ctx, state) : google_sign_out(bed.ctx, state);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // Still configured, because the saved client id and secret were kept.
    EXPECT_EQ(json::write(*reply), kNulls);
    EXPECT_FALSE(state.cache.access_token.has_value());
    EXPECT_FALSE(bed.legacy_exists()) << "deleted unread";
    EXPECT_FALSE(bed.get(kRefreshTokenEntry).has_value());
    EXPECT_FALSE(bed.get(kUserProfileEntry).has_value());
    EXPECT_EQ(bed.get(kClientIdEntry), "v");
    EXPECT_EQ(bed.get(kClientSecretEntry), "v");
    EXPECT_EQ(bed.get(kProxyConfigEntry), "v");
    // Again, with nothing left to delete.
    EXPECT_TRUE(google_sign_out(bed.ctx, state).has_value());
  }
}

// The first two blocks show that one failed delete does not stop the others and that its error is
// still reported. The third shows the cache being cleared before anything else.
TEST(SignOut, FailuresInOrder) {
  {
    AccountTestbed bed;
    bed.put(kRefreshTokenEntry, "rt");
    bed.put(kUserProfileEntry, "{}");
    // Plain deletion refuses a directory that is not empty, which makes the file step fail while
    // the store still works.
    std::filesystem::create_directories(bed.legacy_file() / "inside");  // cannot be deleted
    GoogleTasksState state;
    EXPECT_EQ(google_sign_out(bed.ctx, state).error(), kLegacyDeleteText);
    EXPECT_FALSE(bed.get(kRefreshTokenEntry).has_value()) << "both entries deleted all the same";
    EXPECT_FALSE(bed.get(kUserProfileEntry).has_value());
  }
  {
    AccountTestbed bed;
    bed.put(kRefreshTokenEntry, "rt");
    bed.put(kUserProfileEntry, "{}");
    // Fails for the refresh token alone, so the profile's deletion shows that the remaining step
    // was still carried out.
    bed.store->fail_remove = [](const std::string& user) {
      return user == kRefreshTokenEntry ? std::optional<std::string>("nope") : std::nullopt;
    };
    GoogleTasksState state;
    EXPECT_EQ(google_sign_out(bed.ctx, state).error(), kCredentialStoreText);
    EXPECT_FALSE(bed.get(kUserProfileEntry).has_value());
  }
  {
    AccountTestbed bed;
    bed.put(kRefreshTokenEntry, "rt");
    GoogleTasksState state;
    // The cache comes first, and a broken lock there ends the sign-out with the refresh token
    // still stored.
    state.mutex.mark_broken();
    EXPECT_EQ(google_sign_out(bed.ctx, state).error(), kPoisonedLockText);
    EXPECT_EQ(bed.get(kRefreshTokenEntry), "rt") << "stopped before the store";
  }
}

// Several rows fit more than one kind and so fix the order of the rules. "HTTP 401, operation
// timed out" is a timeout, and a 403 that mentions authentication is unauthorized, not permission.
// Matching is by plain substring: "body 14013" counts as unauthorized because it contains 401, and
// "Disconnected" counts as network.
TEST(ErrorKind, Table) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"", "unknown"},
      {"user Cancelled it", "cancelled"},
      {"cancellation", "cancelled"},
      {"Google 登录被取消或失败：access_denied", "cancelled"},
      {"HTTP 401, operation timed out", "timeout"},
      {"Timeout", "timeout"},
      {"请求超时", "timeout"},
      {std::string(kRevokedGrantPrefix) + "x", "unauthorized"},
      {"OAuth state 校验失败，请重新登录", "unauthorized"},
      {"更新 Google 任务失败：HTTP 403，{\"message\":\"Request had invalid authentication\"}", "unauthorized"},
      {"body 14013", "unauthorized"},
      {"INVALID_GRANT", "unauthorized"},
      {"获取 Google 任务失败：HTTP 429，", "rate_limited"},
      {"Rate Limit exceeded", "rate_limited"},
      {"HTTP 403，", "permission"},
      {"Forbidden", "permission"},
      {"Permission denied", "permission"},
      {"SQLite busy", "storage"},
      {"database is locked", "storage"},
      {"disk full", "storage"},
      {std::string(kCredentialStoreText), "storage"},
      {"Disconnected", "network"},
      {"dns error: Could not resolve host: x", "network"},
      {"offline", "network"},
      {"Network unreachable", "network"},
      {"ÄUTH", "unknown"},  // only ASCII letters are lowered
      {"something else", "unknown"},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classify_error_kind(text), kind) << text;
}

}  // namespace
}  // namespace vornu::google_tasks
