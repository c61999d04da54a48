#pragma once
// Minisign signatures of update files: the update public key from the
// configuration, a release's signature text, and the prehashed verification
// (BLAKE2b-512 of the content, Ed25519 over the digest, then the global signature
// over the signature and the trusted comment) while the content is read in chunks.
// Every key or signature fault is "SIGNATURE_INVALID"; the details are dropped.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"

namespace vornu::updates {

inline constexpr std::string_view kDownloadFailed = "DOWNLOAD_FAILED";
inline constexpr std::string_view kSizeMismatch = "SIZE_MISMATCH";

inline constexpr std::size_t kVerifyReadSize = 65'536;

struct UpdatePublicKey {
  std::string untrusted_comment;
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct UpdateSignature {
  std::string untrusted_comment;
  std::array<unsigned char, 2> algorithm{};  // "Ed" legacy, "ED" prehashed
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// plugins.updater.pubkey of a configuration text: strict standard Base64 of a
// minisign public-key text, nothing trimmed.
Result<UpdatePublicKey> read_updater_public_key(std::string_view config_text);
// The same over the handle's configuration (the embedded one unless a test set its own).
Result<UpdatePublicKey> read_updater_public_key(const AppHandle& app);

// A release's `signature`: Unicode white space trimmed from both ends, then strict
// standard Base64 of a minisign signature text.
Result<UpdateSignature> decode_update_signature(std::string_view text);

// One verification over content fed in order.
class VerificationRun {
 public:
  // "SIGNATURE_INVALID" when the key ids differ or the signature is not prehashed
  // (a legacy signature cannot be checked while streaming).
  static Result<VerificationRun> begin(const UpdatePublicKey& key, const UpdateSignature& signature);
  ~VerificationRun();
  VerificationRun(VerificationRun&& other) noexcept;
  VerificationRun(const VerificationRun&) = delete;
  VerificationRun& operator=(const VerificationRun&) = delete;
  VerificationRun& operator=(VerificationRun&&) = delete;

  void feed(std::string_view chunk);
  // Both signatures must hold, else "SIGNATURE_INVALID".
  Status finish();

 private:
  VerificationRun(const UpdatePublicKey& key, const UpdateSignature& signature);
  struct State;
  std::unique_ptr<State> state_;
};

// Verifies an open file (a POSIX descriptor at its start, closed here on every
// outcome) of `expected_size` bytes: the key first, then "DOWNLOAD_FAILED" for a read
// failure and "SIZE_MISMATCH" once more bytes than expected arrive (reading stops
// there) or at the end for fewer, then the signature.
Status verify_update_package(int fd, std::uint64_t expected_size, const UpdateSignature& signature,
                             const UpdatePublicKey& key);

}  // namespace vornu::updates
