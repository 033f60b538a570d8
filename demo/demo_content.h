#pragma once
// The demo site's content: its users, their albums and photos, the pictures
// and the other files it serves, and the update server's page and program.
// Plain data, built once and read-only while a site serves it; the page
// writers (demo/site_pages.h) turn it into pages and the server
// (demo/demo_site.h) answers requests from it. Nothing here knows of HTTP.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::demo {

// The site's texts are UTF-8 whatever the compiler makes of narrow literals,
// so every non-ASCII literal of the demo is a u8"" literal, made a string here.
inline std::string utf8_text(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// How the site sends a large picture. The demo's own albums send every
// picture plainly; the fault album (add_fault_album) and the stall album
// (add_stall_album) show the others.
enum class PictureDelivery {
  plain,             // as it is, with its Content-Length
  gzip,              // gzip-compressed, "Content-Encoding: gzip"
  deflate,           // zlib-wrapped deflate, "Content-Encoding: deflate"
  bare_deflate,      // deflate without the zlib wrapping, as some servers send "deflate"
  chunked,           // chunked, without a Content-Length
  dropped_part_way,  // with its Content-Length, but the connection closes halfway, every time
  // With its Content-Length and its first 1000 bytes at once, then nothing
  // more: the connection stays open and silent until the client goes or the
  // site stops. A download cannot finish such a picture; only a stop (or
  // the program's own idle limit, a minute on) ends its transfer.
  stalled,
};

struct DemoPhoto {
  std::string picture_path;  // the address path of its large picture (…/big.jpg or another ending)
  std::string jpeg;          // the bytes served for it
  // The thumbnail named on the album's pages. Empty: picture_path with a final
  // "/big.jpg" turned into "/square.jpg" (any other ending: picture_path itself).
  std::string thumbnail_path{};
  std::string thumbnail_jpeg{};                       // the thumbnail's bytes; empty: `jpeg`
  PictureDelivery delivery = PictureDelivery::plain;  // of the large picture
};

struct DemoAlbum {
  std::int32_t number = 0;
  std::string title_html;          // UTF-8, exactly as it stands in the page's title="…" attribute
  std::string cover_path;          // address path of the cover thumbnail
  bool cover_in_src_data = false;  // the page names the cover only in src_data="…"
  std::vector<DemoPhoto> photos;
  int photos_per_page = 8;  // thumbnail pages hold this many photos each
  std::string cover_jpeg;   // bytes served at cover_path; empty: the first photo's thumbnail
  int listed_count = -1;    // the photo count the album list shows; -1: photos.size()
};

struct DemoUser {
  std::string name;          // as in /photos/<name>/
  std::string display_name;  // UTF-8, in the page title: <title>NAME的相册</title>
  std::vector<DemoAlbum> albums;
};

struct UpdateContent {
  std::string banner_gbk;   // banner.htm, GBK bytes
  std::string new_program;  // velmoraget.exe; empty: answered with 404
  // velmoraget.exe.sig, the raw Ed25519 signature (demo/update_signing.h);
  // empty: answered with 404.
  std::string new_program_signature{};
};

// Any other file the site serves as it is (the update page's background, the
// frames of the preview card).
struct DemoFile {
  std::string path;
  std::string content_type;
  std::string bytes;
};

struct SiteContent {
  std::vector<DemoUser> users;
  UpdateContent update;
  std::vector<DemoFile> files;
  // The demo's own content: a few users and albums with Chinese titles, an
  // album whose cover is in src_data only, one whose title holds character
  // references, real JPEG pictures; the banner offering version 1.1.
  // Throws std::runtime_error naming the file when a picture of demo/data
  // cannot be read.
  static SiteContent demo();
};

// Adds the user "faults" (故障演示) with one album, 900 "传输故障", whose six
// photos are the demo pictures photo1.jpg to photo6.jpg of demo/data, sent
// in turn as gzip, deflate, bare deflate, chunked, dropped part-way and
// plainly. A download keeps photos 1-4 and 6, each byte-equal to its file,
// and has nothing to keep of photo 5. Throws like SiteContent::demo().
void add_fault_album(SiteContent& content);

// Adds the user "stalls" (停顿演示) with two albums. The first, 950 "传输停顿",
// has ten photos, the demo pictures of demo/data in turn (photo1.jpg to
// photo6.jpg, then photo1.jpg to photo4.jpg again): photos 1-4 come plainly
// and at once, photos 5-10 stall (PictureDelivery::stalled). A download saves
// photos 1-4 and then hangs with as many stalled transfers as it runs at
// once, for as long as nobody stops it. The second, 951 "排队等候", has three
// photos sent plainly: an album that can wait in the queue behind the
// stalled one. Throws like SiteContent::demo().
void add_stall_album(SiteContent& content);
inline constexpr int stall_album_whole_photos = 4;

// The address path of the thumbnail the album's pages name for `photo`
// (DemoPhoto::thumbnail_path, or the one made from its picture_path).
std::string thumbnail_path_of(const DemoPhoto& photo);

// How many thumbnail pages `album` has: at least one, even when empty.
int thumbnail_page_count(const DemoAlbum& album);

}  // namespace velmora::demo
