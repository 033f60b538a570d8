#pragma once
// The limits of the page request and the picture request, as plain data with
// their reasons. Requests take the defaults; tests shorten them.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmora {

// Both requests follow at most this many redirects in a row. A site moves a
// page or a picture once or twice (to another host, to its new address);
// a longer chain is a loop, and the request ends with what the last answer
// said rather than going round for ever. Twenty is what browsers allow.
constexpr int max_redirects = 20;

struct PageRequestLimits {
  std::chrono::milliseconds connect{18000};
  // No byte sent or received for this long ends the request (send and
  // receive time-out alike).
  std::chrono::milliseconds idle{18000};
  // The whole exchange, connection included. A server that sends a byte just
  // before each idle limit would otherwise hold the request (and the start-up
  // or a scrape with its button disabled) for ever. Five minutes lets the
  // largest page the program reads, the 5 MB list of a user with 10,000
  // albums, arrive at 17 KB/s. What arrived by then is the body, as for any
  // transfer that breaks off.
  std::chrono::milliseconds total{300000};
  // A larger body gives the empty result, and reading stops at the cap, so
  // that no page can take more memory than this. Twelve times the largest
  // album list, and well above the size of the program file an update
  // brings.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

// A run with a rate cap (web/rate_cap.h) holds its transfers back on
// purpose; those waits are the program's own and count for none of these
// limits: the idle limit starts afresh after each, and the speed floor and
// the time limit read a clock that stands still meanwhile. The floor then
// judges the server alone, so a cap far below it (1 KB/s shared by five)
// makes transfers slow, never failed; lowering the floor to what the cap
// allows instead would let a trickling server hold a worker far longer.
struct PictureRequestLimits {
  // The picture request sets no time-outs of its own, but a server that stops
  // sending must not hold a worker for ever: a minute without a byte ends it,
  // the limit most HTTP stacks apply to a silent peer.
  std::chrono::milliseconds idle{60000};
  // A server that trickles (a byte every few seconds) is never silent for a
  // minute and would hold a worker, and five of them a whole job, for ever:
  // fewer than `minimum_bytes_per_second` on average over the last
  // `speed_window` ends the request. 1 KB/s is far below any working
  // connection, even one shared by five transfers (a poor mobile link still
  // gives each several KB/s), and a minute rides out a passing stall; a
  // transfer that ends sooner is never judged. 0 bytes per second: no floor.
  std::uint64_t minimum_bytes_per_second = 1024;
  std::chrono::milliseconds speed_window{60000};
  // The most one picture may take, counted on the bytes as they cross the
  // wire and again on the bytes they decode to: an endless body, or a small
  // compressed one that inflates without end, would otherwise fill the disk.
  // A declared length beyond it is not read at all. A photo site serves JPEGs
  // of a few MB; the largest camera originals (100-megapixel backs) come to
  // some 60 MB. 256 MiB is four times that, and five workers at the cap still
  // hold little more than a GB between them.
  std::uint64_t max_bytes = std::uint64_t{256} << 20;
  // The whole attempt, from its first request to its last byte, redirects
  // included. A server that sends just above the speed floor, for ever,
  // would otherwise hold a worker for ever. A quarter of an hour lets a 25 MB
  // original arrive over a poor link shared by five transfers (some 30 KB/s
  // each).
  std::chrono::milliseconds total{900000};
};

}  // namespace velmora
