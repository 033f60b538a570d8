/*
 * Builds the demo site's pages as strings. Each public function joins fixed markup with fields of
 * the content and the request's host. The update page is built in UTF-8 and converted to GBK by
 * iconv at the end. Two local helpers support them: a variadic append that joins pieces through
 * string_view, and a date and view count worked out from the album number, so the same album
 * always gets the same info line. Calls share no state except function-local static strings, which
 * are built once.
 */
#include "demo/site_pages.h"

#include <iconv.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace velmora::demo {
namespace {

// UTF-8 to GBK for the update page; the texts are our own, so a character GBK
// lacks is a fault of this file.
std::string utf8_to_gbk(const std::string& utf8) {
  // Opens a new converter on each call, so calls share no conversion state. If no converter can be
  // opened, it throws rather than return text in the wrong encoding.
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert UTF-8 to GBK");
  // A UTF-8 character of one to four bytes becomes at most two GBK bytes, so twice the input plus
  // slack holds what one iconv call writes. For example, a three-byte CJK character takes two.
  std::string out(utf8.size() * 2 + 16, '\0');
  // The POSIX signature of iconv takes char** for its input, hence the const_cast; the input is
  // only read.
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  // The whole text is converted in one call, which moves both pointers forward and counts down the
  // bytes left on each side.
  const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // -1 means some character could not be converted, and no partly converted page is returned.
  if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("the update page holds a character GBK lacks");
  // out_left is the part iconv did not fill, so cutting it drops the trailing zero bytes.
  out.resize(out.size() - out_left);
  return out;
}

// Appends each piece in order through string_view, so std::string, string_view and C strings mix
// without temporaries.
template <typename... Pieces>
void append(std::string& text, const Pieces&... pieces) {
  (text.append(std::string_view(pieces)), ...);
}

// A made-up but steady "month-day" and view count for an album's info line.
void append_date_and_views(std::string& page, std::int32_t number) {
  // Unsigned multiplication wraps modulo 2^32, so any album number, even a negative one, gives a
  // seed. For album 1 the seed is 2654435761: month 1 + 1 = 2, day 1 + 10368889 % 28 = 14, and
  // 2135 views.
  const std::uint32_t seed = static_cast<std::uint32_t>(number) * 2654435761u;
  const unsigned month = 1 + seed % 12;
  // Days stop at 28, so each month gets a day it has.
  const unsigned day = 1 + (seed >> 8) % 28;
  static const std::string views = utf8_text(u8" · 浏览 ");
  static const std::string times = utf8_text(u8" 次 · ");
  const char digits[] = "0123456789";
  // Month and day are written as two digits each, so month 2 becomes "02". The array has no
  // terminating zero, so sizeof is exactly five.
  const char date[] = {digits[month / 10], digits[month % 10], '-', digits[day / 10], digits[day % 10]};
  page.append(date, sizeof date);
  append(page, views, std::to_string(seed % 9973), times);
}

}  // namespace

std::string not_found_page(const std::string& what) {
  return utf8_text(
             u8"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 找不到页面</title></head>\n"
             u8"<body><h1>找不到页面</h1><p>") +
         what + "</p></body></html>\n";
}

std::string site_index_page(const std::vector<DemoUser>& users, const std::string& host) {
  // Sub-domains need a name, not an address: curl sends every *.localhost
  // name to loopback.
  const std::string named_host = host.rfind("127.0.0.1", 0) == 0 ? "localhost" + host.substr(9) : host;
  std::string page = utf8_text(
      u8"<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      u8"<title>Velmora 演示相册站</title>\n</head>\n<body>\n<h1>演示相册站</h1>\n<ul>\n");
  for (const DemoUser& user : users) {
    page += "<li><a href=\"http://" + host + "/photos/" + user.name + "/albums/\">" + user.display_name +
            utf8_text(u8"的相册</a> （") + std::to_string(user.albums.size()) + utf8_text(u8" 个相册；也可用 http://") +
            user.name + "." + named_host + utf8_text(u8"/）</li>\n");
  }
  page += "</ul>\n</body>\n</html>\n";
  return page;
}

std::string album_list_page(const DemoUser& user, const std::string& host) {
  // count_end ends in a year and a dash, and append_date_and_views adds the month-day right after
  // it, so the info line reads as one full date.
  static const std::string count_end = utf8_text(u8"</b>张</p>\n<p class=\"SetInfo\">更新于 2024-");
  static const std::string comments_end = utf8_text(u8"/#comments\">评论</a></p>\n</div>\n");
  const std::string user_base = "http://" + host + "/photos/" + user.name + "/albums/";
  const std::string site_base = "http://" + host;
  std::string page;
  // Reserves a rough guess of each album block's size, its fixed markup plus three uses of the
  // user base, to limit reallocation. A low guess only costs growth.
  page.reserve(1024 + user.albums.size() * (600 + user_base.size() * 3));
  append(page,
         utf8_text(u8"<!DOCTYPE html>\n<html>\n<head>\n"
                   u8"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n<title>"),
         user.display_name, utf8_text(u8"的相册</title>\n</head>\n<body>\n<div id=\"Header\"><h2>"), user.display_name,
         utf8_text(u8"的相册</h2><p>共 "), std::to_string(user.albums.size()),
         utf8_text(u8" 个相册</p></div>\n<div id=\"Albums\">\n"));
  for (const DemoAlbum& album : user.albums) {
    char number[16];
    // to_chars writes into a stack buffer, which saves a temporary string per number. The view's
    // length is where to_chars stopped.
    const std::string_view number_text(
        number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, album.number).ptr - number));
    char count[24];
    // A negative listed_count means none was set, and the real number of photos is shown. A listed
    // count of 0 shows 0.
    const std::size_t count_value =
        album.listed_count >= 0 ? static_cast<std::size_t>(album.listed_count) : album.photos.size();
    const std::string_view count_text(
        count, static_cast<std::size_t>(std::to_chars(count, count + sizeof count, count_value).ptr - count));
    // With cover_in_src_data the cover sits only in src_data beside a lazyload class, and the img
    // has no src at all.
    append(page, "<div class=\"Sets\">\n<div class=\"SetCase\"><a href=\"", user_base, number_text,
           "/\"><img class=\"setThumb", album.cover_in_src_data ? " lazyload\" src_data=\"" : "\" src=\"", site_base,
           album.cover_path, "\" width=\"75\" height=\"75\" alt=\"\" /></a></div>\n<h4><a class=\"Seta\" href=\"",
           user_base, number_text, "/\" title=\"", album.title_html, "\">", album.title_html, "</a></h4>\n<p><b>",
           count_text, count_end);
    append_date_and_views(page, album.number);
    append(page, "<a class=\"SetComments\" href=\"", user_base, number_text, comments_end);
  }
  page += utf8_text(u8"</div>\n<div id=\"Footer\">演示相册站 · 仅供本机试用</div>\n</body>\n</html>\n");
  return page;
}

