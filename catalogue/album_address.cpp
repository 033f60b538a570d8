/*
 * Reads a typed album-list address: with_scheme puts the build's scheme in front of text that
 * holds none, site_user_in_address takes the user from the path form or else the sub-domain form,
 * and check_address_text chains the two.
 */
#include "catalogue/album_address.h"

#include "text/gbk_text.h"
#include "web/text_between.h"

namespace velmora {

namespace {
constexpr std::string_view http_scheme = "http://";
constexpr std::string_view https_scheme = "https://";
}  // namespace

std::string with_scheme(std::string_view typed, std::string_view scheme) {
  if (find_text(typed, http_scheme) != npos || find_text(typed, https_scheme) != npos) return std::string(typed);
  std::string completed(scheme);
  completed.append(typed);
  return completed;
}

std::string site_user_in_address(std::string_view address, std::string_view album_site_host) {
  std::string user = text_between(address, std::string(album_site_host) + "/photos/", "/");
  const std::string sub_domain_end = "." + std::string(album_site_host);
  if (user.empty()) user = text_between(address, http_scheme, sub_domain_end);
  if (user.empty()) user = text_between(address, https_scheme, sub_domain_end);
  return user;
}

CheckedAddress check_address_text(std::string_view typed, std::string_view scheme, std::string_view album_site_host) {
  CheckedAddress checked{.address = with_scheme(typed, scheme), .user = {}};
  checked.user = site_user_in_address(checked.address, album_site_host);
  return checked;
}

}  // namespace velmora
