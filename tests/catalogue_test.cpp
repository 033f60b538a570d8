// The album catalogue: the address check, the preview page, and the whole
// road of an address (check, scrape, list, history, preview) driven through a
// recording window against the demo album site on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalogue/address_check.h"
#include "catalogue/album_address.h"
#include "catalogue/album_list.h"
#include "catalogue/album_preview.h"
#include "catalogue/catalogue_state.h"
#include "catalogue/listed_albums.h"
#include "catalogue/preview_page.h"
#include "demo/demo_site.h"
#include "demo/site_pages.h"
#include "shell/app_state.h"
#include "shell/events.h"
#include "shell/ini_file.h"
#include "shell/window_words/window_views.h"
#include "support/recording_views.h"
#include "support/recording_window.h"
#include "support/test_text.h"
#include "text/gbk_text.h"
#include "web/encoding.h"
#include "web/hosts.h"
#include "web/http_limits.h"
#include "web/page_request.h"

namespace velmora {
namespace {

// ---------------------------------------------------------------------------
// The accepted address forms

struct AddressCase {
  const char* what;
  std::string typed;
  std::string address;  // after the scheme step
  std::string user;     // empty: rejected
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.what; }

class AddressForms : public ::testing::TestWithParam<AddressCase> {};

constexpr const char* album_host = "photos.test:8080";

TEST_P(AddressForms, SchemeAndUser) {
  const AddressCase& c = GetParam();
  const std::string address = with_scheme(c.typed, "http://");
  EXPECT_EQ(address, c.address) << c.what;
  EXPECT_EQ(site_user_in_address(address, album_host), c.user) << c.what;
  const CheckedAddress checked = check_address_text(c.typed, "http://", album_host);
  EXPECT_EQ(checked.address, c.address) << c.what;
  EXPECT_EQ(checked.user, c.user) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Typed, AddressForms,
    ::testing::Values(
        AddressCase{"path form", "http://photos.test:8080/photos/alice/albums/",
                    "http://photos.test:8080/photos/alice/albums/", "alice"},
        AddressCase{"path form without a scheme gets one", "photos.test:8080/photos/alice/albums/",
                    "http://photos.test:8080/photos/alice/albums/", "alice"},
        AddressCase{"path form without the closing slash", "http://photos.test:8080/photos/alice",
                    "http://photos.test:8080/photos/alice", ""},
        AddressCase{"path form with an empty name", "http://photos.test:8080/photos//albums/",
                    "http://photos.test:8080/photos//albums/", ""},
        AddressCase{"sub-domain form", "http://alice.photos.test:8080/", "http://alice.photos.test:8080/", "alice"},
        AddressCase{"sub-domain form typed alone", "alice.photos.test:8080", "http://alice.photos.test:8080", "alice"},
        AddressCase{"the path form wins over the sub-domain form", "http://bob.photos.test:8080/photos/alice/albums/",
                    "http://bob.photos.test:8080/photos/alice/albums/", "alice"},
        AddressCase{"a Chinese user name", "http://photos.test:8080/photos/小林/albums/",
                    "http://photos.test:8080/photos/小林/albums/", "小林"},
        AddressCase{"a scheme further in gets no second one", " http://photos.test:8080/photos/bob/albums/",
                    " http://photos.test:8080/photos/bob/albums/", "bob"},
        AddressCase{"a scheme in capitals is not recognised, the path form still fits",
                    "HTTP://photos.test:8080/photos/carol/albums/",
                    "http://HTTP://photos.test:8080/photos/carol/albums/", "carol"},
        AddressCase{"the secure scheme is taken as it is", "https://photos.test:8080/photos/dave/albums/",
                    "https://photos.test:8080/photos/dave/albums/", "dave"},
        AddressCase{"sub-domain form with the secure scheme", "https://alice.photos.test:8080/",
                    "https://alice.photos.test:8080/", "alice"},
        AddressCase{"the secure scheme in capitals is not recognised", "HTTPS://photos.test:8080/photos/dave/albums/",
                    "http://HTTPS://photos.test:8080/photos/dave/albums/", "dave"},
        AddressCase{"the secure scheme further in gets no second one", " https://alice.photos.test:8080/",
                    " https://alice.photos.test:8080/", "alice"},
        AddressCase{"the host in capitals matches neither form", "http://PHOTOS.TEST:8080/photos/erin/albums/",
                    "http://PHOTOS.TEST:8080/photos/erin/albums/", ""},
        AddressCase{"another host that carries the album host further on",
                    "http://evil.example/?next=mallory.photos.test:8080/",
                    "http://evil.example/?next=mallory.photos.test:8080/", "evil.example/?next=mallory"},
        AddressCase{"another site altogether", "http://example.com/alice/", "http://example.com/alice/", ""}));

// A build for sites that serve TLS completes a bare address with https://,
// and leaves a typed scheme as it is, http:// included.
TEST(AddressForms, ABuildOverTlsCompletesWithHttps) {
  struct Row {
    const char* what;
    std::string typed, address, user;
  };
  const Row rows[] = {
      {"path form", "photos.test:8080/photos/alice/albums/", "https://photos.test:8080/photos/alice/albums/", "alice"},
      {"sub-domain form", "alice.photos.test:8080", "https://alice.photos.test:8080", "alice"},
      {"typed http stays", "http://photos.test:8080/photos/bob/albums/", "http://photos.test:8080/photos/bob/albums/",
       "bob"},
  };
  for (const Row& row : rows) {
    const CheckedAddress checked = check_address_text(row.typed, "https://", album_host);
    EXPECT_EQ(checked.address, row.address) << row.what;
    EXPECT_EQ(checked.user, row.user) << row.what;
  }
}

// ---------------------------------------------------------------------------
// The preview page

// The text between the first `before` in `page` and the next `after`;
// "(missing)" when either is not there.
std::string text_in(const std::string& page, const std::string& before, const std::string& after) {
  const std::size_t from = page.find(before);
  if (from == std::string::npos) return "(missing)";
  const std::size_t begin = from + before.size();
  const std::size_t to = page.find(after, begin);
  if (to == std::string::npos) return "(missing)";
  return page.substr(begin, to - begin);
}

TEST(PreviewPage, WorkedExampleShowsTheCardInItsElements) {
  // User alice, album 42, cover C, title T, count 12张.
  const std::string page =
      build_preview_page("http://", "photos.test:8080", "updates.test:81", {"alice", 42, "C", "T", "12张"});
  const std::string head = preview_page_head("http://", "photos.test:8080", "updates.test:81");
  ASSERT_EQ(page.substr(0, head.size()), head);
  EXPECT_EQ(page.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"", 0), 0u);
  EXPECT_NE(head.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />"), std::string::npos);
  // The style sheet sits in the head and styles the card's classes.
  const std::string style = text_in(head, "<head>", "</head>");
  EXPECT_NE(style.find("<style type=\"text/css\">"), std::string::npos) << style;
  for (const char* rule : {".Sets {", ".SetCase {", ".SetCaseStar {", ".Seta:link {", "body {"})
    EXPECT_NE(style.find(rule), std::string::npos) << rule;

  // The card: the album's link around the cover, the title linked to the
  // album, the count; the user name follows the head at once.
  const std::string album = "http://photos.test:8080/photos/alice/albums/42/";
  EXPECT_EQ(page.substr(head.size(), 5), "alice");
  EXPECT_EQ(text_in(page, "<DIV class=Sets> <DIV class=SetCase><A target=blank href=", ">"), album);
  EXPECT_EQ(text_in(page, "<IMG class=setThumb alt='' src='", "'"), "C");
  EXPECT_EQ(text_in(page, "<H4><A target=blank class=Seta href='" + album + "'>", "</A></H4>"), "T");
  EXPECT_EQ(text_in(page, "<P><B>", "</B>"), "12张图片");
  EXPECT_EQ(page.substr(page.size() - 14), "</BODY></HTML>");
}

TEST(PreviewPage, HostNamesFilledInAndLinesEndInCrLf) {
  const std::string head = preview_page_head("http://", "photos.test:8080", "updates.test:81");
  // The card's frames come from the album site, the background from the
  // update site.
  EXPECT_NE(head.find("url(http://photos.test:8080/img/set_case.gif)"), std::string::npos);
  EXPECT_NE(head.find("url(http://photos.test:8080/img/set_case_star.gif)"), std::string::npos);
  EXPECT_NE(head.find("url(http://updates.test:81/quillbay/velmoraget/banner2.png)"), std::string::npos);
  // Every address is on one of the two hosts, or the document type's own.
  for (std::size_t at = head.find("http://"); at != std::string::npos; at = head.find("http://", at + 1)) {
    const std::string address = head.substr(at, 40);
    EXPECT_TRUE(address.rfind("http://photos.test:8080/", 0) == 0 || address.rfind("http://updates.test:81/", 0) == 0 ||
                address.rfind("http://www.w3.org/", 0) == 0)
        << address;
  }
  // A build that reads the sites over TLS links them so, and leaves no
  // address of theirs in the clear.
  const std::string secure =
      build_preview_page("https://", "photos.test:8080", "updates.test:81", {"alice", 42, "C", "T", "1张"});
  EXPECT_NE(secure.find("url(https://photos.test:8080/img/set_case.gif)"), std::string::npos);
  EXPECT_NE(secure.find("url(https://updates.test:81/quillbay/velmoraget/banner2.png)"), std::string::npos);
  EXPECT_NE(secure.find("href=https://photos.test:8080/photos/alice/albums/42/>"), std::string::npos) << secure;
  EXPECT_NE(secure.find("href='https://photos.test:8080/photos/alice/albums/42/'"), std::string::npos) << secure;
  EXPECT_EQ(secure.find("http://photos.test"), std::string::npos);
  EXPECT_EQ(secure.find("http://updates.test"), std::string::npos);
  // Every line of the head ends in CR LF; the last, which the card goes on,
  // has no line end; the card adds none.
  std::size_t lines = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n') {
      ++lines;
      EXPECT_TRUE(i > 0 && head[i - 1] == '\r') << "a bare LF at " << i;
    } else if (head[i] == '\r') {
      EXPECT_TRUE(i + 1 < head.size() && head[i + 1] == '\n') << "a bare CR at " << i;
    }
  }
  EXPECT_GT(lines, 10u);
  const std::string link_opening = "<A target=blank href=http://photos.test:8080/photos/";
  EXPECT_EQ(head.substr(head.size() - link_opening.size()), link_opening) << "the head ends before the user name";
  const std::string page =
      build_preview_page("http://", "photos.test:8080", "updates.test:81", {"alice", 42, "C", "T", "12张"});
  EXPECT_EQ(page.find_first_of("\r\n", head.size()), std::string::npos);
}

