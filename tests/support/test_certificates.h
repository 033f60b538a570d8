#pragma once
// Certificates for tests of TLS, made at run time with the openssl command in
// a folder of the caller's: a test authority and leaves of every kind a site
// may present. Nothing is shipped, nothing outlives the folder.
#include <filesystem>
#include <string>

namespace velmora::testing {

// A certificate and its private key, both PEM files.
struct KeyPair {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct TestCertificates {
  std::filesystem::path authority;  // the test authority's certificate: the file VELMORA_CA_FILE names
  KeyPair trusted;                  // for localhost and 127.0.0.1, signed by the authority
  KeyPair self_signed;              // for localhost and 127.0.0.1, signed by itself
  KeyPair wrong_host;               // for another host name only, signed by the authority
  KeyPair expired;                  // for localhost and 127.0.0.1, signed by the authority, valid in January 2020
};

// Makes them all in `folder`. False with openssl's own words in `error`.
bool make_test_certificates(const std::filesystem::path& folder, TestCertificates& made, std::string& error);

}  // namespace velmora::testing
