// Signature verification against files and signatures made by the real minisign,
// each verdict set beside minisign's own (-V -H: prehashed only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include "app_context/embedded_config.h"
#include "support/minisign_keys.h"
#include "updates/release_manifest.h"
#include "updates/update_signature.h"

namespace vornu::updates {
namespace {

using vornu::testing::base64;
using vornu::testing::MinisignKeys;

// Signs generated files, alters the file or the signature, and compares the verifier's verdict
// with the expected code. The suite shares one temporary directory, two key pairs and one content
// of 200,000 bytes, made once before the tests and left unchanged by them. A typical test writes a
// file, signs it and hands file, expected size and signature to verify, which decodes the
// signature, opens the file and watches how the descriptor is used. Because the directory is
// shared, a test that reuses a file name overwrites the earlier file.
class UpdateSignatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vornu::testing::TempDir();
    keys_ = new MinisignKeys(dir_->path() / "keys");
    other_ = new MinisignKeys(dir_->path() / "other");
    content_ = std::string(200'000, '\0');
    // The cast keeps the low eight bits, so the bytes run 3, 10, 17 and so on; at i = 37 the sum
    // is 262 and the byte is 6. The content is the same in each run.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 + 3);
  }
  static void TearDownTestSuite() {
    // The keys live in folders under dir_, so the directory is deleted last.
    delete other_;
    delete keys_;
    delete dir_;
  }

  static std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_->path() / name;
    vornu::testing::write_file(path, bytes);
    return path;
  }
  // Returns the signature file's plain text. The updater takes the same text wrapped in Base64,
  // which verify expects.
  static std::string signature_text(const std::filesystem::path& file) {
    return vornu::testing::read_file(MinisignKeys::signature_file(file));
  }

  struct Verdict {
    Status status;
    off_t read_offset;  // how far the file was read
  };
  static Verdict verify(const std::filesystem::path& file, std::uint64_t size, const std::string& signature) {
    auto key = read_updater_public_key(keys_->config_text());
    EXPECT_TRUE(key.has_value());
    auto sig = decode_update_signature(signature);
    // A signature that does not decode ends here, before the file is opened, so the offset is 0 by
    // definition.
    if (!sig) return {fail(sig.error()), 0};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int watch = ::dup(fd);  // shares the offset, outlives the verifier's close
    Verdict v{verify_update_package(fd, size, *sig, *key), 0};
    // Seeking by 0 from the current position moves nothing and returns the offset that the
    // verifier's reads left behind.
    v.read_offset = ::lseek(watch, 0, SEEK_CUR);
    // F_GETFD fails on a closed descriptor. The question is asked right after the verification,
    // before another open could reuse the number.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the verifier must close the file";
    ::close(watch);
    return v;
  }

  // Raw pointers, because the objects must be made in SetUpTestSuite and freed in
  // TearDownTestSuite, not at program start and exit. They are null before the suite is set up.
  static inline vornu::testing::TempDir* dir_ = nullptr;
  static inline MinisignKeys* keys_ = nullptr;
  static inline MinisignKeys* other_ = nullptr;
  static inline std::string content_;
};

