// Reading an album-list page: the owner's name and one album per
// "<div class=\"Sets\">" block, field by field, on pages that are well formed
// and on pages that are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/album_list_page.h"
#include "demo/site_pages.h"
#include "shell/history_format.h"
#include "shell/window_words/window_texts.h"
#include "support/test_text.h"
#include "text/gbk_text.h"
#include "web/encoding.h"

namespace velmora {

// Gtest calls this to print an AlbumEntry in a failure message. A text photo count is printed in
// quotes and a number is printed bare, so a count held as "12" can be told apart from one held as
// 12.
void PrintTo(const AlbumEntry& a, std::ostream* out) {
  *out << "{title \"" << a.title << "\", number " << a.album_number << ", cover \"" << a.cover_url << "\", count ";
  if (const std::string* text = std::get_if<std::string>(&a.photo_count))
    *out << "\"" << *text << "\"}";
  else
    *out << std::get<std::int32_t>(a.photo_count) << "}";
}

namespace {

// One album block as the site writes it (user "lin" on host "h"), as program
// text: the site's list of that one album, from its marker to the list's end.
// The number is text so that a test can give one the site never writes: the
// album is written as number 1, and its links then carry `number`.
std::string block(const std::string& number, const std::string& cover_path, const std::string& title, int count) {
  // The block is made by the site's own page writer rather than typed out, so these tests read
  // exactly the markup the demo site serves.
  demo::DemoAlbum album;
  album.number = 1;
  album.cover_path = cover_path;
  // The title is turned into UTF-8 for the demo writer, and the whole page is turned back with
  // utf8_to_text. The block therefore comes out in the same program text as the expected values in
  // the table.
  album.title_html = text_to_utf8(title);
  album.listed_count = count;
  const std::string page = utf8_to_text(demo::album_list_page(demo::DemoUser{"lin", "lin", {album}}, "h"));
  // The block runs from its marker up to the last "</div>" that comes just before the footer. That
  // closing div is left out, and so is everything after it.
  const std::size_t start = page.find("<div class=\"Sets\">");
  const std::size_t end = page.rfind("</div>\n<div id=\"Footer\">");
  // Every "/albums/1/" in the block is rewritten. For example, block("0042", ...) yields links to
  // "/albums/0042/", which gives the reader a number the demo writer would never produce.
  return replace_text(page.substr(start, end - start), "/albums/1/", "/albums/" + number + "/");
}

// One table row: a label that also names the case in gtest output, the page to read, the expected
// owner name, and the albums expected in page order.
struct ScrapeCase {
  const char* what;
  std::string page;
  std::string owner;
  std::vector<AlbumEntry> albums;
};

// Only the label is printed, so a failing row shows its description instead of a dump of the whole
// page.
void PrintTo(const ScrapeCase& c, std::ostream* out) { *out << c.what; }

class ScrapeTable : public ::testing::TestWithParam<ScrapeCase> {};

// The same page goes to the reader that builds the whole list and to the three piecewise readers.
// All four must agree.
TEST_P(ScrapeTable, ReadsOwnerAndEveryAlbum) {
  const ScrapeCase& c = GetParam();
  AlbumListPage page = scrape_album_page(c.page);
  EXPECT_EQ(page.owner_name, c.owner) << c.what;
  EXPECT_EQ(page.albums, c.albums) << c.what;
  // What a reader that keeps no list gets from the same page, piece by piece.
  EXPECT_EQ(album_list_owner(c.page), c.owner) << c.what;
  // album_count must match the list length even when some albums are empty, so an empty block
  // still counts as one album.
  EXPECT_EQ(album_count(c.page), c.albums.size()) << c.what;
  std::vector<AlbumEntry> one_by_one;
  for_each_album(c.page, [&](AlbumEntry album) { one_by_one.push_back(std::move(album)); });
  EXPECT_EQ(one_by_one, c.albums) << c.what;
}

// With this title, the owner is everything between "<title>" and the first 的 after it, which is
// "林".
const std::string head = "<html><head><title>林的相册</title></head><body>\n";

INSTANTIATE_TEST_SUITE_P(
    Pages, ScrapeTable,
    ::testing::Values(
        ScrapeCase{"three albums, in page order",
                   head + block("11", "/a/square.jpg", "春天", 12) + block("12", "/b/square.jpg", "夏天", 3) +
                       block("13", "/c/square.jpg", "秋天", 100) + "</body></html>",
                   "林",
                   {{"春天", 11, "http://h/a/square.jpg", 12},
                    {"夏天", 12, "http://h/b/square.jpg", 3},
                    {"秋天", 13, "http://h/c/square.jpg", 100}}},
        ScrapeCase{"cover only in src_data (lazily loaded)",
                   head + "<div class=\"Sets\"><img class=\"lazyload\" src_data=\"http://h/lazy.jpg\" />"
                          "<a href=\"/photos/lin/albums/5/\" title=\"懒\">x</a><b>2</b></div>",
                   "林",
                   {{"懒", 5, "http://h/lazy.jpg", 2}}},
        ScrapeCase{"both src_data and src: src wins even when it comes later",
                   head + "<div class=\"Sets\"><img src_data=\"http://h/data.jpg\" src=\"http://h/src.jpg\" />"
                          "<a href=\"/photos/lin/albums/6/\" title=\"t\">x</a><b>1</b></div>",
                   "林",
                   {{"t", 6, "http://h/src.jpg", 1}}},
        ScrapeCase{"src present but empty: falls back to src_data",
                   head + "<div class=\"Sets\"><img src=\"\" src_data=\"http://h/data.jpg\" />"
                          "<a href=\"/photos/lin/albums/6/\" title=\"t\">x</a><b>1</b></div>",
                   "林",
                   {{"t", 6, "http://h/data.jpg", 1}}},
        ScrapeCase{
            "album number with leading zeros", head + block("0042", "/c", "t", 1), "林", {{"t", 42, "http://h/c", 1}}},
        ScrapeCase{"album number that does not start with a digit",
                   head + block("x12", "/c", "t", 1),
                   "林",
                   {{"t", 0, "http://h/c", 1}}},
        ScrapeCase{"album number in full-width digits, with a sign and a blank",
                   head + block("１２", "/c", "t", 1) + block(" -7", "/c", "u", 1),
                   "林",
                   {{"t", 12, "http://h/c", 1}, {"u", -7, "http://h/c", 1}}},
        ScrapeCase{"album number beyond 32 bits is clamped",
                   head + block("99999999999", "/c", "t", 1),
                   "林",
                   {{"t", 2147483647, "http://h/c", 1}}},
        ScrapeCase{"the title runs to the first \\\"> even past another attribute",
                   head + "<div class=\"Sets\"><a href=\"/photos/lin/albums/8/\" title=\"雪\" class=\"Seta\">雪</a>"
                          "<b>4</b></div>",
                   "林",
                   {{"雪\" class=\"Seta", 8, "", 4}}},
        ScrapeCase{"character references in the title are kept verbatim",
                   head + block("9", "/c", "Tom &amp; Jerry &#38; &lt;3", 1),
                   "林",
                   {{"Tom &amp; Jerry &#38; &lt;3", 9, "http://h/c", 1}}},
        ScrapeCase{"a block without any marker still gives an album, all empty",
                   head + "<div class=\"Sets\"><p>nothing here</p></div>",
                   "林",
                   {{"", 0, "", ""}}},
        ScrapeCase{"fields missing in one album do not come from the next one",
                   head + "<div class=\"Sets\"><a href=\"/photos/lin/albums/1/\">no title, no cover, no count</a>" +
                       block("2", "/c2", "第二", 7),
                   "林",
                   {{"", 1, "", ""}, {"第二", 2, "http://h/c2", 7}}},
        ScrapeCase{"adjacent markers give an empty album between them",
                   head + "<div class=\"Sets\"><div class=\"Sets\">" + block("3", "/c", "t", 5).substr(18),
                   "林",
                   {{"", 0, "", ""}, {"t", 3, "http://h/c", 5}}},
        ScrapeCase{"a page that ends with the marker gives no album for it",
                   head + block("3", "/c", "t", 5) + "<div class=\"Sets\">",
                   "林",
                   {{"t", 3, "http://h/c", 5}}},
        ScrapeCase{"a page that starts with the marker: nothing precedes the first album",
                   "<div class=\"Sets\">" + block("3", "/c", "t", 5).substr(18),
                   "",
                   {{"t", 3, "http://h/c", 5}}},
        ScrapeCase{"no 的 after <title>: no owner name, albums still read",
                   "<html><head><title>Lin albums</title></head>" + block("3", "/c", "t", 5),
                   "",
                   {{"t", 3, "http://h/c", 5}}},
        ScrapeCase{"的 only before <title>: no owner name", "的<title>Lin</title>", "", {}},
        ScrapeCase{"the owner name ends at the first 的 after <title>", "<title>目的地的相册</title>", "目", {}},
        ScrapeCase{"marker letters in another case do not start an album",
                   head + "<DIV class=\"Sets\">" + block("3", "/c", "t", 5).substr(18),
                   "林",
                   {}},
        ScrapeCase{"a page that is not an album list", "<html><body>404 Not Found</body></html>", "", {}},
        ScrapeCase{"an empty page", "", "", {}}));

// read_album_list_page takes the fetched UTF-8 bytes and converts them before scraping. The
// full-width "３" in the link still reads as album 3, while the count "１２" stays text because it is
// not a plain decimal number.
TEST(AlbumListPage, ConvertsTheFetchedUtf8PageFirst) {
  using testing::u8s;
  // u8s turns the u8 literal into a std::string holding its UTF-8 bytes, which is the form a
  // fetched page arrives in.
  std::string bytes =
      u8s(u8"<title>小林的相册</title><div class=\"Sets\"><img src=\"http://h/c.jpg\"/>"
          u8"<a href=\"/photos/lin/albums/３/\" title=\"海边·夏日\">x</a><b>１２</b>张</div>");
  AlbumListPage page = read_album_list_page(bytes);
  EXPECT_EQ(page.owner_name, "小林");
  ASSERT_EQ(page.albums.size(), 1u);
  EXPECT_EQ(page.albums[0], (AlbumEntry{"海边·夏日", 3, "http://h/c.jpg", "１２"}));
}

// The album number comes from the segment after "/photos/USER/albums/", so
// that "albums" inside a user name, or in a cover's address, reads nothing.
TEST(AlbumListPage, TheAlbumNumberComesFromItsOwnSegment) {
  // A link or cover fragment, and the album number expected from it alone.
  struct Case {
    const char* what;
    std::string piece;
    std::int32_t number;
  };
  // When the path form is present, the number comes after the user segment. For example,
  // "/photos/myalbums/albums/5/" gives 5, not whatever follows the "albums" in the user name.
  // Without the path form, the first "albums/" is used: "/photos/lin/sets/4/" has no albums
  // segment, so the "6" in the trailing text is read.
  const Case cases[] = {
      {"a user name ending in albums", "<a href=\"http://h/photos/myalbums/albums/5/\">", 5},
      {"a user named albums", "<a href=\"http://h/photos/albums/albums/7/\">", 7},
      {"a cover under another user's photos first",
       "<img src=\"http://img/photos/x/albums_cover.jpg\"/><a href=\"/photos/myalbums/albums/12/\">", 12},
      {"an empty user name", "<a href=\"/photos//albums/3/\">", 3},
      {"a Chinese user name", "<a href=\"/photos/林albums/albums/8/\">", 8},
      {"no path form: the first albums/", "<a href=\"http://lin.h/albums/9/\">", 9},
      {"a photos link that never reaches albums", "<a href=\"/photos/lin/sets/4/\">albums/6/", 6},
      {"nothing at all", "<a href=\"/photos/lin", 0},
  };
  // Each fragment is read on its own, so one case cannot lend digits to the next.
  for (const Case& c : cases) EXPECT_EQ(album_number_in_piece(c.piece), c.number) << c.what;

  // The whole page of such a user, as the site writes it.
  demo::DemoAlbum album;
  // The cover path also contains "/photos/myalbums/albums/5/". The page must still give album 5,
  // and exactly one album.
  album.number = 5;
  album.cover_path = "/photos/myalbums/albums/5/cover.jpg";
  album.title_html = "t";
  album.listed_count = 2;
  // The demo writer's UTF-8 output is passed straight in, as if it had just been fetched.
  const AlbumListPage page = read_album_list_page(demo::album_list_page(demo::DemoUser{"myalbums", "m", {album}}, "h"));
  ASSERT_EQ(page.albums.size(), 1u);
  EXPECT_EQ(page.albums[0].album_number, 5);
}

TEST(AlbumListPage, StatusAndHistoryTexts) {
  // The summary is the owner in brackets followed by the album count. An empty owner leaves the
  // brackets empty.
  EXPECT_EQ(album_list_summary("林", 12), "[林] 合计 12个相册");
  EXPECT_EQ(album_list_summary("", 0), "[] 合计 0个相册");
  // A history entry is the address and the owner joined by "|". An empty owner still keeps the
  // "|".
  EXPECT_EQ(history_entry("http://h/photos/lin/albums/", "林"), "http://h/photos/lin/albums/|林");
  EXPECT_EQ(history_entry("http://h/photos/lin/albums/", ""), "http://h/photos/lin/albums/|");
  // The history's separator never survives, not even one that folding makes.
  EXPECT_EQ(history_entry("A", "*|*|*|x"), "A|x");
  EXPECT_EQ(history_entry("A", "||*||*|*||"), "A|||||");
  // A "|" that is the second byte of a double-byte character starts no separator.
  EXPECT_EQ(history_entry("A", "\x81|*|x"), "A|\x81|*|x");
}

// The photo count between <b> and <: a number only when the page writes a
// plain decimal number that reads back the same, else the page's text. Either
// way the row shows what the page wrote, with the measure word.
TEST(AlbumListPage, ThePhotoCountIsANumberOnlyWhenThePageWritesOne) {
  // A count as the page writes it, and the PhotoCount it must read as: an int32 or the page's own
  // text.
  struct Case {
    const char* what;
    std::string given;
    PhotoCount count;
  };
  // Twenty-five digits are far past any 32-bit count, so they must stay text and not be clamped
  // the way album numbers are.
  const std::string digits_25 = "1234567890123456789012345";
  // A count is a number only if it reads back the same. "012" reads as 12 and prints as "12", so
  // it stays text. "2147483648" is one past the largest int32, so it stays text too.
  const Case cases[] = {
      {"a plain number", "12", 12},
      {"no photos", "0", 0},
      {"the largest 32-bit count", "2147483647", 2147483647},
      {"empty", "", ""},
      {"a fraction", "1.5", "1.5"},
      {"full-width digits", "１２", "１２"},
      {"a blank before", " 7", " 7"},
      {"a leading zero", "012", "012"},
      {"a sign", "+3", "+3"},
      {"one past 32 bits", "2147483648", "2147483648"},
      {"25 digits", digits_25, digits_25},
      {"digits, then a word", "12张", "12张"},
  };
  // Each count is checked three ways: read alone, read from a minimal album block, and shown as
  // row text with the measure word.
  for (const Case& c : cases) {
    EXPECT_EQ(read_photo_count(c.given), c.count) << c.what;
    const std::string page =
        "<div class=\"Sets\"><a href=\"/photos/lin/albums/1/\" title=\"t\">t</a><p><b>" + c.given + "</b>张</p></div>";
    const AlbumListPage read = scrape_album_page(page);
    ASSERT_EQ(read.albums.size(), 1u) << c.what;
    EXPECT_EQ(read.albums[0].photo_count, c.count) << c.what;
    // The row shows exactly what the page wrote. The number 12 becomes "12张", and the empty text
    // becomes "张" alone.
    EXPECT_EQ(photo_count_text(read.albums[0].photo_count), c.given + "张") << c.what;
  }
}

}  // namespace
}  // namespace velmora
