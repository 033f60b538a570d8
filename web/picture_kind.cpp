#include "web/picture_kind.h"

#include <array>

#include "text/blanks.h"
#include "text/gbk_text.h"

namespace velmora {
namespace {

// A media type longer than this is not one a server sends for a reason; the
// words around it stay readable.
constexpr std::size_t max_media_type_length = 64;

struct Signature {
  std::size_t offset;
  std::string_view bytes;
};

// The first bytes of the image formats a photo site serves. ISO media
// files (HEIF, AVIF) carry "ftyp" after a four-byte box size; TIFF covers
// most camera RAW kinds (DNG, NEF, CR2, ARW…), which are TIFF inside.
constexpr std::array<Signature, 10> image_signatures{{
    {0, std::string_view("\xFF\xD8\xFF", 3)},          // JPEG
    {0, std::string_view("\x89PNG\r\n\x1A\n", 8)},     // PNG
    {0, "GIF87a"},                                     // GIF
    {0, "GIF89a"},                                     //
    {8, "WEBP"},                                       // WebP, after "RIFF" and a size
    {0, "BM"},                                         // BMP
    {0, std::string_view("II*\0", 4)},                 // TIFF, little-endian
    {0, std::string_view("MM\0*", 4)},                 // TIFF, big-endian
    {4, "ftyp"},                                       // HEIF, AVIF and other ISO media
    {0, std::string_view("\x00\x00\x00\x0CjP  ", 8)},  // JPEG 2000
}};

bool has_image_signature(std::string_view bytes) {
  for (const Signature& signature : image_signatures) {
    if (bytes.size() >= signature.offset + signature.bytes.size() &&
        bytes.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
      return true;
    }
  }
  return false;
}

bool is_text(std::string_view bytes) {
  if (bytes.empty()) return false;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool allowed_control = byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == 0x1B;
    if ((byte < 0x20 && !allowed_control) || byte == 0x7F) return false;
  }
  return true;
}

bool is_media_type_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '+' || c == '-' || c == '_';
}

}  // namespace

bool plainly_not_a_picture(std::string_view media_type, std::string_view first_bytes) {
  if (has_image_signature(first_bytes)) return false;
  if (!is_text(first_bytes)) return false;
  return media_type_of(media_type) != "image/svg+xml";
}

std::string media_type_of(std::string_view content_type) {
  const std::string lowered = ascii_lower(trim_blanks(content_type.substr(0, content_type.find(';'))));
  std::string type;
  for (const char c : lowered) {
    if (!is_media_type_character(c)) return "";
    if (type.size() == max_media_type_length) break;
    type += c;
  }
  return type;
}

}  // namespace velmora
