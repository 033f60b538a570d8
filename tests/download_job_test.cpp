// The album download job and its pages: the pages read in turn up to the
// last or the limit, every photo of them saved, and the texts and the gauge
// the window shows from the start to the end text, against the demo site on
// loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "download/job_counts.h"
#include "download/photo_names.h"
#include "shell/events.h"
#include "shell/window_words/window_texts.h"
#include "support/album_download.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::file_names;
using testing::listing;
using testing::ms;
using testing::scheduling_noise_ms;
using testing::u8s;
namespace fs = std::filesystem;

TEST_F(AlbumDownload, SavesEveryPhotoOfEveryPageWithItsTexts) {
  auto expected = add_album(41, 19, 8);
  int row = add_row("Summer", 41);
  download(row);

  auto dialogs = window.folder_dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].first, "请选择要保存的文件夹");
  EXPECT_EQ(dialogs[0].second, temp.path() / "program");

  // Pages in order, and none after the one without the next-page link.
  std::vector<std::string> page_targets;
  for (const auto& request : requests_for("/photos/")) page_targets.push_back(request.target);
  EXPECT_EQ(page_targets, (std::vector<std::string>{page_target("alice", 41, 1), page_target("alice", 41, 2),
                                                    page_target("alice", 41, 3)}));

  fs::path album = chosen / "Summer";
  ASSERT_EQ(file_names(album).size(), 19u);
  for (int photo = 1; photo <= 19; ++photo) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.jpg", photo);
    EXPECT_EQ(testing::read_file(album / name), expected[photo - 1]) << name;
  }

  auto texts = window.status_history();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "下载开始");
  EXPECT_EQ(texts.back(), "下载完成");
  auto done = completion_texts();
  std::set<std::string> done_set(done.begin(), done.end());
  EXPECT_EQ(done.size(), 19u) << "every photo reports once";
  for (int photo = 1; photo <= 19; ++photo) EXPECT_TRUE(done_set.count(completion_text(photo))) << photo;
  // Every picture was asked for once, with the large picture's address, at
  // the pace of one start per 100 ms.
  auto transfers = requests_for("/pic/");
  ASSERT_EQ(transfers.size(), 19u);
  EXPECT_GE(ms(transfers.back().started - transfers.front().started), 1800 - scheduling_noise_ms);
  EXPECT_LE(ms(transfers.back().started - transfers.front().started), 1800 + 500) << "starts fell behind the schedule";
  EXPECT_TRUE(requests_for("/photos/").size() + requests_for("/pic/").size() == site.requests().size());
}

// The album gauge: empty when the job starts, the album's size once its
// pages are read, one step for every photo saved or given up, and the final
// count after the end text.
TEST_F(AlbumDownload, TheAlbumGaugeCountsEveryPhotoSavedOrGivenUp) {
  add_album(43, 12, 8);
  const std::set<std::string> failing = {picture_target(43, 3), picture_target(43, 7)};
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (!failing.count(request.target)) return std::nullopt;
    demo::Answer gone;
    gone.status = 404;
    gone.body = "gone";
    return gone;
  });
  download(add_row("Gauge", 43));

  const std::vector<AlbumProgress> shown = window.album_progress_history();
  ASSERT_EQ(shown.size(), 2u + 12u + 1u) << "start, pages read, every photo, end";
  auto same = [](const AlbumProgress& a, const AlbumProgress& b) {
    return a.saved == b.saved && a.failed == b.failed && a.total == b.total && a.running == b.running;
  };
  EXPECT_TRUE(same(shown[0], AlbumProgress{0, 0, 0, true})) << "the job has started, its size is not known yet";
  EXPECT_TRUE(same(shown[1], AlbumProgress{0, 0, 12, true})) << "the pages are read";
  for (std::size_t i = 2; i < 2 + 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(shown[i].running);
    EXPECT_EQ(shown[i].total, 12);
    EXPECT_EQ(shown[i].saved + shown[i].failed, static_cast<int>(i) - 1) << "one photo a step, never back";
    EXPECT_GE(shown[i].saved, shown[i - 1].saved);
    EXPECT_GE(shown[i].failed, shown[i - 1].failed);
  }
  EXPECT_TRUE(same(shown.back(), AlbumProgress{10, 2, 12, false})) << "the final count";
  EXPECT_EQ(window.status_text(), "下载完成，2 张未能下载") << "the status texts stay as they are";

  // The gauge comes right after the start text and last of all, after the
  // end text.
  const std::vector<std::string> calls = window.calls();
  const auto start = std::find(calls.begin(), calls.end(), "set_status_text");
  ASSERT_NE(start, calls.end());
  ASSERT_NE(start + 1, calls.end());
  EXPECT_EQ(*(start + 1), "set_album_progress");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "set_status_text");
  EXPECT_EQ(calls.back(), "set_album_progress");
}

