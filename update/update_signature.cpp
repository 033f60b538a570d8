/*
 * Turns the build's hex key into raw bytes, verifies an Ed25519 signature through OpenSSL's EVP
 * interface, and ranks the answer for the signature file into one SignatureVerdict.
 * check_program_signature drives the rest: it decodes the key, judges the answer, checks the sizes
 * and only then calls signature_matches.
 */
#include "update/update_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace velmora {

namespace {

// Either letter case is taken; -1 marks any other character, so the caller can refuse the whole
// key.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<UpdatePublicKey> public_key_from_hex(std::string_view hex) {
  // The length is checked first, so 63 or 65 characters are refused before any digit is read.
  if (hex.size() != 2 * update_public_key_size) return std::nullopt;
  UpdatePublicKey key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_digit_value(hex[2 * i]);
    const int low = hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each pair makes one byte, high digit first: "a3" gives 10 * 16 + 3 = 163.
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

bool signature_matches(const UpdatePublicKey& key, std::string_view message, std::string_view signature) {
  // A wrong length is refused before any OpenSSL object is made; after this, the unique_ptrs free
  // the key and the context on every path.
  if (signature.size() != update_signature_size) return false;
  const std::unique_ptr<EVP_PKEY, PkeyFree> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself: no digest is named, and the whole
  // message goes in at once.
  const bool matches =
      public_key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A refusal leaves its reasons queued in this thread; nothing reads them.
  ERR_clear_error();
  return matches;
}

SignatureCheck check_program_signature(std::string_view public_key_hex, std::string_view program,
                                       const ResponseHead& head, std::string_view signature) {
  SignatureCheck check;
  check.status = head.status;
  check.received = signature.size();
  const std::optional<UpdatePublicKey> key = public_key_from_hex(public_key_hex);
  // The key is checked first, so a key that cannot be read is reported as unusable_key whatever
  // the server sent.
  if (!key) {
    check.verdict = SignatureVerdict::unusable_key;
  } else if (judge_answer(head, signature) == AnswerVerdict::no_answer) {
    check.verdict = SignatureVerdict::no_answer;
  } else if (judge_answer(head, signature) == AnswerVerdict::error_status) {
    check.verdict = SignatureVerdict::not_served;
  } else if (signature.size() != update_signature_size ||
             (!head.length_unreadable && head.declared_length && *head.declared_length != signature.size())) {
    check.verdict = SignatureVerdict::wrong_size;
  } else if (!signature_matches(*key, program, signature)) {
    check.verdict = SignatureVerdict::mismatch;
  } else {
    check.verdict = SignatureVerdict::valid;
  }
  return check;
}

}  // namespace velmora
