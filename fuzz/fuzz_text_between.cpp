// text_between, as every caller uses it and with every option.
// Arguments: text, start marker, end marker, options (first byte: bit 0 no
// end marker, bit 1 ignore case, bits 2-3 keep, bit 4 start from the end).
#include <string>

#include "fuzz/fuzz_support.h"
#include "web/text_between.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = velmora::fuzz::arguments(data, size, 4);
  const std::string_view text = args[0], start = args[1], end = args[2], options = args[3];

  // The program's own call: what comes back stands between the two markers.
  const std::string piece = velmora::text_between(text, start, end);
  if (!piece.empty()) {
    FUZZ_CHECK(piece.size() + start.size() + end.size() <= text.size());
    FUZZ_CHECK(text.find(std::string(start) + piece + std::string(end)) != std::string_view::npos);
  }

  const unsigned char bits = options.empty() ? 0 : static_cast<unsigned char>(options[0]);
  const bool use_end_marker = (bits & 1) == 0;
  const bool ignore_case = (bits & 2) != 0;
  const int keep = (bits >> 2) & 3;
  const bool start_from_end = (bits & 16) != 0;
  const std::string shaped = velmora::text_between(text, start, end, use_end_marker, ignore_case, keep, start_from_end);
  // The markers kept are the only bytes a result may hold beyond the text.
  FUZZ_CHECK(shaped.size() <= text.size() + end.size());
  return 0;
}