TEST_F(AlbumDownload, NoRowOrACancelledDialogDoesNothing) {
  add_album(5, 2);
  int row = add_row("Five", 5);
  auto before = listing(temp.path());

  album_double_clicked(*app, -1);
  EXPECT_TRUE(window.folder_dialogs().empty());

  download(row, std::nullopt);  // cancelled
  EXPECT_EQ(window.folder_dialogs().size(), 1u);
  EXPECT_TRUE(window.status_history().empty());
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(listing(temp.path()), before);

  // Nothing is left blocking the next double click.
  download(row);
  EXPECT_EQ(file_names(chosen / "Five"), (std::vector<std::string>{"00001.jpg", "00002.jpg"}));
}

TEST_F(AlbumDownload, ThePageLoopStopsAtTheFirstPageWithoutTheExactMarker) {
  add_album(7, 24, 8);  // three pages
  {
    // Page 2 links on with the marker in another letter case: it is the last.
    std::lock_guard lock(served_mutex);
    std::string& page2 = pages[page_target("alice", 7, 2)];
    auto at = page2.find(u8s(u8"thumbnail\">下一页"));
    ASSERT_NE(at, std::string::npos);
    page2.replace(at, 9, "THUMBNAIL");
  }
  int row = add_row("Seven", 7);
  download(row);
  EXPECT_EQ(requests_for("/photos/").size(), 2u);
  EXPECT_EQ(file_names(chosen / "Seven").size(), 16u);
}

// An album without photos came down whole; one whose first page could not be
// read did not, and says so.
TEST_F(AlbumDownload, AnAlbumWithoutPhotosOrPagesSavesNothing) {
  struct Case {
    const char* what;
    std::optional<demo::Answer> first_page;
    std::string end_text;
  };
  demo::Answer no_photos;
  no_photos.body = "<html><body>nothing here</body></html>";
  demo::Answer server_error;
  server_error.status = 500;
  server_error.body = "<html>broken</html>";
  demo::Answer dropped;
  dropped.body = std::string(4000, 'x');
  dropped.drop_after = 100;
  demo::Answer nothing;
  nothing.body = std::string(4000, 'x');
  nothing.drop_after = 0;
  for (const auto& c : {Case{"no photo markers", no_photos, "下载完成"},
                        Case{"a page cut short, without photos", dropped, "相册页面读取失败"},
                        Case{"a server error", server_error, "相册页面读取失败"},
                        Case{"no page at all", nothing, "相册页面读取失败"}}) {
    SCOPED_TRACE(c.what);
    set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target.rfind("/photos/", 0) == 0) return c.first_page;
      return std::nullopt;
    });
    std::size_t requests_before = site.requests().size();
    std::size_t texts_before = window.status_history().size();
    int row = add_row("Empty", 9);
    download(row);
    auto texts = window.status_history();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(texts_before), texts.end()),
              (std::vector<std::string>{"下载开始", c.end_text}));
    EXPECT_EQ(site.requests().size(), requests_before + 1) << "only the first page";
    EXPECT_TRUE(file_names(chosen / "Empty").empty());
  }
}

// A later page that cannot be read ends the page loop; the photos of the
// pages before it are saved, and the end text names the page.
TEST_F(AlbumDownload, APageThatCannotBeReadIsNamedInTheEndText) {
  add_album(8, 24, 8);  // three pages
  set_fault([this](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != page_target("alice", 8, 2)) return std::nullopt;
    demo::Answer gone;
    gone.status = 500;
    gone.body = "<html>busy</html>";
    return gone;
  });
  download(add_row("Eight", 8));
  EXPECT_EQ(requests_for("/photos/").size(), 2u);
  EXPECT_EQ(file_names(chosen / "Eight").size(), 8u);
  EXPECT_EQ(window.status_text(), "下载未完成：第 2 页读取失败");
}

// An answer head longer than a small reader's buffer is still read whole:
// its error status makes the page unreadable, as with any other head.
TEST_F(AlbumDownload, APageWhoseHeadIsLargeIsJudgedByItsStatus) {
  add_album(9, 16, 8);  // two pages
  set_fault([this](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != page_target("alice", 9, 2)) return std::nullopt;
    demo::Answer padded;
    padded.status = 500;
    {
      std::lock_guard lock(served_mutex);
      padded.body = pages[request.target];
    }
    padded.headers.emplace_back("X-Padding", std::string(1100, 'p'));
    return padded;
  });
  download(add_row("Nine", 9));
  EXPECT_EQ(requests_for("/photos/").size(), 2u);
  EXPECT_EQ(file_names(chosen / "Nine").size(), 8u);
  EXPECT_EQ(window.status_text(), "下载未完成：第 2 页读取失败");
}