TEST(PreviewPage, NegativeNumberAndEmptyCoverAndName) {
  // After a rejected address the user name is empty; an album without cover
  // still gets its frame.
  PreviewCard card{"", -5, "", "T", "张"};
  const std::string page = build_preview_page("http://", "photos.test:8080", "updates.test:81", card);
  const std::string head = preview_page_head("http://", "photos.test:8080", "updates.test:81");
  EXPECT_EQ(page.substr(head.size()),
            "/albums/-5/><IMG class=setThumb alt='' src='' width=75 height=75></A> </DIV> <H4><A target=blank "
            "class=Seta href='http://photos.test:8080/photos//albums/-5/'>T</A></H4> <P><B>张图片</B> </P></DIV>"
            "</BODY></HTML>");
}

TEST(PreviewPage, HostileTextsStayText) {
  // A title that would open a script, covers and counts that would leave
  // their attribute, and a typed user name with a blank (the first link's
  // address is not quoted). The site's own &amp; must reach the view as it is.
  PreviewCard card{"x onmouseover=alert(1) <b>", 7, "c.jpg' onerror='alert(2)",
                   "<script>alert(\"t\")</script> Tom &amp; 'Jerry'", "<i>3</i>张"};
  const std::string page = build_preview_page("http://", "photos.test:8080", "updates.test:81", card);
  const std::string head = preview_page_head("http://", "photos.test:8080", "updates.test:81");
  ASSERT_EQ(page.substr(0, head.size()), head);
  EXPECT_EQ(page.substr(head.size()),
            "x%20onmouseover=alert(1)%20&lt;b&gt;/albums/7/><IMG class=setThumb alt='' "
            "src='c.jpg&#39; onerror=&#39;alert(2)' width=75 height=75></A> </DIV> <H4><A target=blank class=Seta "
            "href='http://photos.test:8080/photos/x%20onmouseover=alert(1)%20&lt;b&gt;/albums/7/'>"
            "&lt;script&gt;alert(&quot;t&quot;)&lt;/script&gt; Tom &amp; &#39;Jerry&#39;</A></H4> "
            "<P><B>&lt;i&gt;3&lt;/i&gt;张图片</B> </P></DIV></BODY></HTML>");
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(PreviewPage, EscapingLeavesDoubleByteCharactersAlone) {
  // Second bytes of GBK characters are never below 0x40, so no character can
  // hide one of the four escaped bytes; 0x5C (backslash) and 0x7C are
  // ordinary second bytes and stay.
  EXPECT_EQ(escape_html_text("\xB1\\\xD6\x7C<'\"&>"), "\xB1\\\xD6\x7C&lt;&#39;&quot;&&gt;");
  EXPECT_EQ(escape_html_text(""), "");
  EXPECT_EQ(escape_html_text("春天 &#38; 夏天"), "春天 &#38; 夏天");
}

// What a click reads of a listed album: its texts as the list's cells hand
// them back (at most 259 bytes, cut between characters), and for a row that is
// not listed, what an empty row gives.
TEST(ClickedAlbum, ReadsTheListedAlbumAsItsCellsHandItBack) {
  std::string long_title = "x";
  for (int i = 0; i < 200; ++i) long_title += "相";  // 401 bytes
  CatalogueState state;
  state.site_user = "lin";
  state.albums = {AlbumEntry{long_title, 7, "http://c/7.jpg", 12}, AlbumEntry{"短", -5, "", ""}};
  std::string all_double;
  for (int i = 0; i < 200; ++i) all_double += "相";  // 400 bytes: 259 would cut a character
  state.albums.push_back(AlbumEntry{all_double, 8, "", 3});

  const ClickedAlbum first = clicked_album(state, 0);
  EXPECT_EQ(first.site_user, "lin");
  EXPECT_EQ(first.album_number, 7);
  EXPECT_EQ(first.title, long_title.substr(0, 259)) << "259 bytes end after the 129th character";
  EXPECT_EQ(first.photo_count, PhotoCount{12});
  EXPECT_EQ(first.cover_url, "http://c/7.jpg");
  EXPECT_EQ(clicked_album(state, 1).album_number, -5);
  EXPECT_EQ(clicked_album(state, 2).title, all_double.substr(0, 258));

  for (int row : {3, -1}) {
    const ClickedAlbum none = clicked_album(state, row);
    EXPECT_EQ(none.site_user, "lin") << row;
    EXPECT_EQ(none.album_number, 0) << row;
    EXPECT_EQ(none.title, "") << row;
    EXPECT_EQ(none.photo_count, std::nullopt) << row;
    EXPECT_EQ(none.cover_url, "") << row;
  }
}

// The card repeats the row's column 1 as its cell hands it back: the window's
// words for the count, cut like every cell. A row that is not listed has an
// empty cell.
TEST(ClickedAlbum, ThePreviewCardRepeatsTheRowsCountCell) {
  testing::RecordingWindow window;
  WindowViews views(window);
  CatalogueState state;
  state.site_user = "lin";
  const std::string nines(300, '9');  // too large for a number: the page's text
  state.albums = {AlbumEntry{"t", 1, "", 0}, AlbumEntry{"t", 2, "", "１２"}, AlbumEntry{"t", 3, "", nines},
                  AlbumEntry{"t", 4, "", ""}};
  const Hosts hosts{"photos.test:8080", "updates.test:81"};
  const std::string expected[] = {"0张", "１２张", nines.substr(0, 259), "张", ""};
  for (int row = 0; row < 5; ++row) {
    show_album_preview(state, views, hosts, row);
    EXPECT_EQ(text_in(window.preview(), "<P><B>", "图片</B>"), expected[row]) << row;
  }
}

// ---------------------------------------------------------------------------
// The road of an address, through a recording window, against the demo site

using namespace std::chrono_literals;

// A recording window that also checks, at every row it is given, that the
// row's album (with its cover address) is already listed in the catalogue (a
// click on a row may come at any moment and must find it there).
class CoverCheckingWindow : public testing::RecordingWindow {
 public:
  CatalogueState* catalogue = nullptr;
  std::atomic<int> rows_before_their_cover{0};

  void append_albums(const std::vector<AlbumRow>& rows) override {
    check(rows.size());
    RecordingWindow::append_albums(rows);
  }

 private:
  void check(std::size_t new_rows) {
    std::size_t covers;
    {
      std::lock_guard lock(catalogue->mutex);
      covers = catalogue->albums.size();
    }
    if (covers < rows().size() + new_rows) ++rows_before_their_cover;
  }
};

demo::DemoAlbum demo_album(const std::string& user, std::int32_t number, std::u8string_view title_html,
                           bool cover_in_src_data, int photos) {
  demo::DemoAlbum album;
  album.number = number;
  album.title_html = testing::u8s(title_html);
  const std::string base = "/photos/" + user + "/albums/" + std::to_string(number) + "/";
  album.cover_path = base + "p1/square.jpg";
  album.cover_in_src_data = cover_in_src_data;
  for (int i = 1; i <= photos; ++i)
    album.photos.push_back(demo::DemoPhoto{base + "p" + std::to_string(i) + "/big.jpg", "\xFF\xD8\xFF\xD9"});
  return album;
}

demo::SiteContent road_content() {
  demo::SiteContent content;
  content.users.push_back(
      demo::DemoUser{"lin",
                     testing::u8s(u8"小林"),
                     {demo_album("lin", 11, u8"春天", false, 3), demo_album("lin", 12, u8"Tom &amp; Jerry", false, 5),
                      demo_album("lin", 13, u8"懒加载", true, 1),
                      demo_album("lin", 14, u8"<script>alert(\"x\")</script> &amp; 'Tom'", false, 2)}});
  content.users.push_back(demo::DemoUser{"bo", testing::u8s(u8"阿波"), {demo_album("bo", 21, u8"冬天", false, 4)}});
  demo::DemoUser many{"many", testing::u8s(u8"许多"), {}};
  for (int i = 1; i <= 1500; ++i) many.albums.push_back(demo_album("many", 1000 + i, u8"相册", false, 1));
  content.users.push_back(std::move(many));
  return content;
}

using RowTuple = std::tuple<std::string, std::int32_t, std::string>;
std::vector<RowTuple> as_tuples(const std::vector<AlbumRow>& rows) {
  std::vector<RowTuple> tuples;
  for (const AlbumRow& row : rows) tuples.emplace_back(row.title, row.album_number, row.count_text);
  return tuples;
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

std::size_t index_of(const std::vector<std::string>& calls, const std::string& name, std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i] == name) return i;
  return std::string::npos;
}

