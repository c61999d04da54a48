#pragma once
// Update-signing keys made by the real minisign for a test: a key pair without a
// password, files signed with it, and the configuration text that carries its public
// key, as the application configuration does.
#include <sodium.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace vornu::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the NUL
  return out;
}

// The exit code of a shell command (its output dropped).
inline int run_command(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

class MinisignKeys {
 public:
  explicit MinisignKeys(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (run_command("minisign -G -W -p " + quoted(pub()) + " -s " + quoted(sec())) != 0) {
      throw std::runtime_error("minisign could not make a key pair");
    }
  }
  std::filesystem::path pub() const { return dir_ / "k.pub"; }
  std::filesystem::path sec() const { return dir_ / "k.sec"; }

  // The configuration text holding this public key as plugins.updater.pubkey.
  std::string config_text(std::string_view pubkey_suffix = "") const {
    return R"({"plugins":{"updater":{"pubkey":")" + base64(read_file(pub())) + std::string(pubkey_suffix) +
           R"("}}})";
  }

  // Signs `file` into FILE.minisig with the trusted comment; the release's
  // `signature` text (Base64 of the signature file).
  std::string sign(const std::filesystem::path& file, const std::string& comment = "C", bool legacy = false) const {
    const auto sig = signature_file(file);
    if (run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec()) + " -m " +
                    quoted(file) + " -x " + quoted(sig) + " -t '" + comment + "'") != 0) {
      throw std::runtime_error("minisign could not sign " + file.string());
    }
    return base64(read_file(sig));
  }
  static std::filesystem::path signature_file(const std::filesystem::path& file) {
    return file.string() + ".minisig";
  }

  // minisign's own verdict on FILE with FILE.minisig (0 verified, else refused).
  int minisign_verify(const std::filesystem::path& file) const {
    return run_command("minisign -V -H -p " + quoted(pub()) + " -m " + quoted(file) + " -x " +
                       quoted(signature_file(file)));
  }

  // The secret key's 8-byte id and 64-byte Ed25519 key: the key file is unencrypted
  // (made with -W), so its record holds them in the clear.
  std::string key_id() const { return secret_record().substr(54, 8); }
  std::string secret_key() const { return secret_record().substr(62, 64); }

 private:
  std::string secret_record() const {
    const std::string text = read_file(sec());
    const auto first = text.find('\n') + 1;
    const std::string line = text.substr(first, text.find('\n', first) - first);
    std::string bin(line.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), line.data(), line.size(), nullptr,
                      &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bin.resize(len);
    return bin;
  }
  std::filesystem::path dir_;
};

}  // namespace vornu::testing
