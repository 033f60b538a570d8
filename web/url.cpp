#include "web/url.h"

#include <algorithm>

#include "text/gbk_text.h"
#include "web/decimal_number.h"

namespace velmora {
namespace {

// The leading decimal number of `text`, INT32_MAX when larger; 0 when the
// text does not begin with a digit.
std::int32_t leading_port_number(std::string_view text) {
  const std::uint64_t value = read_leading_decimal(text).value;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, 0x7fffffff));
}

// ":" and "/" are ASCII bytes that never occur as the second byte of a
// double-byte character, so they are found byte by byte: a stray lead byte
// just before one must not hide it, as the character-stepping search would.
std::size_t find_byte(std::string_view text, char c, std::size_t from = 0) { return text.find(c, from); }

// Where the port's ":" is in a host part: the first one, except in an IPv6
// literal ("[::1]:8080"), whose own colons sit inside its brackets: there,
// the first one after them. npos when there is none.
std::size_t port_colon(std::string_view host_part) {
  if (host_part.empty() || host_part.front() != '[') return find_byte(host_part, ':');
  const std::size_t close = find_byte(host_part, ']');
  if (close == npos) return find_byte(host_part, ':');
  return find_byte(host_part, ':', close + 1);
}

}  // namespace

SplitUrl split_url(std::string_view url) {
  std::string_view host_part;
  std::size_t slash;
  if (url.size() >= 7 && ascii_lower(url.substr(0, 7)) == "http://") {
    slash = find_byte(url, '/', 7);
    host_part = slash == npos ? url.substr(7) : url.substr(7, slash - 7);
  } else {
    slash = find_byte(url, '/');
    host_part = slash == npos ? url : url.substr(0, slash);
  }
  SplitUrl result;
  std::size_t colon = port_colon(host_part);
  result.host = ascii_lower(colon == npos ? host_part : host_part.substr(0, colon));
  result.port = colon == npos ? 80 : leading_port_number(host_part.substr(colon + 1));
  result.path = slash == npos ? std::string("/") : std::string(url.substr(slash));
  return result;
}

std::string host_from_url(std::string_view url, bool keep_port) {
  // The scheme is a text, not a structural byte: its "h" may be the second
  // byte of a character, so it is found with character stepping.
  std::size_t scheme = find_text(url, "http://");
  std::size_t start = scheme == npos ? 0 : scheme + 7;
  std::size_t slash = find_byte(url, '/', start);
  std::string_view host = slash == npos ? url.substr(start) : url.substr(start, slash - start);
  if (!keep_port) {
    std::size_t colon = port_colon(host);
    if (colon != npos) host = host.substr(0, colon);
  }
  return ascii_lower(host);
}

}  // namespace velmora