class CatalogueRoad : public ::testing::Test {
 protected:
  virtual demo::SiteContent content() { return road_content(); }

  void SetUp() override {
    site = std::make_unique<demo::DemoSite>(content());
    ASSERT_TRUE(site->start()) << "the demo site did not start";
    host = "localhost:" + std::to_string(site->port());
    update_host = "127.0.0.1:" + std::to_string(site->port());
    app =
        std::make_unique<AppState>(window, Hosts{host, update_host}, ProgramFiles{dir.path() / "velmora", dir.path()});
    window.catalogue = &app->catalogue;
  }
  void TearDown() override {
    app.reset();  // waits for the scrape
    site->stop();
  }

  // Types `text` into the address box and releases Enter there.
  void enter(const std::string& text) {
    window.set_url_text(text);
    open_address(*app, text);
  }
  void await_scrape() { ASSERT_TRUE(app->threads.wait_idle(30s)) << "the scrape did not end within 30 s"; }

  std::string list_address(const std::string& user) { return "http://" + host + "/photos/" + user + "/albums/"; }
  // The cover address as the demo site writes it into the list page.
  std::string cover(const std::string& user, int number) {
    return "http://" + host + "/photos/" + user + "/albums/" + std::to_string(number) + "/p1/square.jpg";
  }
  std::vector<RowTuple> lin_rows() {
    return {{"春天", 11, "3张"},
            {"Tom &amp; Jerry", 12, "5张"},
            {"懒加载", 13, "1张"},
            {"<script>alert(\"x\")</script> &amp; 'Tom'", 14, "2张"}};
  }
  std::vector<std::string> lin_covers() {
    return {cover("lin", 11), cover("lin", 12), cover("lin", 13), cover("lin", 14)};
  }

