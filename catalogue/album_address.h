#pragma once
// The two accepted forms of an album-list address, as pure text rules.
//   path form:       http://<album host>/photos/<user>/albums/
//   sub-domain form: http://<user>.<album host>/
// Either may be written with "https://": the address is then read over TLS.
#include <string>
#include <string_view>

namespace velmora {

// The typed text with `scheme` (Hosts::scheme: "http://", or "https://" in a
// build for sites that serve TLS) put in front when it holds neither
// "http://" nor "https://" (anywhere counts, and letter case counts:
// "HTTP://..." gets a second scheme). A typed scheme is taken as it is.
std::string with_scheme(std::string_view typed, std::string_view scheme);

// The site user named in `address`: the path form first, the sub-domain form
// (after "http://", else after "https://") when that yields nothing. Empty
// when neither form fits.
std::string site_user_in_address(std::string_view address, std::string_view album_site_host);

// What the address check reads in a typed text.
struct CheckedAddress {
  std::string address;  // the text completed by with_scheme
  std::string user;     // the site user it names; empty: no album-list address
};
CheckedAddress check_address_text(std::string_view typed, std::string_view scheme, std::string_view album_site_host);

}  // namespace velmora