// After a rejected address there is no site user to build page addresses
// with: nothing is asked for, fetched or created.
TEST_F(AlbumDownload, WithoutASiteUserNothingIsDownloaded) {
  add_album(5, 2);
  site_user.clear();
  auto before = listing(temp.path());
  download(add_row("Five", 5));
  EXPECT_EQ(window.status_history(), (std::vector<std::string>{"相册页面读取失败"}));
  EXPECT_TRUE(window.folder_dialogs().empty());
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(listing(temp.path()), before);
}

// The end text is the job's last word: it waits for the photo that is
// still arriving, and counts the one that never came.
TEST_F(AlbumDownload, TheEndTextWaitsForTheLastPhoto) {
  add_album(15, 4);
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target == picture_target(15, 2)) std::this_thread::sleep_for(1500ms);
    if (request.target != picture_target(15, 4)) return std::nullopt;
    demo::Answer missing;
    missing.status = 404;
    missing.body = "gone";
    return missing;
  });
  download(add_row("Fifteen", 15));
  auto texts = window.status_history();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "下载完成，1 张未能下载");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), completion_text(2)), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("下载完成，1 张未能下载")), 1);
  EXPECT_EQ(file_names(chosen / "Fifteen"), (std::vector<std::string>{"00001.jpg", "00002.jpg", "00003.jpg"}));
}

TEST_F(AlbumDownload, PagesThatNeverEndAreReadOnlyUpToTheLimit) {
  app->download.limits.max_pages = 6;
  // Every page, however far, shows one photo and links to a next page: the
  // first page of an album of two, one to a page.
  add_album(90, 2, 1);
  std::string first_page;
  {
    std::lock_guard lock(served_mutex);
    first_page = pages[page_target("alice", 90, 1)];
  }
  set_fault([first_page](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/photos/", 0) != 0) return std::nullopt;
    demo::Answer page;
    page.body = first_page;
    return page;
  });
  download(add_row("Endless", 90));
  EXPECT_EQ(requests_for("/photos/").size(), 6u);
  EXPECT_EQ(file_names(chosen / "Endless").size(), 6u) << "the photos of the pages read are saved";
  EXPECT_EQ(window.status_text(), "下载未完成：相册超过 6 页") << "the limit, not a page never asked for";
}

// The album site's own pages, as the demo site writes them.
TEST(AlbumDownloadFromTheDemoSite, SavesTheDemoAlbum) {
  demo::SiteContent content = demo::SiteContent::demo();
  ASSERT_FALSE(content.users.empty());
  const demo::DemoUser& user = content.users.front();
  ASSERT_FALSE(user.albums.empty());
  const demo::DemoAlbum* album = &user.albums.front();
  for (const auto& candidate : user.albums)
    if (candidate.photos.size() > album->photos.size()) album = &candidate;
  demo::DemoSite site(content);
  ASSERT_TRUE(site.start());
  testing::TempDir temp;
  testing::RecordingWindow window;
  std::string host = "127.0.0.1:" + std::to_string(site.port());
  {
    AppState app(window, Hosts{host, host}, ProgramFiles{temp.path() / "velmora", temp.path()});
    app.download.limits.final_pause = 100ms;
    window.answer_folder_dialogs({temp.path()});
    run_album_download(app.download, app.views, app.views, app.threads, app.hosts, app.files.executable.parent_path(),
                       AlbumOrder{user.name, album->number, "Demo"});
    ASSERT_TRUE(app.threads.wait_idle(60s));
  }
  ASSERT_TRUE(fs::is_directory(temp.path() / "Demo"));
  auto names = file_names(temp.path() / "Demo");
  ASSERT_EQ(names.size(), album->photos.size());
  for (std::size_t i = 0; i < album->photos.size(); ++i) {
    char name[24];  // room for any size_t
    std::snprintf(name, sizeof name, "%05zu", i + 1);
    std::string file = name + picture_extension(album->photos[i].picture_path);
    EXPECT_EQ(testing::read_file(temp.path() / "Demo" / file), album->photos[i].jpeg) << file;
  }
}