// Pictures and thumbnails get absolute addresses on host, while the pager links are paths only.
std::string thumbnail_page(const DemoUser& user, const DemoAlbum& album, int page_number, const std::string& host) {
  const int pages = thumbnail_page_count(album);
  // A photos_per_page of 0 or less puts the whole album on one page, and the max with 1 keeps an
  // empty album from having zero per page. For example, 23 photos at 10 a page give page 3 the
  // indexes 20 to 22.
  const std::size_t per_page = album.photos_per_page > 0 ? static_cast<std::size_t>(album.photos_per_page)
                                                         : std::max<std::size_t>(album.photos.size(), 1);
  const std::size_t first = static_cast<std::size_t>(page_number - 1) * per_page;
  // last is capped at the photo count, so the last page may be short.
  const std::size_t last = std::min(album.photos.size(), first + per_page);
  const std::string album_base = "/photos/" + user.name + "/albums/" + std::to_string(album.number) + "/";

  std::string page = utf8_text(
      u8"<!DOCTYPE html>\n<html>\n<head>\n"
      u8"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n<title>");
  page += album.title_html + " - " + user.display_name + utf8_text(u8"的相册</title>\n</head>\n<body>\n");
  page += "<div id=\"AlbumHead\"><h2>" + album.title_html + "</h2><p>" + utf8_text(u8"共 ") +
          std::to_string(album.photos.size()) + utf8_text(u8" 张，第 ") + std::to_string(page_number) + " / " +
          std::to_string(pages) + utf8_text(u8" 页</p></div>\n<ul class=\"PhotoList\">\n");
  for (std::size_t i = first; i < last; ++i) {
    const DemoPhoto& photo = album.photos[i];
    // The title numbers photos through the whole album (i + 1), not within the page.
    page += "<li class=\"Photo\"><a class=\"lightbox lb[album] ListPhoto\" href=\"http://" + host + photo.picture_path +
            "\" title=\"" + std::to_string(i + 1) + "\"><img src=\"http://" + host + thumbnail_path_of(photo) +
            "\" width=\"75\" height=\"75\" alt=\"\" /></a></li>\n";
  }
  page += "</ul>\n<div class=\"Pager\">";
  // Page 1 gets no previous link, and the last page gets no next link.
  if (page_number > 1)
    page += "<a href=\"" + album_base + "page" + std::to_string(page_number - 1) +
            utf8_text(u8"/?style=thumbnail\">上一页</a> ");
  page += "<span class=\"Current\">" + std::to_string(page_number) + "</span>";
  if (page_number < pages)
    page += " <a href=\"" + album_base + "page" + std::to_string(page_number + 1) +
            utf8_text(u8"/?style=thumbnail\">下一页</a>");
  page += "</div>\n</body>\n</html>\n";
  return page;
}

// The version is joined before conversion, so it too must exist in GBK; otherwise the
// runtime_error from utf8_to_gbk propagates.
std::string demo_banner_gbk(const std::string& latest_version) {
  return utf8_to_gbk(
      utf8_text(u8"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                u8"\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                u8"<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                u8"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n"
                u8"<title>Velmora 相册下载</title>\n<style type=\"text/css\">\n"
                u8"body { margin: 0; padding: 14px 18px; background: #fbf4e6 url(banner2.png) no-repeat right top; "
                u8"font-family: \"微软雅黑\", sans-serif; font-size: 12px; color: #333; }\n"
                u8"h1 { font-size: 18px; color: #990000; margin: 0 0 8px 0; }\n"
                u8".notes { color: #555; }\n.version { color: #990000; font-weight: bold; }\n"
                u8"</style>\n</head>\n<body>\n<h1>Velmora 相册下载</h1>\n"
                u8"<p>在上方输入相册地址后按回车：单击相册看封面，双击下载整本相册。</p>\n"
                u8"<p class=\"notes\">新版说明：下载更稳定，中断后自动重试；相册列表显示更快。| 发布于 2024-05-20</p>\n"
                u8"<p class=\"version\">最新版本：") +
      latest_version + utf8_text(u8"</p>\n</body>\n</html>\n"));
}

}  // namespace velmora::demo
