// The reading of a partial answer's Content-Range, on which a resumed picture
// is continued: whatever it accepts names its bytes in order, within the
// whole, and reads back the same when written out plainly.
// Argument: the header value.
#include <string>

#include "fuzz/fuzz_support.h"
#include "web/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::optional<velmora::ContentRange> read = velmora::parse_content_range(value);
  if (!read) return 0;
  FUZZ_CHECK(read->range || read->complete_length);
  if (read->range) FUZZ_CHECK(read->range->first <= read->range->last);
  if (read->range && read->complete_length) FUZZ_CHECK(read->range->last < *read->complete_length);

  std::string plain = "bytes ";
  plain += read->range ? std::to_string(read->range->first) + "-" + std::to_string(read->range->last) : "*";
  plain += "/" + (read->complete_length ? std::to_string(*read->complete_length) : std::string("*"));
  const std::optional<velmora::ContentRange> again = velmora::parse_content_range(plain);
  FUZZ_CHECK(again && again->complete_length == read->complete_length);
  FUZZ_CHECK(again->range.has_value() == read->range.has_value());
  if (again->range) FUZZ_CHECK(again->range->first == read->range->first && again->range->last == read->range->last);
  return 0;
}