  std::vector<std::string> cover_urls() {
    std::lock_guard lock(app->catalogue.mutex);
    std::vector<std::string> covers;
    for (const AlbumEntry& album : app->catalogue.albums) covers.push_back(album.cover_url);
    return covers;
  }
  std::string site_user() {
    std::lock_guard lock(app->catalogue.mutex);
    return app->catalogue.site_user;
  }
  std::filesystem::path settings_file() { return dir.path() / "cfg.ini"; }
  std::string settings() { return testing::read_file(settings_file()); }
  std::size_t requests_for(const std::string& target_part) {
    std::size_t n = 0;
    for (const auto& request : site->requests())
      if (request.target.find(target_part) != std::string::npos) ++n;
    return n;
  }

  testing::TempDir dir;
  CoverCheckingWindow window;
  std::unique_ptr<demo::DemoSite> site;
  std::unique_ptr<AppState> app;
  std::string host, update_host;
};

TEST_F(CatalogueRoad, PathFormWithoutSchemeListsEveryAlbum) {
  enter(host + "/photos/lin/albums/");
  EXPECT_EQ(window.url_text(), list_address("lin")) << "the completed address shows in the box";
  await_scrape();

  EXPECT_EQ(as_tuples(window.rows()), lin_rows());
  EXPECT_EQ(cover_urls(), lin_covers());
  EXPECT_EQ(window.status_text(), "[小林] 合计 4个相册");
  EXPECT_TRUE(window.enter_enabled());
  EXPECT_NE(settings().find("|*|" + list_address("lin") + "|小林"), std::string::npos) << settings();
  EXPECT_EQ(window.rows_before_their_cover, 0);

  // The button is locked before the list is emptied and given back last.
  const auto calls = window.calls();
  const std::size_t disabled = index_of(calls, "disable_enter");
  const std::size_t emptied = index_of(calls, "delete_all_albums");
  ASSERT_NE(disabled, std::string::npos);
  ASSERT_NE(emptied, std::string::npos);
  EXPECT_LT(disabled, emptied);
  EXPECT_LT(emptied, index_of(calls, "append_albums"));
  EXPECT_EQ(calls.back(), "enable_enter");
  EXPECT_EQ(index_of(calls, "append_album"), std::string::npos) << "rows go in batches";
}

TEST_F(CatalogueRoad, SubDomainFormListsTheSameAlbums) {
  enter("lin." + host);
  EXPECT_EQ(window.url_text(), "http://lin." + host);
  EXPECT_EQ(site_user(), "lin");
  await_scrape();

  EXPECT_EQ(as_tuples(window.rows()), lin_rows());
  EXPECT_EQ(window.status_text(), "[小林] 合计 4个相册");
  EXPECT_TRUE(window.enter_enabled());
  EXPECT_NE(settings().find("|*|http://lin." + host + "|小林"), std::string::npos) << settings();
  bool asked_for_the_user_host = false;
  for (const auto& request : site->requests())
    if (request.host == "lin." + host && request.target == "/") asked_for_the_user_host = true;
  EXPECT_TRUE(asked_for_the_user_host);
}

