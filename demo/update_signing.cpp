/*
 * Makes, reads and uses Ed25519 signing keys through OpenSSL's EVP interface. Each OpenSSL object
 * is held in a unique_ptr whose deleter calls its matching free function, so it is released on
 * return and on throw. A key pair travels as PEM text plus the hex public key, and each signature
 * parses the PEM again. Every failure goes through fail, which throws runtime_error.
 */
#include "demo/update_signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace velmora::demo {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Clears OpenSSL's per-thread error queue first, so its entries do not linger into later OpenSSL
// calls on this thread.
[[noreturn]] void fail(const std::string& what) {
  ERR_clear_error();
  throw std::runtime_error("update signing: " + what);
}

Pkey private_key_of(std::string_view pem) {
  const std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) fail("out of memory");
  Pkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  // Any other key type, such as RSA, is refused even when the PEM parses.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) fail("not an Ed25519 private key in PEM form");
  return key;
}

UpdateSigningKey key_pair_of(EVP_PKEY* key) {
  UpdateSigningKey pair;
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("cannot write the private key");
  char* pem = nullptr;
  // The data points into the BIO's own buffer and has no terminating zero, so it is copied with
  // its size before the BIO is freed.
  const long pem_size = BIO_get_mem_data(out.get(), &pem);
  pair.private_key_pem.assign(pem, static_cast<std::size_t>(pem_size));

  unsigned char raw[32];
  std::size_t raw_size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &raw_size) != 1 || raw_size != sizeof raw)
    fail("cannot read the public key");
  static const char digits[] = "0123456789abcdef";
  for (unsigned char byte : raw) {
    // Each byte gives two hex digits, high nibble first: 0xA7 becomes "a7".
    pair.public_key_hex += digits[byte >> 4];
    pair.public_key_hex += digits[byte & 15];
  }
  return pair;
}

}  // namespace

UpdateSigningKey make_update_signing_key() {
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
    fail("cannot make a key pair");
  // Takes ownership of the new key, so it is freed once the pair has been written.
  const Pkey key(made);
  return key_pair_of(key.get());
}

UpdateSigningKey update_signing_key_from_pem(std::string_view private_key_pem) {
  return key_pair_of(private_key_of(private_key_pem).get());
}

std::string sign_update(const UpdateSigningKey& key, std::string_view bytes) {
  const Pkey private_key = private_key_of(key.private_key_pem);
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t signature_size = signature.size();
  // Ed25519 takes no separate digest, hence the null digest, and signs in one EVP_DigestSign call.
  // A signature of any length other than 64 counts as failure.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, private_key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &signature_size,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      signature_size != signature.size())
    fail("cannot sign");
  return signature;
}

}  // namespace velmora::demo
