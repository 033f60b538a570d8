#pragma once
// Signing the update server's new program, as its publisher does: the raw
// 64-byte Ed25519 signature of the program's bytes, served at the program's
// address + ".sig". The demo site signs with a key made for the build folder
// (--update-signing-key); the tests make key pairs of their own. Text in,
// text out, with OpenSSL; no server.
#include <string>
#include <string_view>

namespace velmora::demo {

struct UpdateSigningKey {
  std::string private_key_pem;  // PKCS#8 PEM, as `openssl genpkey -algorithm ed25519` writes it
  std::string public_key_hex;   // the raw 32-byte public key, 64 lower-case hex characters
};

// A new Ed25519 key pair. Throws std::runtime_error when none can be made.
UpdateSigningKey make_update_signing_key();

// The key pair of a PEM private key. Throws std::runtime_error when the text
// is not an Ed25519 private key.
UpdateSigningKey update_signing_key_from_pem(std::string_view private_key_pem);

// The raw 64-byte signature of `bytes`. Throws std::runtime_error when the key
// cannot sign.
std::string sign_update(const UpdateSigningKey& key, std::string_view bytes);

}  // namespace velmora::demo