TEST_F(CatalogueRoad, PreviewOfListedAlbums) {
  enter(list_address("lin"));
  await_scrape();
  const std::string head = preview_page_head("http://", host, update_host);

  // The album whose cover the page names in src_data only.
  show_album_preview(app->catalogue, app->views, app->hosts, 2);
  const std::string expected =
      build_preview_page("http://", host, update_host, PreviewCard{"lin", 13, cover("lin", 13), "懒加载", "1张"});
  EXPECT_EQ(window.preview(), expected);
  EXPECT_EQ(window.clipboard(), expected);
  EXPECT_EQ(window.preview().substr(head.size()),
            "lin/albums/13/><IMG class=setThumb alt='' src='" + cover("lin", 13) +
                "' width=75 height=75></A> </DIV> <H4><A target=blank class=Seta href='http://" + host +
                "/photos/lin/albums/13/'>懒加载</A></H4> <P><B>1张图片</B> </P></DIV></BODY></HTML>");

  // A hostile title shows as text; the site's &amp; stays a reference.
  show_album_preview(app->catalogue, app->views, app->hosts, 3);
  EXPECT_EQ(window.preview().substr(0, head.size()), head);
  EXPECT_EQ(window.preview().substr(head.size()),
            "lin/albums/14/><IMG class=setThumb alt='' src='" + cover("lin", 14) +
                "' width=75 height=75></A> </DIV> <H4><A target=blank class=Seta href='http://" + host +
                "/photos/lin/albums/14/'>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;Tom&#39;"
                "</A></H4> <P><B>2张图片</B> </P></DIV></BODY></HTML>");
  EXPECT_EQ(window.clipboard(), window.preview());

  // A click outside the rows changes neither the view nor the clipboard.
  const std::size_t calls_before = window.calls().size();
  const std::string page_before = window.preview();
  show_album_preview(app->catalogue, app->views, app->hosts, -1);
  EXPECT_EQ(window.calls().size(), calls_before);
  EXPECT_EQ(window.preview(), page_before);
  EXPECT_EQ(window.clipboard(), page_before);
}

TEST_F(CatalogueRoad, RejectedAddressLeavesTheListAsItWas) {
  enter(list_address("lin"));
  await_scrape();
  const auto rows = window.rows();
  const auto covers = cover_urls();
  const std::size_t requests = site->requests().size();

  const std::string typed = "http://" + host + "/photos/lin";
  enter(typed);
  EXPECT_EQ(window.status_text(), "网址有误");
  EXPECT_EQ(as_tuples(window.rows()), as_tuples(rows));
  EXPECT_EQ(cover_urls(), covers);
  EXPECT_TRUE(window.enter_enabled());
  EXPECT_EQ(app->threads.running(), 0);
  EXPECT_EQ(site->requests().size(), requests);
  EXPECT_EQ(window.url_text(), typed);
  EXPECT_EQ(site_user(), "");

  // The old rows still preview, now with no user in their links.
  show_album_preview(app->catalogue, app->views, app->hosts, 0);
  EXPECT_NE(window.preview().find("href='http://" + host + "/photos//albums/11/'"), std::string::npos);
  EXPECT_NE(window.preview().find("src='" + cover("lin", 11) + "'"), std::string::npos);
}

TEST_F(CatalogueRoad, EmptyBoxChangesNothingButTheAddress) {
  enter(list_address("lin"));
  await_scrape();
  const std::size_t calls = window.calls().size();
  enter("");
  EXPECT_EQ(window.calls().size(), calls + 1) << "only the test's own typing";
  EXPECT_EQ(app->threads.running(), 0);
  EXPECT_EQ(site_user(), "lin");
  EXPECT_EQ(window.status_text(), "[小林] 合计 4个相册");
}

TEST_F(CatalogueRoad, EnterDuringAScrapeStartsNoSecondOne) {
  // The list page of lin is held back until the test lets it go.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  auto open_gate = [&] {
    std::lock_guard lock(gate_mutex);
    open = true;
    gate.notify_all();
  };
  site->set_override([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/photos/lin/albums/") == 0) {
      std::unique_lock lock(gate_mutex);
      gate.wait_for(lock, 30s, [&] { return open; });
    }
    return std::nullopt;
  });
  struct OpenAtExit {
    std::function<void()> f;
    ~OpenAtExit() { f(); }
  } open_at_exit{open_gate};

  enter(list_address("lin"));
  ASSERT_TRUE(window.wait_until([&] { return index_of(window.calls(), "delete_all_albums") != std::string::npos; }));
  EXPECT_FALSE(window.enter_enabled());

  enter(list_address("bo"));
  enter("bo." + host);
  EXPECT_EQ(site_user(), "lin");
  EXPECT_EQ(app->threads.running(), 1);
  EXPECT_FALSE(window.enter_enabled());

  open_gate();
  await_scrape();
  EXPECT_EQ(as_tuples(window.rows()), lin_rows());
  EXPECT_EQ(window.status_text(), "[小林] 合计 4个相册");
  EXPECT_EQ(requests_for("/photos/bo/"), 0u);
  EXPECT_EQ(settings().find("阿波"), std::string::npos);
  EXPECT_TRUE(window.enter_enabled());

  // Once the scrape has ended, Enter works again and the new list replaces the old one.
  enter(list_address("bo"));
  await_scrape();
  EXPECT_EQ(as_tuples(window.rows()), (std::vector<RowTuple>{{"冬天", 21, "4张"}}));
  EXPECT_EQ(cover_urls(), std::vector<std::string>{cover("bo", 21)});
  EXPECT_EQ(window.status_text(), "[阿波] 合计 1个相册");
}

TEST_F(CatalogueRoad, RefusedThreadGivesTheButtonBack) {
  app->threads.refuse_next_starts(1);
  enter(list_address("lin"));
  EXPECT_TRUE(window.enter_enabled());
  const auto calls = window.calls();
  EXPECT_LT(index_of(calls, "disable_enter"), index_of(calls, "enable_enter"));
  EXPECT_EQ(app->threads.running(), 0);
  EXPECT_TRUE(window.rows().empty());

  enter(list_address("lin"));
  await_scrape();
  EXPECT_EQ(as_tuples(window.rows()), lin_rows());
}

TEST_F(CatalogueRoad, FailedFetchEmptiesTheListAndRemembersNothing) {
  enter(list_address("bo"));
  await_scrape();
  ASSERT_EQ(window.rows().size(), 1u);
  const std::string history = settings();

  site->set_override([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/photos/lin/") != 0) return std::nullopt;
    demo::Answer broken;
    broken.body = "<title>x的</title>";
    broken.drop_after = 0;  // the connection closes before any byte of the body
    return broken;
  });
  enter(list_address("lin"));
  await_scrape();
  EXPECT_TRUE(window.rows().empty());
  EXPECT_TRUE(cover_urls().empty());
  EXPECT_EQ(window.status_text(), "[] 合计 0个相册");
  EXPECT_TRUE(window.enter_enabled());
  EXPECT_EQ(settings(), history);
}

