#pragma once
// Whether a downloaded program comes from the update signer: the raw 64-byte
// Ed25519 signature of the program's bytes, served beside it, checked against
// the signer's public key that the build carries. The checking itself is
// OpenSSL's. No network, no files, no window.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/response_head.h"

namespace velmora {

inline constexpr std::size_t update_public_key_size = 32;
inline constexpr std::size_t update_signature_size = 64;

using UpdatePublicKey = std::array<unsigned char, update_public_key_size>;

// The raw key from its 64 hexadecimal characters (either letter case, nothing
// around them); nullopt for any other text.
std::optional<UpdatePublicKey> public_key_from_hex(std::string_view hex);

// True only when `signature` is 64 bytes and the Ed25519 signature of all of
// `message` made with the private half of `key`.
bool signature_matches(const UpdatePublicKey& key, std::string_view message, std::string_view signature);

enum class SignatureVerdict {
  valid,
  no_answer,     // nothing came back for the signature's address
  not_served,    // an answer other than a complete success (a 404: the server has no signature)
  wrong_size,    // not the 64 bytes of a signature: empty, cut short, too long, or fewer than declared
  mismatch,      // 64 bytes that do not verify: another key's, or made for other bytes
  unusable_key,  // the key to check with is not 64 hexadecimal characters
};

struct SignatureCheck {
  SignatureVerdict verdict = SignatureVerdict::no_answer;
  int status = 0;              // of the signature's answer
  std::uint64_t received = 0;  // bytes of the signature that arrived
};

// Whether `program` may replace the running one, given the answer to the
// request for its signature (`head` and `signature` body) and the signer's key
// as hex. Only a complete success with exactly a valid signature passes.
SignatureCheck check_program_signature(std::string_view public_key_hex, std::string_view program,
                                       const ResponseHead& head, std::string_view signature);

}  // namespace velmora