// A prehashed signature with an empty trusted comment, made with libsodium from the
// key pair's secret key (minisign writes a timestamp for -t '').
std::string sign_with_empty_comment(const MinisignKeys& keys, const std::string& content) {
  unsigned char digest[64];
  // Prehashed means that the signature covers this 64-byte BLAKE2b digest and not the content
  // itself.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                     nullptr, 0);
  const std::string sk = keys.secret_key();
  unsigned char sig[64];
  crypto_sign_detached(sig, nullptr, digest, sizeof digest, reinterpret_cast<const unsigned char*>(sk.data()));
  unsigned char global[64];
  // The second signature covers the first one followed by the trusted comment. With an empty
  // comment, that leaves just the 64 signature bytes.
  crypto_sign_detached(global, nullptr, sig, sizeof sig, reinterpret_cast<const unsigned char*>(sk.data()));
  const std::string record = "ED" + keys.key_id() + std::string(reinterpret_cast<char*>(sig), sizeof sig);
  // The space after "trusted comment:" stays although the comment is empty; a signature without
  // that space is refused, as a row below shows.
  return "untrusted comment: made by the test\n" + base64(record) + "\ntrusted comment: \n" +
         base64(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text. When "\n" becomes "\r\n", it would otherwise find
  // the line feed it has just written and never end.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

TEST_F(UpdateSignatures, VerdictsBesideMinisign) {
  struct Case {
    std::string name;
    std::string file;             // the content verified
    std::string signature;        // the signature file's text
    std::uint64_t size;           // the expected size
    std::string_view code;        // "" for success
    // False demands that the file was not read at all. True demands nothing, as the offset is
    // checked only for false.
    bool file_read;
    // The exit status expected from minisign for the same file and signature, 0 where it accepts
    // them.
    int minisign_exit;
  };
  const auto signed_file = write("signed", content_);
  keys_->sign(signed_file, "C");
  const std::string good = signature_text(signed_file);
  const auto legacy_file = write("legacy", content_);
  keys_->sign(legacy_file, "C", /*legacy=*/true);
  const auto other_file = write("by-other-key", content_);
  other_->sign(other_file, "C");

  std::string last_changed = content_;
  // Flips one bit of the last byte, so the size still matches and the change shows only once the
  // whole file has been hashed.
  last_changed.back() ^= 1;
  const std::string n = std::to_string(content_.size());
  const std::vector<Case> cases = {
      {"prehashed, right file", content_, good, content_.size(), "", true, 0},
      {"last byte changed, same size", last_changed, good, content_.size(), kSignatureInvalid, true, 1},
      {"trusted comment edited", content_, replace_all(good, "trusted comment: C", "trusted comment: D"),
       content_.size(), kSignatureInvalid, true, 1},
      {"legacy, right file", content_, signature_text(legacy_file), content_.size(), kSignatureInvalid, false, 1},
      {"another key pair", content_, signature_text(other_file), content_.size(), kSignatureInvalid, false, 1},
      {"empty trusted comment", content_, sign_with_empty_comment(*keys_, content_), content_.size(), "", true, 0},
      {"CRLF line ends", content_, replace_all(good, "\n", "\r\n"), content_.size(), "", true, 0},
      {"trusted comment: without the space", content_, replace_all(good, "trusted comment: ", "trusted comment:"),
       content_.size(), kSignatureInvalid, false, 2},
      {"file one byte short", content_.substr(0, content_.size() - 1), good, content_.size(), kSizeMismatch, true, 1},
      {"file one byte long", content_ + "x", good, content_.size(), kSizeMismatch, true, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto file = write("case" + std::to_string(i), c.file);
    // Placed beside the file, where minisign looks for it, so both verifiers judge the same bytes
    // and the same signature text.
    vornu::testing::write_file(MinisignKeys::signature_file(file), c.signature);
    const Verdict v = verify(file, c.size, base64(c.signature));
    if (c.code.empty()) {
      EXPECT_TRUE(v.status.has_value()) << c.name << ": " << v.status.error();
    } else {
      // Stops the test if the verification succeeded, because error() below needs a failed status.
      ASSERT_FALSE(v.status.has_value()) << c.name;
      EXPECT_EQ(v.status.error(), c.code) << c.name;
    }
    if (!c.file_read) {
      EXPECT_EQ(v.read_offset, 0) << c.name;
    }
    EXPECT_EQ(keys_->minisign_verify(file), c.minisign_exit) << c.name;
  }
}

TEST_F(UpdateSignatures, ReadingStopsOnceTheFilePassesItsSize) {
  const auto file = write("long", content_ + std::string(300'000, 'x'));
  // The signature belongs to the first 200,000 bytes alone, and the file has 500,000. Reading to
  // the end would leave the offset at 500,000, beyond the limit of the expected size plus one
  // read.
  const Verdict v = verify(file, content_.size(), keys_->sign(write("long-src", content_)));
  ASSERT_FALSE(v.status.has_value());
  EXPECT_EQ(v.status.error(), kSizeMismatch);
  EXPECT_LE(v.read_offset, static_cast<off_t>(content_.size() + kVerifyReadSize));
}

TEST_F(UpdateSignatures, SignatureTextForms) {
  const std::string good = keys_->sign(write("forms", content_));
  const std::string text = vornu::testing::read_file(MinisignKeys::signature_file(dir_->path() / "forms"));
  // A signature text whose Base64 ends in "==", with the last data character's
  // spare bits set.
  std::string padded = text;
  // Adds spaces until the length leaves remainder 1 when divided by 3, which makes the Base64 end
  // in "==". Lengths with remainder 0, 1 and 2 get 1, 0 and 2 spaces. They go at the end of the
  // first line, the untrusted comment, which no signature covers.
  padded.insert(padded.find('\n'), std::string((4 - padded.size() % 3) % 3, ' '));
  std::string odd_bits = base64(padded);
  ASSERT_TRUE(odd_bits.ends_with("=="));
  const char last = odd_bits[odd_bits.size() - 3];
  // Before "==" the last character carries two data bits and four spare zero bits, so it can only
  // be A, Q, g or w. The next letter of the alphabet sets the lowest spare bit: a lenient decoder
  // would return the same bytes, but this one has to refuse.
  odd_bits[odd_bits.size() - 3] = last == 'A' ? 'B' : last == 'Q' ? 'R' : last == 'g' ? 'h' : 'x';

  struct Case {
    std::string name;
    std::string signature;
    bool decodes;
  };
  // White space is accepted around the text but not inside it. The row without padding works out
  // its own expectation: if the signature has no "=", nothing is cut off and it must still decode.
  const std::vector<Case> cases = {
      {"as made", good, true},
      {"white space and line breaks around", " \r\n\t" + good + "\n \u3000", true},
      {"a line break inside", good.substr(0, 40) + "\n" + good.substr(40), false},
      {"spare padding bits set", odd_bits, false},
      {"padding left off", good.substr(0, good.find('=')), good.find('=') == std::string::npos},
      {"not Base64", "%%%%", false},
      {"empty", "", false},
      {"three lines", base64(text.substr(0, text.find('\n', text.find("trusted comment: ")) + 1)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_update_signature(c.signature).has_value(), c.decodes) << c.name;
  }
}

TEST_F(UpdateSignatures, PublicKeyFromTheConfiguration) {
  struct Case {
    std::string name;
    std::string config;
    bool reads;
  };
  // Unlike a signature, the key value may not have white space at its end. The "\\n" reaches the
  // JSON as a backslash and an n, which the parser turns into a line feed inside the value.
  const std::vector<Case> cases = {
      {"the test's key", keys_->config_text(), true},
      {"the shipped configuration", std::string(app_context::embedded_config_text()), true},
      {"trailing line feed in the value", keys_->config_text("\\n"), false},
      {"trailing space in the value", keys_->config_text(" "), false},
      {"no pubkey", R"({"plugins":{"updater":{}}})", false},
      {"pubkey not a string", R"({"plugins":{"updater":{"pubkey":1}}})", false},
      {"updater not an object", R"({"plugins":{"updater":[]}})", false},
      {"text after the document", keys_->config_text() + "x", false},
      {"one line only", R"({"plugins":{"updater":{"pubkey":")" + base64("untrusted comment: x") + R"("}}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_updater_public_key(c.config).has_value(), c.reads) << c.name;
  }
}

TEST_F(UpdateSignatures, UnreadableDescriptorIsADownloadFailure) {
  const std::string signature = keys_->sign(write("dir-src", content_));
  auto key = read_updater_public_key(keys_->config_text());
  auto sig = decode_update_signature(signature);
  ASSERT_TRUE(key && sig);
  // A directory can be opened for reading, but read() on it fails. This gives a valid descriptor
  // whose first read is an error, which must be reported as a failed download and not as a bad
  // signature.
  const int fd = ::open(dir_->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto status = verify_update_package(fd, content_.size(), *sig, *key);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), kDownloadFailed);
  // The verifier closes the descriptor on this error path too, so a caller must not close it
  // again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace vornu::updates
