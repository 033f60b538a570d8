#pragma once
// How the page and picture requests trust a site that answers over TLS: the
// certificate and the host name it names are always checked, against the
// system's authorities and, when the environment names one, the PEM file of
// VELMORA_CA_FILE as well (a test's own authority, a private site's). There
// is no way to switch the check off. Internal to web/.
#include <curl/curl.h>

#include <optional>

#include "web/failure_cause.h"

namespace velmora::http {

// The environment variable naming a PEM file of extra trusted authorities.
inline constexpr const char* extra_authorities_variable = "VELMORA_CA_FILE";

// Sets the checks on a handle, for every request it makes (redirects
// included). Reads the environment each time: nothing is kept.
void verify_peers(CURL* easy);

// The certificate problem behind a transfer that ended with `result`, told
// by the library's own verification result; nullopt when the transfer did
// not fail on the certificate.
std::optional<FailureCause> certificate_failure(CURL* easy, CURLcode result);

}  // namespace velmora::http
