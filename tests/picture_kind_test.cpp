// The rule that tells a picture answer that is plainly not a picture (a
// login page, an error page, a JSON error) from one that may be: every image
// format a photo site serves and any unknown binary data pass, so no real
// photo is refused; text is refused unless it calls itself an SVG image.
#include "web/picture_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

std::string bytes(std::string_view head, std::size_t size = 64) {
  std::string out(head);
  // Binary filler, as the rest of a picture's first block would be.
  for (std::size_t i = out.size(); i < size; ++i) out += static_cast<char>((i * 37 + 11) & 0xFF);
  return out;
}

TEST(PictureKind, TellsPlainTextFromPictures) {
  struct Case {
    const char* name;
    std::string media_type;
    std::string first_bytes;
    bool refused;
  };
  const Case cases[] = {
      {"JPEG", "image/jpeg", bytes("\xFF\xD8\xFF\xE0"), false},
      {"JPEG called octet-stream", "application/octet-stream", bytes("\xFF\xD8\xFF\xE1"), false},
      {"JPEG called text/html by a careless server", "text/html", bytes("\xFF\xD8\xFF\xDB"), false},
      {"PNG", "image/png", bytes("\x89PNG\r\n\x1A\n"), false},
      {"GIF87a", "image/gif", "GIF87a\x01\x00\x01\x00", false},
      {"GIF89a", "image/gif", "GIF89a;", false},
      {"WebP", "image/webp", std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), false},
      {"BMP", "image/bmp", bytes("BM"), false},
      {"TIFF, little-endian (and the RAW kinds built on it)", "image/x-nikon-nef", std::string("II*\0\x08\0\0\0", 8),
       false},
      {"TIFF, big-endian", "image/tiff", std::string("MM\0*\0\0\0\x08", 8), false},
      {"HEIF", "image/heic",
       std::string("\0\0\0\x18"
                   "ftypheic",
                   12),
       false},
      {"AVIF", "image/avif",
       std::string("\0\0\0\x1C"
                   "ftypavif",
                   12),
       false},
      {"unknown binary data", "", bytes("\x01\x02\x03"), false},
      {"an SVG image", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false},
      {"nothing at all", "", "", false},
      {"a login page", "text/html; charset=utf-8", "<!DOCTYPE html>\n<html><head><title>Sign in</title>", true},
      {"a page without a type", "", "<html><body>Please log in</body></html>", true},
      {"an error page called a JPEG", "image/jpeg", "<html><body>502 Bad Gateway</body></html>\r\n", true},
      {"XML", "application/xml", "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", true},
      {"JSON", "application/json", "{\"error\": \"not found\"}", true},
      {"plain text", "text/plain", "Not Found\n", true},
      {"a GBK page", "text/html; charset=gbk", "<html>\xC7\xEB\xB5\xC7\xC2\xBC</html>", true},
      {"a page with a byte-order mark", "text/html", "\xEF\xBB\xBF<html></html>", true},
      {"blanks only", "", " \r\n\t ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainly_not_a_picture(c.media_type, c.first_bytes), c.refused) << c.name;
  }
}

TEST(PictureKind, ShowsOnlyAMediaTypesOwnCharacters) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "text/html", "text/html"},
      {"with parameters", "Text/HTML; charset=UTF-8", "text/html"},
      {"with blanks", "  application/json  ", "application/json"},
      {"with a suffix", "application/problem+json", "application/problem+json"},
      {"missing", "", ""},
      {"a line break smuggled in", "text/html\r\nX: y", ""},
      {"markup smuggled in", "text/<b>html</b>", ""},
      {"too long", "application/" + std::string(100, 'x'), "application/" + std::string(52, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(media_type_of(c.content_type), c.shown) << c.name;
}

}  // namespace
}  // namespace velmora
