/*
 * Turns configuration and release text into fixed-size key and signature records, then checks a
 * package against them while it is read. Both texts are Base64 around a few lines of text, and the
 * second line is itself Base64 of a binary record whose size is checked before any byte is copied
 * out. A VerificationRun keeps copies of both records and a running hash: begin refuses a pair
 * that does not fit, feed takes the content in file order, and finish closes the hash and checks
 * two signatures with the same key. verify_update_package drives these steps from a descriptor and
 * adds the size limits.
 */
#include "updates/update_signature.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "app_context/embedded_config.h"
#include "common/json.h"
#include "common/text.h"
#include "updates/release_manifest.h"

namespace vornu::updates {
namespace {

Status invalid() { return fail(std::string(kSignatureInvalid)); }

// Strict standard Base64: padding required, zero padding bits, nothing else inside
// (without an end pointer libsodium refuses anything after the last group).
std::optional<std::string> base64_strict(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Four characters give at most three bytes, and three more are spare: the 56 characters of a
  // 42-byte record get 56 / 4 * 3 + 3 = 45 bytes, cut back to 42 by the resize below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Lines split at line feeds, a carriage return before a line feed belonging to the end.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into the text, so it must outlive them. A final line feed adds an empty
  // last line ("a\r\nb\n" gives "a", "b" and ""), which is why callers ask for a minimum number of
  // lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// Copies exactly N bytes whatever the length of the source, so callers check the record's size
// first.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

Result<UpdatePublicKey> decode_public_key_text(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 2) return fail(std::string(kSignatureInvalid));
  const auto record = base64_strict(lines[1]);
  // The record is a 2-byte tag, an 8-byte key id and a 32-byte key, 42 in all. Either tag is
  // accepted for a key; the prehashed form is demanded of the signature, in begin.
  if (!record || record->size() != 42 || (*record)[0] != 'E' || ((*record)[1] != 'd' && (*record)[1] != 'D')) {
    return fail(std::string(kSignatureInvalid));
  }
  UpdatePublicKey key;
  key.untrusted_comment = std::string(lines[0]);
  const std::string_view r = *record;
  copy_bytes(key.algorithm, r.substr(0, 2));
  copy_bytes(key.key_id, r.substr(2, 8));
  copy_bytes(key.key, r.substr(10, 32));
  return key;
}

}  // namespace

Result<UpdatePublicKey> read_updater_public_key(std::string_view config_text) {
  auto doc = json::parse(config_text);
  if (!doc || !doc->is_object()) return fail(std::string(kSignatureInvalid));
  const auto plugins = doc->find("plugins");
  if (plugins == doc->end() || !plugins->is_object()) return fail(std::string(kSignatureInvalid));
  const auto updater = plugins->find("updater");
  if (updater == plugins->end() || !updater->is_object()) return fail(std::string(kSignatureInvalid));
  const auto pubkey = updater->find("pubkey");
  if (pubkey == updater->end() || !pubkey->is_string()) return fail(std::string(kSignatureInvalid));
  // Not trimmed, unlike a release's signature: a stray space or line feed around the value makes
  // the key invalid.
  const auto text = base64_strict(pubkey->get<std::string>());
  if (!text || !text::is_valid_utf8(*text)) return fail(std::string(kSignatureInvalid));
  return decode_public_key_text(*text);
}

Result<UpdatePublicKey> read_updater_public_key(const AppHandle& app) {
  if (app.updater_config_text) return read_updater_public_key(*app.updater_config_text);
  return read_updater_public_key(app_context::embedded_config_text());
}

Result<UpdateSignature> decode_update_signature(std::string_view text) {
  const auto bytes = base64_strict(text::trim(text));
  if (!bytes || !text::is_valid_utf8(*bytes)) return fail(std::string(kSignatureInvalid));
  const auto lines = split_lines(*bytes);
  // The four lines are the untrusted comment, the signature record, the trusted comment and the
  // global signature. Anything after them is ignored.
  if (lines.size() < 4) return fail(std::string(kSignatureInvalid));
  const auto record = base64_strict(lines[1]);
  // 2 bytes of tag, 8 of key id and 64 of signature make 74.
  if (!record || record->size() != 74) return fail(std::string(kSignatureInvalid));
  const std::string_view tag = std::string_view(*record).substr(0, 2);
  if (tag != "Ed" && tag != "ED") return fail(std::string(kSignatureInvalid));
  constexpr std::string_view kPrefix = "trusted comment: ";
  if (!lines[2].starts_with(kPrefix)) return fail(std::string(kSignatureInvalid));
  const auto global = base64_strict(lines[3]);
  if (!global || global->size() != 64) return fail(std::string(kSignatureInvalid));

  UpdateSignature sig;
  sig.untrusted_comment = std::string(lines[0]);
  const std::string_view r = *record;
  copy_bytes(sig.algorithm, r.substr(0, 2));
  copy_bytes(sig.key_id, r.substr(2, 8));
  copy_bytes(sig.signature, r.substr(10, 64));
  // Kept without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kPrefix.size()));
  copy_bytes(sig.global_signature, *global);
  return sig;
}

struct VerificationRun::State {
  UpdatePublicKey key;
  UpdateSignature signature;
  crypto_generichash_state hash;
};

VerificationRun::VerificationRun(const UpdatePublicKey& key, const UpdateSignature& signature)
    : state_(std::make_unique<State>(State{key, signature, {}})) {
  // Unkeyed, with a 64-byte result; finish must ask for the same length.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

VerificationRun::~VerificationRun() = default;
VerificationRun::VerificationRun(VerificationRun&& other) noexcept = default;

Result<VerificationRun> VerificationRun::begin(const UpdatePublicKey& key, const UpdateSignature& signature) {
  if (sodium_init() < 0) return fail(std::string(kSignatureInvalid));
  if (signature.key_id != key.key_id) return fail(std::string(kSignatureInvalid));
  // A legacy "Ed" signature decodes without error and is turned away only here.
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') return fail(std::string(kSignatureInvalid));
  return VerificationRun(key, signature);
}

void VerificationRun::feed(std::string_view chunk) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

Status VerificationRun::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  // Ends the hash, so a run can be finished once and fed no more afterwards.
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  const auto& s = state_->signature;
  const unsigned char* pk = state_->key.key.data();
  if (crypto_sign_verify_detached(s.signature.data(), digest.data(), digest.size(), pk) != 0) return invalid();
  // The 64 raw signature bytes followed by the trusted comment: a comment of 20 bytes gives a
  // message of 84. A changed comment therefore fails even when the content is intact.
  std::string global_message(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  global_message += s.trusted_comment;
  if (crypto_sign_verify_detached(s.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  pk) != 0) {
    return invalid();
  }
  return {};
}

Status verify_update_package(int fd, std::uint64_t expected_size, const UpdateSignature& signature,
                             const UpdatePublicKey& key) {
  // Set up before begin, so that a key mismatch closes the descriptor too.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};

  auto run = VerificationRun::begin(key, signature);
  if (!run) return fail(std::move(run.error()));
  // An expected size above kMaxInstallerSize can never succeed: reading stops past the maximum, or
  // the final comparison finds too few bytes.
  const std::uint64_t limit = std::min<std::uint64_t>(expected_size, kMaxInstallerSize);
  std::uint64_t total = 0;
  std::vector<char> buffer(kVerifyReadSize, '\0');
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return fail(std::string(kDownloadFailed));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the chunk is hashed, so a file that keeps growing is not read to its end.
    if (total > limit) return fail(std::string(kSizeMismatch));
    run->feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  if (total != expected_size) return fail(std::string(kSizeMismatch));
  return run->finish();
}

}  // namespace vornu::updates
