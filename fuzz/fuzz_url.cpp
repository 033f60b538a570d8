// Taking a URL apart: whatever the bytes, the host is one lower-case name
// without port or path (an IPv6 literal keeps the colons inside its
// brackets), and the path starts with "/".
#include <string>

#include "fuzz/fuzz_support.h"
#include "web/url.h"

namespace {

// No colon, or colons only inside the brackets of an IPv6 literal that
// starts the host ("[::1]"): never a port's.
bool has_no_port_colon(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  return colon == std::string_view::npos || (host.front() == '[' && colon < host.find(']'));
}

bool has_upper_case_letter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z' && velmora::fuzz::is_character_start(text, i)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  const velmora::SplitUrl split = velmora::split_url(url);
  FUZZ_CHECK(split.host.find('/') == std::string::npos);
  FUZZ_CHECK(has_no_port_colon(split.host));
  FUZZ_CHECK(!has_upper_case_letter(split.host));
  FUZZ_CHECK(split.port >= 0);
  FUZZ_CHECK(!split.path.empty() && split.path[0] == '/');
  FUZZ_CHECK(split.path == "/" || url.ends_with(split.path));
  FUZZ_CHECK(split.host.size() + split.path.size() <= url.size() + 1);

  for (bool keep_port : {false, true}) {
    const std::string host = velmora::host_from_url(url, keep_port);
    FUZZ_CHECK(host.find('/') == std::string::npos);
    if (!keep_port) FUZZ_CHECK(has_no_port_colon(host));
    FUZZ_CHECK(!has_upper_case_letter(host));
    FUZZ_CHECK(host.size() <= url.size());
  }
  return 0;
}