// Each way an address check and its scrape can end reaches the front end as
// a ListOutcome with its facts; the window shows the same texts as ever.
TEST_F(CatalogueRoad, EveryListOutcomeCarriesItsFacts) {
  testing::RecordingViews views(window);
  const auto check = [&](const std::string& typed) {
    check_album_address(app->catalogue, views, app->threads, app->hosts, typed, {});
    EXPECT_TRUE(app->threads.wait_idle(30s)) << "the scrape did not end within 30 s";
    return views.list_outcomes().back();
  };
  site->set_override([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/photos/cut/") == 0) {
      demo::Answer cut;
      cut.body = "<title>x的</title>";
      cut.drop_after = 0;
      return cut;
    }
    if (request.target.find("/photos/empty/") != 0) return std::nullopt;
    demo::Answer empty;
    empty.body = testing::u8s(u8"<html><head><title>空空的相册</title></head><body></body></html>");
    return empty;
  });

  ListOutcome outcome = check(list_address("lin"));
  EXPECT_EQ(outcome.kind, ListOutcome::Kind::listed);
  EXPECT_EQ(outcome.address, list_address("lin"));
  EXPECT_EQ(outcome.owner_name, "小林");
  EXPECT_EQ(outcome.album_count, 4u);
  EXPECT_EQ(outcome.http_status, 200);
  EXPECT_EQ(outcome.cause, FailureCause::none);

  outcome = check(host + "/photos/empty/albums/");
  EXPECT_EQ(outcome.kind, ListOutcome::Kind::no_album);
  EXPECT_EQ(outcome.address, "http://" + host + "/photos/empty/albums/") << "completed with the scheme";
  EXPECT_EQ(outcome.owner_name, "空空");
  EXPECT_EQ(outcome.album_count, 0u);
  EXPECT_EQ(window.status_text(), "[空空] 合计 0个相册");

  outcome = check("http://" + host + "/people/lin/");
  EXPECT_EQ(outcome.kind, ListOutcome::Kind::wrong_address);
  EXPECT_EQ(outcome.address, "http://" + host + "/people/lin/");
  EXPECT_EQ(window.status_text(), "网址有误");

  outcome = check(list_address("nobody"));
  EXPECT_EQ(outcome.kind, ListOutcome::Kind::unread);
  EXPECT_EQ(outcome.cause, FailureCause::error_status);
  EXPECT_EQ(outcome.http_status, 404);
  EXPECT_EQ(outcome.album_count, 0u);
  EXPECT_EQ(window.status_text(), "[] 合计 0个相册");

  outcome = check(list_address("cut"));
  EXPECT_EQ(outcome.kind, ListOutcome::Kind::unread);
  EXPECT_EQ(outcome.cause, FailureCause::broken_off);

  site->stop();
  outcome = check(list_address("lin"));
  EXPECT_EQ(outcome.kind, ListOutcome::Kind::unread);
  EXPECT_EQ(outcome.cause, FailureCause::no_answer);
  EXPECT_EQ(outcome.http_status, 0);
  EXPECT_EQ(window.status_text(), "[] 合计 0个相册");
  EXPECT_TRUE(window.enter_enabled());
}

// The list read for a front end that keeps no album (the terminal's) ends
// as the scrape does on every answer, and its page holds the very albums the
// scrape lists.
TEST_F(CatalogueRoad, TheListReadAloneEndsAsTheScrapeDoes) {
  const std::string list_page = fetch_page_bytes(list_address("lin"));
  ASSERT_NE(list_page.find("SetCase"), std::string::npos) << "the page is not the album list";
  struct Case {
    const char* what;
    std::function<void(demo::Answer&)> answer;  // makes the answer out of the page as the site serves it
    ListOutcome::Kind kind;
    FailureCause cause;
  };
  using Kind = ListOutcome::Kind;
  using Cause = FailureCause;
  const Case cases[] = {
      {"as served", [](demo::Answer&) {}, Kind::listed, Cause::none},
      {"gzip-compressed",
       [](demo::Answer& a) {
         a.body = demo::compressed(a.body, 31);
         a.headers.emplace_back("Content-Encoding", "gzip");
       },
       Kind::listed, Cause::none},
      {"chunked", [](demo::Answer& a) { a.declare_length = false; }, Kind::listed, Cause::none},
      {"broken UTF-8, a title cut mid-character and the page too",
       [](demo::Answer& a) {
         a.body = replace_text(a.body, testing::u8s(u8"春天"), "\xE6\x98\xFF\xC0\xAF\xED\xA0\x80") + "\xE5\xA4";
       },
       Kind::listed, Cause::none},
      {"no album on it", [](demo::Answer& a) { a.body = testing::u8s(u8"<title>空空的相册</title><p>没有</p>"); },
       Kind::no_album, Cause::none},
      {"a NUL before the albums", [](demo::Answer& a) { a.body.insert(a.body.find("<div class"), 1, '\0'); },
       Kind::no_album, Cause::none},
      {"an error status", [](demo::Answer& a) { a.status = 500; }, Kind::unread, Cause::error_status},
      {"cut short", [](demo::Answer& a) { a.drop_after = a.body.size() / 2; }, Kind::unread, Cause::broken_off},
      {"cut mid-character, without its last chunk",
       [](demo::Answer& a) {
         a.declare_length = false;
         a.drop_after = a.body.find(testing::u8s(u8"春天")) + 1;
       },
       Kind::unread, Cause::broken_off},
      {"declared larger than the cap",
       [](demo::Answer& a) { a.body += std::string(PageRequestLimits{}.max_body_bytes, ' '); }, Kind::unread,
       Cause::too_large},
      {"compressed in a coding nobody reads", [](demo::Answer& a) { a.headers.emplace_back("Content-Encoding", "br"); },
       Kind::unread, Cause::undecodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site->set_override([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target.find("/photos/lin/") != 0) return std::nullopt;
      demo::Answer answer;
      answer.content_type = "text/html; charset=utf-8";
      answer.body = list_page;
      c.answer(answer);
      return answer;
    });
    testing::RecordingViews views(window);
    check_album_address(app->catalogue, views, app->threads, app->hosts, list_address("lin"), {});
    ASSERT_TRUE(app->threads.wait_idle(60s)) << "the scrape did not end within 60 s";
    const ListOutcome scraped = views.list_outcomes().back();
    EXPECT_EQ(scraped.kind, c.kind);
    EXPECT_EQ(scraped.cause, c.cause);
    std::vector<AlbumEntry> kept;
    {
      std::lock_guard lock(app->catalogue.mutex);
      kept = app->catalogue.albums;
    }

    const ListedPage alone = fetch_album_list(*app->catalogue.pace, list_address("lin"));
    EXPECT_EQ(alone.outcome.kind, scraped.kind);
    EXPECT_EQ(alone.outcome.address, scraped.address);
    EXPECT_EQ(alone.outcome.owner_name, scraped.owner_name);
    EXPECT_EQ(alone.outcome.album_count, scraped.album_count);
    EXPECT_EQ(alone.outcome.http_status, scraped.http_status);
    EXPECT_EQ(alone.outcome.cause, scraped.cause);
    std::vector<AlbumEntry> read;
    for_each_album(alone.text, [&](AlbumEntry album) { read.push_back(std::move(album)); });
    EXPECT_EQ(read, kept);
    EXPECT_EQ(alone.text.empty(), scraped.kind != ListOutcome::Kind::listed);
  }
  site->set_override(nullptr);
  site->stop();
  const ListedPage unreachable = fetch_album_list(*app->catalogue.pace, list_address("lin"));
  EXPECT_EQ(unreachable.outcome.kind, ListOutcome::Kind::unread);
  EXPECT_EQ(unreachable.outcome.cause, FailureCause::no_answer);
}

