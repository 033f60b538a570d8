#include "web/tls_trust.h"

#include <cstdlib>

namespace velmora::http {
namespace {

// OpenSSL's verification results (X509_V_ERR_*), which the library hands
// back as a number; named here so that velmora_web needs no OpenSSL header.
constexpr long verified = 0;
// What the library itself sets when the chain verified and its own host
// name check failed (OpenSSL's "unspecified" error).
constexpr long library_host_check_failed = 1;
constexpr long not_yet_valid = 9;
constexpr long has_expired = 10;
constexpr long host_name_mismatch = 62;

}  // namespace

void verify_peers(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The extra file takes the place of the library's bundle file only; its
  // certificate folder (/etc/ssl/certs on Debian), which holds the same
  // system authorities, stays in force beside it.
  const char* extra = std::getenv(extra_authorities_variable);
  if (extra != nullptr && *extra != '\0') curl_easy_setopt(easy, CURLOPT_CAINFO, extra);
}

std::optional<FailureCause> certificate_failure(CURL* easy, CURLcode result) {
  if (result != CURLE_PEER_FAILED_VERIFICATION) return std::nullopt;
  long outcome = verified;
  if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &outcome) != CURLE_OK) outcome = -1;
  switch (outcome) {
    case not_yet_valid:
    case has_expired: return FailureCause::expired_certificate;
    // The chain verified, yet the peer failed: the library's own host name
    // check is the one left.
    case verified:
    case library_host_check_failed:
    case host_name_mismatch: return FailureCause::wrong_host_certificate;
    default: return FailureCause::untrusted_certificate;
  }
}

}  // namespace velmora::http
