#pragma once
// Reading the Content-Range value of a partial answer (206), or of one that
// refuses the range asked (416). Pure: no network, no library. Anything but
// the exact form is refused, so a resumed picture is never continued on a
// range it did not name plainly.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// What a Content-Range value says:
//  - "bytes F-L/C": the body holds bytes F to L (inclusive) of a whole of C
//    bytes; range set, complete_length C. F <= L < C.
//  - "bytes F-L/*": the same, the whole's length unknown (complete_length
//    empty).
//  - "bytes */C": no range (a 416's form), complete_length C.
struct ContentRange {
  struct Bytes {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  std::optional<Bytes> range;
  std::optional<std::uint64_t> complete_length;
};

// The value as it came, blanks around it ignored; the unit "bytes" in any
// letter case, then one or more blanks. Every number is plain ASCII decimal
// digits, at most 19 of them (no sign, no blank inside). nullopt for any
// other unit, a list of ranges, a range whose last byte comes before its
// first or lies past the whole's end, "*/*", or anything left over.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace velmora