// A list page that stops short of its framing's end (its declared length,
// its last chunk) lists nothing and is not remembered, although its first
// albums came: the user would take them for the whole list.
TEST_F(CatalogueRoad, AListCutShortListsNothingAndIsNotRemembered) {
  const std::string list_page = fetch_page_bytes(list_address("lin"));
  ASSERT_NE(list_page.find("SetCase"), std::string::npos) << "the page is not the album list";
  for (const bool declare_length : {true, false}) {
    SCOPED_TRACE(declare_length ? "short of its length" : "without its last chunk");
    // The framing by value: the override outlives this turn of the loop.
    site->set_override(
        [&list_page, declare_length](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
          if (request.target.find("/photos/lin/") != 0) return std::nullopt;
          demo::Answer cut;
          cut.body = list_page;
          cut.declare_length = declare_length;
          // Past the second album, short of the last.
          cut.drop_after = list_page.size() * 3 / 4;
          cut.block_size = 512;
          return cut;
        });
    testing::RecordingViews views(window);
    check_album_address(app->catalogue, views, app->threads, app->hosts, list_address("lin"), {});
    ASSERT_TRUE(app->threads.wait_idle(30s)) << "the scrape did not end within 30 s";
    const ListOutcome outcome = views.list_outcomes().back();
    EXPECT_EQ(outcome.kind, ListOutcome::Kind::unread);
    EXPECT_EQ(outcome.cause, FailureCause::broken_off);
    EXPECT_EQ(outcome.album_count, 0u);
    EXPECT_TRUE(window.rows().empty());
    EXPECT_EQ(window.status_text(), "[] 合计 0个相册");
  }
  enter(list_address("lin"));
  await_scrape();
  EXPECT_TRUE(window.rows().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "a cut list is not remembered";
}

// A list refused for now (429, 503) is asked again after the hold it names,
// and lists its albums; the refusals are no answer of their own.
TEST_F(CatalogueRoad, ARefusedListIsAskedAgainAfterItsHold) {
  std::atomic<int> refused{0};
  site->set_override([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target.find("/photos/lin/") != 0 || attempt > 2) return std::nullopt;
    ++refused;
    demo::Answer busy;
    busy.status = attempt == 1 ? 429 : 503;
    busy.body = "busy";
    busy.headers.emplace_back("Retry-After", "1");
    return busy;
  });
  const auto start = std::chrono::steady_clock::now();
  enter(list_address("lin"));
  await_scrape();
  EXPECT_EQ(refused.load(), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms) << "each refusal's hold was kept";
  EXPECT_EQ(window.rows().size(), 4u);
  EXPECT_EQ(window.status_text(), "[小林] 合计 4个相册");
}

TEST_F(CatalogueRoad, PageThatIsNotAnAlbumListNamesItsOwnerOnly) {
  site->set_override([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/photos/lin/") != 0) return std::nullopt;
    demo::Answer answer;
    answer.body = testing::u8s(u8"<html><head><title>小林的空间</title></head><body>没有相册</body></html>");
    return answer;
  });
  enter(list_address("lin"));
  await_scrape();
  EXPECT_TRUE(window.rows().empty());
  EXPECT_EQ(window.status_text(), "[小林] 合计 0个相册");
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "no album, no history";
}

