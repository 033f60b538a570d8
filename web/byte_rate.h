#pragma once
// Reading a rate cap as it is typed: after --limit-rate on the command line
// and in cfg.ini alike. A whole number of bytes a second, ASCII digits only,
// with an optional suffix in either case: k (KiB, 1024 bytes), m (MiB) or
// g (GiB), the reading common command-line downloaders give it. Nothing else
// is taken: no blank, no sign, no fraction, no unit spelled out.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// The rate in bytes a second; nullopt when `text` is not one, is zero, or
// does not fit 64 bits.
std::optional<std::uint64_t> read_byte_rate(std::string_view text);

}  // namespace velmora
