/*
 * Builds the demo site's content from picture files on disk: two ordinary users, a user whose
 * photos arrive in faulty ways, and a user whose photos stall. Each picture path follows
 * /photos/USER/albums/NUMBER/ID/big.jpg. An album's cover is its first photo's thumbnail path, and
 * an album without photos gets a separate cover file. A data file that cannot be opened stops the
 * build with a runtime_error naming its path.
 */
#include "demo/demo_content.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "demo/site_pages.h"

namespace velmora::demo {
namespace {

std::string read_data_file(const std::string& name) {
  // VELMORA_DEMO_DATA_DIR must be defined as a string for this to compile. The file is read whole
  // in binary mode, so JPEG and PNG bytes are not altered by newline translation.
  const std::string path = std::string(VELMORA_DEMO_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the demo picture " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// An explicit thumbnail path wins. Otherwise a trailing /big.jpg becomes /square.jpg, so
// .../albums/3/301/big.jpg gives .../albums/3/301/square.jpg. Any other path serves as its own
// thumbnail.
std::string thumbnail_path_of(const DemoPhoto& photo) {
  if (!photo.thumbnail_path.empty()) return photo.thumbnail_path;
  constexpr std::string_view big = "/big.jpg";
  if (!ends_with(photo.picture_path, big)) return photo.picture_path;
  return photo.picture_path.substr(0, photo.picture_path.size() - big.size()) + "/square.jpg";
}

// Ceiling division with at least one page, even for no photos or a page size of zero or less: 19
// photos at 8 per page give (19+7)/8 = 3.
int thumbnail_page_count(const DemoAlbum& album) {
  if (album.photos.empty() || album.photos_per_page <= 0) return 1;
  const std::size_t per_page = static_cast<std::size_t>(album.photos_per_page);
  return static_cast<int>((album.photos.size() + per_page - 1) / per_page);
}

void add_fault_album(SiteContent& content) {
  DemoUser user{"faults", utf8_text(u8"故障演示"), {}};
  DemoAlbum album;
  album.number = 900;
  album.title_html = utf8_text(u8"传输故障");
  // Photo k (1 to 6) gets the k-th delivery, files photok.jpg and thumbk.jpg, and the id 9000k.
  const PictureDelivery deliveries[] = {
      PictureDelivery::gzip,    PictureDelivery::deflate,          PictureDelivery::bare_deflate,
      PictureDelivery::chunked, PictureDelivery::dropped_part_way, PictureDelivery::plain};
  int number = 0;
  for (PictureDelivery delivery : deliveries) {
    ++number;
    DemoPhoto photo;
    photo.picture_path = "/photos/faults/albums/900/9000" + std::to_string(number) + "/big.jpg";
    photo.jpeg = read_data_file("photo" + std::to_string(number) + ".jpg");
    photo.thumbnail_jpeg = read_data_file("thumb" + std::to_string(number) + ".jpg");
    photo.delivery = delivery;
    album.photos.push_back(std::move(photo));
  }
  album.cover_path = thumbnail_path_of(album.photos.front());
  user.albums.push_back(std::move(album));
  content.users.push_back(std::move(user));
}

void add_stall_album(SiteContent& content) {
  DemoUser user{"stalls", utf8_text(u8"停顿演示"), {}};
  DemoAlbum album;
  album.number = 950;
  album.title_html = utf8_text(u8"传输停顿");
  for (int number = 1; number <= 10; ++number) {
    // Ten photos cycle through the six picture files, so photo 7 reuses file 1. The ids 95001 to
    // 95010 pad the index to two digits.
    const std::string picture = std::to_string((number - 1) % 6 + 1);
    DemoPhoto photo;
    photo.picture_path =
        "/photos/stalls/albums/950/950" + std::string(number < 10 ? "0" : "") + std::to_string(number) + "/big.jpg";
    photo.jpeg = read_data_file("photo" + picture + ".jpg");
    photo.thumbnail_jpeg = read_data_file("thumb" + picture + ".jpg");
    // The first stall_album_whole_photos photos arrive whole; every later one stalls.
    photo.delivery = number <= stall_album_whole_photos ? PictureDelivery::plain : PictureDelivery::stalled;
    album.photos.push_back(std::move(photo));
  }
  album.cover_path = thumbnail_path_of(album.photos.front());
  user.albums.push_back(std::move(album));

  // Plain photos only, so that nothing of it stalls once it runs.
  DemoAlbum waiting;
  waiting.number = 951;
  waiting.title_html = utf8_text(u8"排队等候");
  for (int number = 1; number <= 3; ++number) {
    const std::string picture = std::to_string((number + 3) % 6 + 1);  // photo5.jpg, photo6.jpg, photo1.jpg
    DemoPhoto photo;
    photo.picture_path = "/photos/stalls/albums/951/9510" + std::to_string(number) + "/big.jpg";
    photo.jpeg = read_data_file("photo" + picture + ".jpg");
    photo.thumbnail_jpeg = read_data_file("thumb" + picture + ".jpg");
    waiting.photos.push_back(std::move(photo));
  }
  waiting.cover_path = thumbnail_path_of(waiting.photos.front());
  user.albums.push_back(std::move(waiting));
  content.users.push_back(std::move(user));
}

SiteContent SiteContent::demo() {
  std::vector<std::string> pictures;
  std::vector<std::string> thumbnails;
  for (int i = 1; i <= 6; ++i) {
    pictures.push_back(read_data_file("photo" + std::to_string(i) + ".jpg"));
    thumbnails.push_back(read_data_file("thumb" + std::to_string(i) + ".jpg"));
  }
  int next_picture = 0;

  // next_picture is captured by reference, so the pictures keep cycling across albums instead of
  // restarting at file 1 for each album.
  const auto album = [&](const std::string& user, std::int32_t number, std::u8string_view title_html, int photo_count,
                         bool cover_in_src_data) {
    DemoAlbum made;
    made.number = number;
    made.title_html = utf8_text(title_html);
    made.cover_in_src_data = cover_in_src_data;
    const std::string base = "/photos/" + user + "/albums/" + std::to_string(number) + "/";
    for (int i = 1; i <= photo_count; ++i) {
      const std::size_t which = static_cast<std::size_t>(next_picture++ % 6);
      DemoPhoto photo;
      // Each id joins the album number and a two-digit photo index: bob's album 3, photo 4 gives
      // /photos/bob/albums/3/304/big.jpg, and photo 12 gives .../312/big.jpg.
      photo.picture_path = base + std::to_string(number) + (i < 10 ? "0" : "") + std::to_string(i) + "/big.jpg";
      photo.jpeg = pictures[which];
      photo.thumbnail_jpeg = thumbnails[which];
      made.photos.push_back(std::move(photo));
    }
    // An album without photos still needs a cover, so it gets its own path and the bytes of the
    // fifth thumbnail.
    if (made.photos.empty()) {
      made.cover_path = base + "cover/square.jpg";
      made.cover_jpeg = thumbnails[4];
    } else {
      made.cover_path = thumbnail_path_of(made.photos.front());
    }
    return made;
  };

  SiteContent content;
  DemoUser alice{"alice", utf8_text(u8"林小雨"), {}};
  alice.albums.push_back(album("alice", 10231, u8"西湖春游", 19, false));
  // This title holds character references, the third album keeps its cover in src_data only, and
  // the fourth has no photos: each case the list reader handles differently.
  alice.albums.push_back(album("alice", 10232, u8"春节 &amp; 元宵 &#183; 合家欢", 10, false));
  alice.albums.push_back(album("alice", 10240, u8"鼓浪屿的猫", 6, true));
  alice.albums.push_back(album("alice", 10255, u8"待整理", 0, false));
  DemoUser bob{"bob", utf8_text(u8"陈默"), {}};
  bob.albums.push_back(album("bob", 3, u8"北京胡同", 12, false));
  bob.albums.push_back(album("bob", 17, u8"雪后故宫", 5, false));
  content.users.push_back(std::move(alice));
  content.users.push_back(std::move(bob));

  content.update.banner_gbk = demo_banner_gbk("1.1");
  // These three paths match the addresses preview_page_head writes for the banner and the two
  // frame backgrounds.
  content.files.push_back({"/quillbay/velmoraget/banner2.png", "image/png", read_data_file("banner2.png")});
  content.files.push_back({"/img/set_case.gif", "image/gif", read_data_file("set_case.gif")});
  content.files.push_back({"/img/set_case_star.gif", "image/gif", read_data_file("set_case_star.gif")});
  return content;
}

}  // namespace velmora::demo