// The page names its owner, and the owner name goes into the one history
// entry of the listed address and into the summary. Whatever the title holds,
// the saved addresses stay where they were, the page adds exactly its one
// entry, and the name stays a short name.
TEST_F(CatalogueRoad, APageTitleNeverRewritesTheHistory) {
  const std::string saved = "|*|http://h.test/photos/a/albums/|甲|*|http://h.test/photos/b/albums/|乙";
  const std::string evil = "http://evil.test/photos/x/albums/";
  struct Case {
    const char* what;
    std::string page;          // program text; served as UTF-8
    std::string status_owner;  // between "[" and "]" in the summary
    std::string entry_owner;   // after the address and "|" in the new entry
  };
  // After each title, one album as the site writes it (program text).
  demo::DemoAlbum spring;
  spring.number = 11;
  spring.title_html = testing::u8s(u8"春天");
  spring.cover_path = "/photos/lin/albums/11/p1/square.jpg";
  spring.listed_count = 3;
  const std::string list = utf8_to_text(demo::album_list_page(demo::DemoUser{"lin", "lin", {spring}}, host));
  const std::string album = list.substr(list.find("<div class=\"Sets\">"));
  const std::string megabyte_name(1 << 20, 'n');
  const std::string pushing_name = repeated("|*|x", 25);  // would push every saved address out if split
  const Case cases[] = {
      {"the separator inside the name", "<title>|*|" + evil + "|恶|*|http://evil.test/2|的相册</title>" + album,
       "|*|" + evil + "|恶|*|http://evil.test/2|", "|" + evil + "|恶|http://evil.test/2|"},
      {"a name that completes the separator with the address's \"|\"", "<title>*|" + evil + "|x的相册</title>" + album,
       "*|" + evil + "|x", evil + "|x"},
      // The address's "|" and the name's first "|*|" fold into one "|".
      {"a title of separators, cut to the name's length", "<title>" + pushing_name + "的</title>" + album,
       repeated("|*|x", 16), repeated("|x", 16)},
      {"an address as the name", "<title>" + evil + "的相册</title>" + album, evil, evil},
      // "x|*" before the next separator would read back as "x" and "*|" plus
      // the next entry.
      {"a name ending in half a separator", "<title>x|*的相册</title>" + album, "x|*", "x|"},
      {"no 的 in the title, one further down the page",
       "<title>Lin albums</title>" + std::string(8000, 'b') + "的" + album, "", ""},
      {"a title that never closes", "<title>小林的相册" + album, "", ""},
      {"的 only after the title", "<title>Lin</title><p>小林的相册</p>" + album, "", ""},
      {"a megabyte-long name", "<title>" + megabyte_name + "的相册</title>" + album, std::string(64, 'n'),
       std::string(64, 'n')},
      {"a long Chinese name is cut between characters", "<title>a" + repeated("林", 100) + "的相册</title>" + album,
       "a" + repeated("林", 31), "a" + repeated("林", 31)},
      {"a name in the title element", "<html><head><title>小林的相册</title></head>" + album, "小林", "小林"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(settings_file(), "[ls]\r\nls=" + saved + "\r\n");
    const std::string page = text_to_utf8(c.page);
    site->set_override([page](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target.find("/photos/lin/") != 0) return std::nullopt;
      demo::Answer answer;
      answer.body = page;
      return answer;
    });
    enter(list_address("lin"));
    await_scrape();

    ASSERT_EQ(window.rows().size(), 1u);
    EXPECT_EQ(window.status_text(), "[" + c.status_owner + "] 合计 1个相册");
    const std::string history = read_profile_string(settings_file(), "ls", "ls");
    EXPECT_EQ(history, "|*|" + list_address("lin") + "|" + c.entry_owner + saved);
    // Whatever the entry holds, the history now has the saved entries and one more.
    EXPECT_EQ(split_text(history, "|*|").size(), split_text(saved, "|*|").size() + 1);
  }
}

// A list page beyond the page request's cap is not read to its end: it lists
// nothing, like a page that never came, though its albums come first.
TEST_F(CatalogueRoad, PageLargerThanTheCapListsNothing) {
  const std::string list_page = fetch_page_bytes(list_address("lin"));
  ASSERT_NE(list_page.find("SetCase"), std::string::npos) << "the page is not the album list";
  const std::string oversized = list_page + "<!--" + std::string(PageRequestLimits{}.max_body_bytes, ' ') + "-->";
  site->set_override([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/photos/lin/") != 0) return std::nullopt;
    demo::Answer answer;
    answer.body = oversized;
    answer.declare_length = false;  // read until the cap, not refused on its announced size
    answer.block_size = 1 << 20;
    return answer;
  });
  enter(list_address("lin"));
  await_scrape();
  EXPECT_TRUE(window.rows().empty());
  EXPECT_TRUE(cover_urls().empty());
  EXPECT_EQ(window.status_text(), "[] 合计 0个相册");
  EXPECT_TRUE(window.enter_enabled());
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "no album, no history";
}

TEST_F(CatalogueRoad, PreviewWhileTheListIsStillFilling) {
  enter(list_address("many"));
  int previews = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((app->threads.running() > 0 || previews == 0) && std::chrono::steady_clock::now() < deadline) {
    const int rows = static_cast<int>(window.rows().size());
    if (rows == 0) {
      std::this_thread::yield();
      continue;
    }
    // Each row shown has its own cover, whatever the scrape is doing.
    const int row = rows - 1;
    show_album_preview(app->catalogue, app->views, app->hosts, row);
    ++previews;
    const std::int32_t number = 1001 + row;
    ASSERT_NE(window.preview().find("src='" + cover("many", number) + "'"), std::string::npos) << "row " << row;
    ASSERT_NE(window.preview().find("/photos/many/albums/" + std::to_string(number) + "/'>"), std::string::npos);
  }
  await_scrape();
  EXPECT_EQ(window.rows().size(), 1500u);
  EXPECT_EQ(cover_urls().size(), 1500u);
  EXPECT_EQ(window.status_text(), "[许多] 合计 1500个相册");
  EXPECT_EQ(window.rows_before_their_cover, 0);
  const auto calls = window.calls();
  EXPECT_LT(std::count(calls.begin(), calls.end(), "append_albums"), 1500 / 100) << "a few hundred rows a trip";
}

// The demo site's own content, as a newcomer sees it on the first run.
class DemoContentRoad : public CatalogueRoad {
 protected:
  demo::SiteContent content() override { return demo::SiteContent::demo(); }
};

TEST_F(DemoContentRoad, EveryUserListsEveryAlbum) {
  const demo::SiteContent content = demo::SiteContent::demo();
  ASSERT_FALSE(content.users.empty());
  for (const demo::DemoUser& user : content.users) {
    enter(list_address(user.name));
    await_scrape();
    std::vector<RowTuple> expected;
    for (const demo::DemoAlbum& album : user.albums)
      expected.emplace_back(
          utf8_to_text(album.title_html), album.number,
          std::to_string(album.listed_count >= 0 ? static_cast<std::size_t>(album.listed_count) : album.photos.size()) +
              "张");
    EXPECT_EQ(as_tuples(window.rows()), expected) << user.name;
    EXPECT_EQ(window.status_text(),
              "[" + utf8_to_text(user.display_name) + "] 合计 " + std::to_string(user.albums.size()) + "个相册");
    const auto covers = cover_urls();
    ASSERT_EQ(covers.size(), user.albums.size());
    for (std::size_t i = 0; i < covers.size(); ++i) EXPECT_EQ(covers[i], "http://" + host + user.albums[i].cover_path);
  }
}

}  // namespace
}  // namespace velmora
