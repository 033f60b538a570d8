#pragma once
// Whether the first bytes of a successful picture answer are plainly not a
// picture: a login wall, a captive portal or an error page that a server
// sends with status 200 in a photo's place. Pure: no network, no files.
//
// The rule refuses only what is plainly text, and lets everything else pass,
// so that no real photo is ever refused:
//  - the bytes begin with the signature of an image format this program
//    knows (JPEG, PNG, GIF, WebP, BMP, TIFF and the camera RAW kinds built on
//    it, HEIF/AVIF and the other ISO media kinds): a picture, whatever the
//    Content-Type says (servers often call a JPEG application/octet-stream);
//  - the bytes are text (no control byte but tab, line breaks, form feed and
//    escape; bytes above 127 are allowed, so UTF-8 and GBK pages are text):
//    not a picture, unless the answer calls itself an SVG image;
//  - anything else (unknown binary data) passes.
// The bytes are those the body decodes to, at most `judged_prefix_bytes` of
// them; a body shorter than that is judged on all it has.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// How many bytes of a body are read before it is judged: enough for every
// signature above and for a page's first lines, and small enough to hold.
constexpr std::size_t judged_prefix_bytes = 512;

bool plainly_not_a_picture(std::string_view media_type, std::string_view first_bytes);

// The media type of a Content-Type value, as it may be shown to the user:
// lower case, without parameters, blanks or anything but the characters a
// media type is made of ("text/html; charset=utf-8" -> "text/html"); empty
// when the value holds none, and cut at 64 characters.
std::string media_type_of(std::string_view content_type);

}  // namespace velmora