// A page that cannot be read ends the result with that page and why.
TEST_F(AlbumDownload, AnUnreadablePageCarriesItsCauseIntoTheAlbumResult) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    PageFailure expected;
  };
  const Case cases[] = {
      {"an error status", 500, "broken",
       PageFailure{.page = 2, .cause = FailureCause::error_status, .http_status = 500}},
      {"an empty success", 200, "", PageFailure{.page = 2, .cause = FailureCause::empty_body, .http_status = 200}},
  };
  int album = 610;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++album;
    add_album(album, 12, 8);  // two pages
    const std::string target = page_target("alice", album, 2);
    set_fault([target, c](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target != target) return std::nullopt;
      demo::Answer page;
      page.status = c.status;
      page.body = c.body;
      return page;
    });
    download(add_row("Pages " + std::to_string(album), album));
    const AlbumResult result = views.album_results().back();
    EXPECT_EQ(result.pages_read, 1);
    EXPECT_EQ(result.unreadable_page, c.expected);
    EXPECT_EQ(result.saved, 8);
    EXPECT_TRUE(result.given_up.empty());
    EXPECT_EQ(window.status_text(), "下载未完成：第 2 页读取失败");
  }

  // The page limit: the last page read still links on.
  app->download.limits.max_pages = 1;
  set_fault(nullptr);
  download(add_row("Limited", album));
  const AlbumResult limited = views.album_results().back();
  EXPECT_EQ(limited.unreadable_page, (PageFailure{.page = 1, .cause = FailureCause::too_many_pages}));
  EXPECT_FALSE(limited.whole());
}

// A page that does not come whole by its framing (its declared length not
// reached, its last chunk never sent) is unreadable, though its status says
// 200: read as far as it came, page 1 would lose its link to page 2 and the
// album would pass as finished.
TEST_F(AlbumDownload, APageCutShortIsUnreadable) {
  struct Case {
    const char* what;
    int page;
    bool declare_length;
    const char* end_text;
    std::size_t saved;
  };
  const Case cases[] = {
      {"page 1 short of its length", 1, true, "相册页面读取失败", 0},
      {"page 1 without its last chunk", 1, false, "相册页面读取失败", 0},
      {"page 2 short of its length", 2, true, "下载未完成：第 2 页读取失败", 8},
  };
  int album = 620;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++album;
    add_album(album, 12, 8);  // two pages
    const std::string target = page_target("alice", album, c.page);
    std::string page;
    {
      std::lock_guard lock(served_mutex);
      page = pages[target];
    }
    // Cut where the first page's link to the next one would come.
    set_fault([target, page, c](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target != target) return std::nullopt;
      demo::Answer cut;
      cut.body = page;
      cut.declare_length = c.declare_length;
      cut.drop_after = page.size() * 2 / 3;
      cut.block_size = 256;
      return cut;
    });
    const std::string title = "Cut " + std::to_string(album);
    download(add_row(title, album));
    const AlbumResult result = views.album_results().back();
    ASSERT_TRUE(result.unreadable_page.has_value());
    EXPECT_EQ(result.unreadable_page->page, c.page);
    EXPECT_EQ(result.unreadable_page->cause, FailureCause::broken_off);
    EXPECT_EQ(window.status_text(), c.end_text);
    EXPECT_EQ(file_names(chosen / title).size(), c.saved);
  }
}

// The gauge's count agrees with the end text: a page that failed leaves the
// total marked as not the album's size; a job that read no page, or could not
// make its folder, shows no count of its own.
TEST_F(AlbumDownload, TheGaugeAgreesWithTheEndText) {
  add_album(690, 6, 2);  // three pages
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/albums/690/page2/") == std::string::npos) return std::nullopt;
    demo::Answer broken;
    broken.status = 500;
    broken.body = "broken";
    return broken;
  });
  download(add_row("Half", 690));
  EXPECT_EQ(window.status_text(), "下载未完成：第 2 页读取失败");
  AlbumProgress last = window.album_progress_history().back();
  EXPECT_EQ(last.total, 2);
  EXPECT_FALSE(last.pages_complete) << "two photos read, but the album has more";
  EXPECT_FALSE(last.running);

  testing::write_file(chosen / "Blocked", "a file where the album folder would go");
  download(add_row("Blocked", 691));
  EXPECT_EQ(window.status_text(), "无法创建相册文件夹");
  last = window.album_progress_history().back();
  EXPECT_EQ(last.total, 0) << "the last album's count stayed";
  EXPECT_EQ(last.saved, 0);
  EXPECT_FALSE(last.running);
  EXPECT_FALSE(last.pages_complete);
}

// Workers end in any order; the failure box and the terminal's lines list
// the given-up photos as the album does.
TEST(JobResult, ListsGivenUpPhotosInAlbumOrder) {
  DownloadState state;
  DownloadJob job;
  for (const int photo : {3, 5, 6, 12, 7, 1})
    job.given_up.push_back(PhotoFailure{.photo_index = photo, .cause = FailureCause::no_answer});
  const AlbumResult result = job_result(state, job, 2, std::nullopt, AlbumResult::End::finished);
  std::vector<int> listed;
  for (const PhotoFailure& failure : result.given_up) listed.push_back(failure.photo_index);
  EXPECT_EQ(listed, (std::vector<int>{1, 3, 5, 6, 7, 12}));
}

}  // namespace
}  // namespace velmora
