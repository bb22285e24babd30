#pragma once

// A minisign signer for tests: a fresh Ed25519 key pair, its public-key file and signature files
// in minisign's format (prehashed with BLAKE2b-512), made with OpenSSL.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/base64.hpp"

namespace quorvel::testing {

class MinisignSigner {
 public:
  MinisignSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
      throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
    key_id_.resize(8);
    RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), 8);
  }

  // The two-line public-key file.
  std::string public_key_file() const {
    std::string raw(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
    return "untrusted comment: minisign public key\n" + util::base64_encode("Ed" + key_id_ + raw) + "\n";
  }
  // The form the application's configuration carries: the Base64 of the file.
  std::string public_key_config() const { return util::base64_encode(public_key_file()); }

  // The signature file of `data`; `algorithm` "ED" (prehashed) or "Ed" (legacy, unhashed).
  std::string sign_file(std::string_view data, std::string_view trusted_comment = "timestamp:1 file:quorvel",
                        std::string algorithm = "ED") const {
    std::string message = algorithm == "ED" ? blake2b(data) : std::string(data);
    std::string sig = sign(message);
    std::string global = sign(sig + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" + util::base64_encode(algorithm + key_id_ + sig) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + util::base64_encode(global) + "\n";
  }
  // The form release manifests carry.
  std::string signature(std::string_view data, std::string_view trusted_comment = "timestamp:1 file:quorvel") const {
    return util::base64_encode(sign_file(data, trusted_comment));
  }
  // A release's signature as releases are made: the trusted comment names the version.
  std::string release_signature(std::string_view data, std::string_view version) const {
    return signature(data, "timestamp:1 file:quorvel version:" + std::string(version));
  }

 private:
  struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };

  static std::string blake2b(std::string_view data) {
    std::string out(64, '\0');
    unsigned int n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), &n);
    EVP_MD_CTX_free(ctx);
    return out;
  }

  std::string sign(std::string_view message) const {
    std::string sig(64, '\0');
    std::size_t len = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
  std::string key_id_;
};

}  // namespace quorvel::testing
