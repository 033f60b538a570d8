// The album download against a real HTTP server on loopback: the album site's
// pages and pictures are served by the demo site, with the faults each test
// needs, and the photos land in a temporary folder on disk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "demo/demo_site.h"
#include "demo/site_pages.h"
#include "download/album_download.h"
#include "download/album_record.h"
#include "download/photo_digest.h"
#include "download/photo_names.h"
#include "shell/app_state.h"
#include "shell/events.h"
#include "shell/window_words/window_texts.h"
#include "support/recording_views.h"
#include "support/recording_window.h"
#include "support/test_text.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::listing;
using testing::picture_bytes;
using testing::u8s;

// What the server sees of the job's 100 ms schedule also holds how late each
// worker thread and each server thread was woken, which on a loaded machine
// (or under ThreadSanitizer) can reach some tens of milliseconds for a single
// request. It does not add up over a series of requests.
constexpr long long scheduling_noise_ms = 40;

// Milliseconds, printable in a failure message.
long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
namespace fs = std::filesystem;

bool is_record(const fs::path& file) { return file.filename() == album_record_file_name; }

// The temporary files of attempts in `folder` (their names start with a
// dot, as the album record's does).
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind('.', 0) == 0 && !is_record(entry.path()))
      names.push_back(entry.path().filename().string());
  return names;
}

// The files in `folder` but its album record.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!is_record(entry.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AlbumDownload : public ::testing::Test {
 protected:
  testing::TempDir temp;
  testing::RecordingWindow window;
  // The window's views over `window`, keeping the album results the jobs hand back.
  testing::RecordingViews views{window};
  demo::DemoSite site{demo::SiteContent{}};
  std::unique_ptr<AppState> app;
  std::string host;
  fs::path chosen;

  void SetUp() override {
    site.set_override([this](const demo::RequestRecord& request, int attempt) { return answer(request, attempt); });
    ASSERT_TRUE(site.start());
    host = "127.0.0.1:" + std::to_string(site.port());
    chosen = temp.path() / "chosen";
    fs::create_directories(chosen);
    fs::create_directories(temp.path() / "program");
    ProgramFiles files;
    files.executable = temp.path() / "program" / "velmora";
    files.working_directory = temp.path() / "program";
    app = std::make_unique<AppState>(window, Hosts{host, host}, files);
    // Most tests need not sit through the full pause before "下载完成".
    app->download.limits.final_pause = 300ms;
  }

  void TearDown() override {
    if (app) {
      stop_album_downloads(app->download);
      app.reset();  // waits for every job and worker
    }
    site.stop();
  }

  // --- the album site the tests serve ---------------------------------
  std::mutex served_mutex;
  std::map<std::string, std::string> pages;     // target -> UTF-8 page
  std::map<std::string, std::string> pictures;  // target -> bytes
  std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> fault;

  std::optional<demo::Answer> answer(const demo::RequestRecord& request, int attempt) {
    std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> fault_now;
    demo::Answer answer;
    {
      std::lock_guard lock(served_mutex);
      fault_now = fault;
      if (auto page = pages.find(request.target); page != pages.end()) {
        answer.body = page->second;
      } else if (auto picture = pictures.find(request.target); picture != pictures.end()) {
        answer.body = picture->second;
      } else {
        answer.status = 404;
        answer.body = "no such thing here";
      }
    }
    if (fault_now)
      if (auto faulty = fault_now(request, attempt)) return faulty;
    return answer;
  }

  // A pace of the test's own rule, shared by the list and the download as
  // in the program.
  void use_pace(const PaceRule& rule) {
    app->download.pace = std::make_shared<RequestPace>(rule);
    app->catalogue.pace = app->download.pace;
  }

  void set_fault(std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> f) {
    std::lock_guard lock(served_mutex);
    fault = std::move(f);
  }

  static std::string page_target(const std::string& user, int album, int page) {
    return "/photos/" + user + "/albums/" + std::to_string(album) + "/page" + std::to_string(page) +
           "/?style=thumbnail";
  }
  static std::string picture_target(int album, int photo) {
    return "/pic/" + std::to_string(album) + "/" + std::to_string(photo) + "/big.jpg";
  }

  // The pages of an album of site user `user`, written as the site writes
  // them: one photo a (picture, thumbnail) pair of address paths on the
  // test's host, `per_page` to a page, each page but the last linking on.
  void add_pages(const std::string& user, int number, const std::vector<std::pair<std::string, std::string>>& photos,
                 int per_page) {
    demo::DemoAlbum album;
    album.number = number;
    album.photos_per_page = per_page;
    for (const auto& [picture, thumbnail] : photos) album.photos.push_back({picture, {}, thumbnail});
    const demo::DemoUser owner{user, {}, {}};
    for (int page = 1; page <= demo::thumbnail_page_count(album); ++page)
      pages[page_target(user, number, page)] = demo::thumbnail_page(owner, album, page, host);
  }

  // An album of `count` photos of `size` bytes, `per_page` to a page, served
  // under site user `user`. Returns the pictures in photo order.
  std::vector<std::string> add_album(int album, int count, int per_page = 8, std::size_t size = 30000,
                                     const std::string& user = "alice") {
    std::lock_guard lock(served_mutex);
    std::vector<std::string> bytes;
    std::vector<std::pair<std::string, std::string>> photos;
    for (int photo = 1; photo <= count; ++photo) {
      // Thumbnails come in either letter case; both become the large picture.
      photos.emplace_back(picture_target(album, photo), "/pic/" + std::to_string(album) + "/" + std::to_string(photo) +
                                                            (photo % 2 ? "/square.jpg" : "/SQUARE.JPG"));
      bytes.push_back(picture_bytes(album, photo, size));
      pictures[picture_target(album, photo)] = bytes.back();
    }
    add_pages(user, album, photos, per_page);
    return bytes;
  }

  // --- the user's side ----------------------------------------------------
  // The album list the double clicks are made on, and the site user of the
  // address it came from, as the catalogue would hand them over.
  std::vector<std::pair<std::string, int>> listed;  // title, album number
  std::string site_user = "alice";
  int add_row(const std::string& title, int album) {
    listed.emplace_back(title, album);
    return static_cast<int>(listed.size()) - 1;
  }
  // A double click on `row`: the download gets the album's order as it is at
  // the click, and the folder dialog opens beside the program.
  void double_click(int row) {
    run_album_download(app->download, views, views, app->threads, app->hosts, app->files.executable.parent_path(),
                       AlbumOrder{site_user, listed.at(static_cast<std::size_t>(row)).second,
                                  listed.at(static_cast<std::size_t>(row)).first});
  }

  // A double click on `row`, the folder dialog answered with `folder`; waits
  // until the job and all its workers have ended.
  void download(int row, const std::optional<fs::path>& folder) {
    window.answer_folder_dialogs({folder});
    double_click(row);
    ASSERT_TRUE(app->threads.wait_idle(60s)) << "the download did not end";
  }
  void download(int row) { download(row, chosen); }

  std::vector<demo::RequestRecord> requests_for(const std::string& prefix) {
    std::vector<demo::RequestRecord> found;
    for (const auto& request : site.requests())
      if (request.target.rfind(prefix, 0) == 0) found.push_back(request);
    return found;
  }

  // The album record in `album` of site user alice's album `number`: its
  // photos' file names, each checked against the file on disk (its size and
  // digest as read back from it).
  std::set<std::string> recorded_files(const fs::path& album, int number) {
    const RecordOnDisk found = read_album_record(album, AlbumIdentity{"alice", number});
    EXPECT_EQ(found.found, RecordFound::same_album);
    std::set<std::string> names;
    for (const RecordedPhoto& entry : found.record.photos) {
      EXPECT_EQ(recorded_photo_of_file(album / entry.file_name, entry.address), entry) << entry.file_name;
      names.insert(entry.file_name);
    }
    return names;
  }

  std::vector<std::string> completion_texts() {
    std::vector<std::string> texts;
    for (const auto& text : window.status_history())
      if (text.rfind("第 ", 0) == 0) texts.push_back(text);
    return texts;
  }
};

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

TEST_F(AlbumDownload, NeverMoreThanFiveAtOnceAndStartsAtLeast100msApart) {
  app->download.limits.final_pause = 2000ms;
  add_album(3, 12, 12, 20000);
  // Every transfer takes about 700 ms, so the five slots fill up.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) == 0) std::this_thread::sleep_for(700ms);
    return std::nullopt;
  });
  int row = add_row("Slow", 3);
  window.answer_folder_dialogs({chosen});
  double_click(row);
  Clock::time_point finished_text;
  ASSERT_TRUE(window.wait_until([&] { return window.status_text() == "下载完成"; }, 60s));
  finished_text = Clock::now();
  ASSERT_TRUE(app->threads.wait_idle(60s));

  auto transfers = requests_for("/pic/");
  ASSERT_EQ(transfers.size(), 12u);
  EXPECT_EQ(site.max_concurrent_pictures(), 5);
  std::sort(transfers.begin(), transfers.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    int in_flight = 0;
    for (std::size_t j = 0; j < i; ++j) in_flight += transfers[j].finished > transfers[i].started;
    EXPECT_LE(in_flight, 4) << "transfer " << i << " started while five were running";
    if (i > 0) {
      EXPECT_GE(ms(transfers[i].started - transfers[i - 1].started), 100 - scheduling_noise_ms)
          << "between transfers " << i - 1 << " and " << i;
    }
  }
  // The first five have free slots: they follow the schedule alone.
  EXPECT_GE(ms(transfers[4].started - transfers[0].started), 400 - scheduling_noise_ms);
  // The sixth waits for a free slot: it starts after the first transfer ended.
  EXPECT_GE(transfers[5].started, transfers[0].finished);
  // "下载完成" comes 2000 ms after the last start (its request follows the
  // start by the 100 ms wait before each attempt).
  EXPECT_GE(ms(finished_text - transfers.back().started), 1900 - scheduling_noise_ms);
  EXPECT_LE(ms(finished_text - transfers.back().started), 2600);
  EXPECT_EQ(file_names(chosen / "Slow").size(), 12u);
}

TEST_F(AlbumDownload, ADroppedTransferIsRetriedAndSucceedsOnTheThirdAttempt) {
  auto expected = add_album(11, 4, 8, 50000);
  const std::string flaky = picture_target(11, 3);
  set_fault([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target != flaky || attempt >= 3) return std::nullopt;
    demo::Answer broken;
    broken.body = expected[2];
    broken.drop_after = 12000;
    return broken;
  });
  int row = add_row("Flaky", 11);
  download(row);

  EXPECT_EQ(testing::read_file(chosen / "Flaky" / "00003.jpg"), expected[2]);
  EXPECT_EQ(file_names(chosen / "Flaky"),
            (std::vector<std::string>{"00001.jpg", "00002.jpg", "00003.jpg", "00004.jpg"}));
  auto tries = requests_for(flaky);
  ASSERT_EQ(tries.size(), 3u);
  for (std::size_t i = 1; i < tries.size(); ++i)
    EXPECT_GE(ms(tries[i].started - tries[i - 1].finished), 100 - scheduling_noise_ms)
        << "a wait comes before every attempt";
  auto done = completion_texts();
  EXPECT_EQ(std::count(done.begin(), done.end(), completion_text(3)), 1);
}

// Answers that never give a complete picture: three attempts, no completion
// text, and nothing at all under the photo's name, neither what arrived of a
// broken transfer nor an error page; no temporary file is left either. The
// other photos are unharmed.
TEST_F(AlbumDownload, APhotoThatFailsThreeTimesIsGivenUp) {
  struct Case {
    const char* what;
    demo::Answer answer;
  };
  auto answer_with = [](int status, std::string body, bool declare_length, std::optional<std::size_t> drop) {
    demo::Answer a;
    a.status = status;
    a.body = std::move(body);
    a.declare_length = declare_length;
    a.drop_after = drop;
    return a;
  };
  const std::string picture = picture_bytes(1, 1, 40000);
  demo::Answer corrupt_gzip = demo::picture_answer(picture, demo::PictureDelivery::gzip);
  for (std::size_t i = 100; i < 200; ++i) corrupt_gzip.body[i] = static_cast<char>(0xFF);
  demo::Answer empty_gzip = demo::picture_answer("", demo::PictureDelivery::gzip);
  const std::vector<Case> cases = {
      {"dropped every time", answer_with(200, picture, true, 9000)},
      {"chunked, cut before the final chunk", answer_with(200, picture, false, 9000)},
      {"a gzip body that does not decode", corrupt_gzip},
      {"a gzip body that decodes to nothing", empty_gzip},
      {"404 with a body of its declared length", answer_with(404, "<html>Not Found</html>", true, std::nullopt)},
      {"500 without a length", answer_with(500, "<html>Internal error</html>", false, std::nullopt)},
      {"an empty 200", answer_with(200, "", true, std::nullopt)},
  };
  int album = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++album;
    add_album(album, 6);
    const std::string bad = picture_target(album, 2);
    set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target == bad) return c.answer;
      return std::nullopt;
    });
    std::string title = "Album " + std::to_string(album);
    std::size_t texts_before = window.status_history().size();
    download(add_row(title, album));

    EXPECT_EQ(requests_for(bad).size(), 3u) << "three attempts, no more";
    EXPECT_EQ(file_names(chosen / title),
              (std::vector<std::string>{"00001.jpg", "00003.jpg", "00004.jpg", "00005.jpg", "00006.jpg"}));
    auto texts = window.status_history();
    std::vector<std::string> this_job(texts.begin() + static_cast<long>(texts_before), texts.end());
    EXPECT_EQ(std::count(this_job.begin(), this_job.end(), completion_text(2)), 0);
    EXPECT_EQ(std::count(this_job.begin(), this_job.end(), completion_text(6)), 1) << "the slot was given back";
    EXPECT_EQ(this_job.back(), "下载完成，1 张未能下载");
    for (const char* other : {"00001.jpg", "00003.jpg", "00004.jpg", "00005.jpg", "00006.jpg"})
      EXPECT_EQ(fs::file_size(chosen / title / other), 30000u) << other;
  }
}

// Pictures a server compresses are saved as the pictures, and a chunked
// picture that ended with its final chunk counts as complete.
TEST_F(AlbumDownload, CompressedAndChunkedPicturesAreSavedWhole) {
  auto expected = add_album(13, 5, 8, 30000);
  const std::vector<demo::PictureDelivery> deliveries = {demo::PictureDelivery::gzip, demo::PictureDelivery::deflate,
                                                         demo::PictureDelivery::bare_deflate,
                                                         demo::PictureDelivery::chunked, demo::PictureDelivery::plain};
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    for (std::size_t i = 0; i < deliveries.size(); ++i)
      if (request.target == picture_target(13, static_cast<int>(i + 1)))
        return demo::picture_answer(expected[i], deliveries[i]);
    return std::nullopt;
  });
  download(add_row("Packed", 13));
  fs::path album = chosen / "Packed";
  EXPECT_EQ(file_names(album),
            (std::vector<std::string>{"00001.jpg", "00002.jpg", "00003.jpg", "00004.jpg", "00005.jpg"}));
  for (int photo = 1; photo <= 5; ++photo) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.jpg", photo);
    EXPECT_TRUE(testing::read_file(album / name) == expected[photo - 1]) << name;
    EXPECT_EQ(requests_for(picture_target(13, photo)).size(), 1u) << name;
  }
  auto done = completion_texts();
  EXPECT_EQ(std::set<std::string>(done.begin(), done.end()).size(), 5u) << "each saved photo reports once";
  // The record's digests were made as the decoded pictures were written.
  EXPECT_EQ(recorded_files(album, 13),
            (std::set<std::string>{"00001.jpg", "00002.jpg", "00003.jpg", "00004.jpg", "00005.jpg"}));
}

// Something put under the photo's name by someone else while the picture is
// on its way is kept as it is, and not followed when it is a link; the
// picture takes the next free name.
TEST_F(AlbumDownload, AFileThatAppearsUnderThePhotosNameMeanwhileIsKept) {
  testing::write_file(temp.path() / "outside.txt", "not to be touched");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& at) { testing::write_file(at, "made meanwhile"); }},
      {"a link", [this](const fs::path& at) { fs::create_symlink(temp.path() / "outside.txt", at); }},
      {"a dangling link", [this](const fs::path& at) { fs::create_symlink(temp.path() / "nothing", at); }},
  };
  int album = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++album;
    auto expected = add_album(album, 2);
    const std::string title = "Meanwhile " + std::to_string(album);
    const fs::path taken = chosen / title / "00001.jpg";
    set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      // The worker has chosen the name; the picture is yet to come.
      if (request.target == picture_target(album, 1)) c.make(taken);
      return std::nullopt;
    });
    download(add_row(title, album));
    EXPECT_EQ(file_names(chosen / title), (std::vector<std::string>{"00001-001.jpg", "00001.jpg", "00002.jpg"}));
    EXPECT_TRUE(testing::read_file(chosen / title / "00001-001.jpg") == expected[0]);
    // The record names the photo under the name it took.
    EXPECT_EQ(recorded_files(chosen / title, album), (std::set<std::string>{"00001-001.jpg", "00002.jpg"}));
    if (fs::is_symlink(taken)) {
      EXPECT_EQ(testing::read_file(temp.path() / "outside.txt"), "not to be touched");
      EXPECT_FALSE(fs::exists(temp.path() / "nothing"));
    } else {
      EXPECT_EQ(testing::read_file(taken), "made meanwhile");
    }
  }
}

// The picture goes into the temporary file its attempt created, and only
// that file reaches the photo's name: a file put in its place while the
// picture is on its way is neither written, nor moved, nor removed, and the
// next attempt saves the photo.
TEST_F(AlbumDownload, AFilePutInPlaceOfTheTemporaryIsLeftAlone) {
  auto expected = add_album(15, 1);
  const fs::path album = chosen / "Swapped";
  std::mutex swapped_mutex;
  std::string swapped;  // the temporary's name; guarded by swapped_mutex
  set_fault([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target != picture_target(15, 1) || attempt != 1) return std::nullopt;
    // The attempt has created its temporary; the picture is yet to come.
    const std::vector<std::string> made = temporaries(album);
    if (made.size() != 1) return std::nullopt;
    fs::remove(album / made[0]);
    testing::write_file(album / made[0], "put here meanwhile");
    std::lock_guard lock(swapped_mutex);
    swapped = made[0];
    return std::nullopt;
  });
  download(add_row("Swapped", 15));
  std::lock_guard lock(swapped_mutex);
  ASSERT_FALSE(swapped.empty()) << "no temporary was there to swap";
  EXPECT_EQ(testing::read_file(album / swapped), "put here meanwhile");
  EXPECT_TRUE(testing::read_file(album / "00001.jpg") == expected[0]);
  EXPECT_EQ(file_names(album), (std::vector<std::string>{swapped, "00001.jpg"}));
  EXPECT_EQ(requests_for(picture_target(15, 1)).size(), 2u);
}

// A job's pages and pictures go over the connections its earlier requests
// left open: the pages one after another on one connection, which the first
// picture takes on, and the album no more connections than its workers ran
// at once, not one a request. A site that closes every connection after a
// picture still gets every photo of the album asked for once, each on a
// connection of its own.
TEST_F(AlbumDownload, PagesAndPicturesGoOverTheJobsKeptConnections) {
  constexpr int photos = 24;
  struct Case {
    const char* what;
    int album;
    bool close_each;
  };
  for (const Case c : {Case{"kept alive", 17, false}, Case{"closed after each answer", 18, true}}) {
    SCOPED_TRACE(c.what);
    auto expected = add_album(c.album, photos, 8, 20000);
    set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (!c.close_each || request.target.rfind("/pic/", 0) != 0) return std::nullopt;
      std::lock_guard lock(served_mutex);
      return demo::Answer{.body = pictures.at(request.target), .headers = {{"Connection", "close"}}};
    });
    const std::string title = std::string("Connections ") + std::to_string(c.album);
    download(add_row(title, c.album));
    std::set<int> page_connections;
    for (int page = 1; page <= 3; ++page) {
      const std::vector<demo::RequestRecord> asked = requests_for(page_target("alice", c.album, page));
      ASSERT_EQ(asked.size(), 1u) << "page " << page;
      page_connections.insert(asked[0].client_port);
    }
    EXPECT_EQ(page_connections.size(), 1u);
    EXPECT_EQ(requests_for(picture_target(c.album, 1)).at(0).client_port, *page_connections.begin());
    std::set<int> connections = page_connections;
    for (int photo = 1; photo <= photos; ++photo) {
      const std::vector<demo::RequestRecord> asked = requests_for(picture_target(c.album, photo));
      ASSERT_EQ(asked.size(), 1u) << photo;
      connections.insert(asked[0].client_port);
      char name[16];
      std::snprintf(name, sizeof name, "%05d.jpg", photo);
      EXPECT_TRUE(testing::read_file(chosen / title / name) == expected[static_cast<std::size_t>(photo - 1)]) << name;
    }
    if (c.close_each) {
      EXPECT_EQ(connections.size(), static_cast<std::size_t>(photos));
    } else {
      EXPECT_LE(connections.size(), static_cast<std::size_t>(app->download.limits.max_running_workers));
    }
  }
}

// A program killed while a picture trickles in leaves no cut-off picture
// under the photo's name; the next download into the same folder is not
// put off by what the killed one left.
TEST_F(AlbumDownload, AKilledDownloadLeavesNoPartialPhoto) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The download runs in a child forked from this process, whose server
  // threads are running: the sanitizers' runtimes cannot start threads in
  // such a child (ThreadSanitizer refuses, AddressSanitizer's allocator may
  // be left locked). The normal build runs this test.
  GTEST_SKIP() << "a forked child of a threaded process cannot run under a sanitizer";
#endif
  auto expected = add_album(14, 1, 8, 30000);
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != picture_target(14, 1)) return std::nullopt;
    demo::Answer slow;
    slow.body = expected[0];
    slow.block_size = 1000;
    slow.delay_each_block = 300ms;
    return slow;
  });
  const int row = add_row("Killed", 14);
  const fs::path album = chosen / "Killed";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The download as the program runs it, in a process of its own.
    testing::RecordingWindow child_window;
    AppState child_app(child_window, Hosts{host, host},
                       ProgramFiles{temp.path() / "program" / "velmora", temp.path() / "program"});
    child_window.answer_folder_dialogs({chosen});
    run_album_download(child_app.download, child_app.views, child_app.views, child_app.threads, child_app.hosts,
                       child_app.files.executable.parent_path(), AlbumOrder{"alice", 14, "Killed"});
    child_app.threads.wait_idle(60s);
    ::_exit(0);
  }
  (void)row;
  // Killed once a few blocks are in.
  auto some_bytes_in = [&] {
    std::error_code ec;
    if (!fs::is_directory(album, ec)) return false;
    for (const auto& entry : fs::directory_iterator(album, ec))
      if (entry.is_regular_file() && entry.file_size() >= 3000) return true;
    return false;
  };
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline && !some_bytes_in()) std::this_thread::sleep_for(20ms);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(some_bytes_in()) << "the transfer never got going";

  EXPECT_FALSE(fs::exists(album / "00001.jpg")) << "a cut-off picture under the photo's name";
  const std::vector<std::string> left = temporaries(album);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(file_names(album), left);
  const auto left_size = fs::file_size(album / left[0]);

  set_fault(nullptr);
  download(row);
  EXPECT_TRUE(testing::read_file(album / "00001.jpg") == expected[0]) << "the leftover blocked or took the name";
  EXPECT_EQ(file_names(album), (std::vector<std::string>{left[0], "00001.jpg"}));
  EXPECT_EQ(fs::file_size(album / left[0]), left_size);
}

TEST_F(AlbumDownload, AnErrorAnswerFollowedByTheRealPictureKeepsOnlyThePicture) {
  use_pace(PaceRule{.hold_without_retry_after = 200ms});  // the 503 holds the pictures back
  auto expected = add_album(12, 2, 8, 30000);
  const std::string target = picture_target(12, 1);
  set_fault([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target != target || attempt > 1) return std::nullopt;
    demo::Answer error;
    error.status = 503;
    error.body = std::string(30000, 'e');  // exactly as long as the picture
    return error;
  });
  download(add_row("Twelve", 12));
  EXPECT_EQ(testing::read_file(chosen / "Twelve" / "00001.jpg"), expected[0]);
  EXPECT_EQ(requests_for(target).size(), 2u);
}

TEST_F(AlbumDownload, TakenNamesGetSuffixesAndASecondDownloadKeepsTheFirst) {
  auto expected = add_album(20, 3);
  fs::create_directories(chosen / "Twice" / "00002.jpg");  // a folder of that name counts as taken
  int row = add_row("Twice", 20);
  download(row);
  fs::path album = chosen / "Twice";
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001.jpg", "00002-001.jpg", "00002.jpg", "00003.jpg"}));
  EXPECT_EQ(testing::read_file(album / "00002-001.jpg"), expected[1]);

  testing::write_file(album / "00001.jpg", "edited by the user");
  // Asked whether to fetch only the missing photos, the user says 否: every
  // photo is saved again beside the first.
  window.answer_message_boxes({message_box_no});
  download(row);
  EXPECT_EQ(window.message_boxes().size(), 1u);
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001-001.jpg", "00001.jpg", "00002-001.jpg", "00002-002.jpg",
                                                         "00002.jpg", "00003-001.jpg", "00003.jpg"}));
  EXPECT_EQ(testing::read_file(album / "00001.jpg"), "edited by the user");
  EXPECT_EQ(testing::read_file(album / "00001-001.jpg"), expected[0]);
  EXPECT_EQ(testing::read_file(album / "00002-002.jpg"), expected[1]);
  EXPECT_EQ(testing::read_file(album / "00003-001.jpg"), expected[2]);
}

TEST_F(AlbumDownload, HostileTitlesAndAddressesWriteNothingOutsideTheChosenFolder) {
  // Things outside the chosen folder that a careless download would hit.
  fs::create_directories(temp.path() / "outside" / "x");
  testing::write_file(temp.path() / "outside" / "keep.txt", "keep");
  testing::write_file(temp.path() / "escape.jpg", "keep");

  // Picture addresses whose last characters are separators, dots and
  // forbidden characters; the site answers every one with a picture.
  struct Odd {
    std::string ending;
    std::string name;  // the photo's file name
  };
  const std::vector<Odd> odd = {{"/a/..", "00001a"}, {"/b\\..", "00002b"}, {"/c:*?|", "00003"},
                                {"/d/../", "00004"}, {"/e<>|", "00005e"},  {"/f.jpg", "00006.jpg"}};
  std::vector<std::pair<std::string, std::string>> photos;
  for (const auto& o : odd) photos.emplace_back("/odd" + o.ending, "/odd" + o.ending);
  {
    std::lock_guard lock(served_mutex);
    add_pages("alice", 66, photos, static_cast<int>(photos.size()));
  }
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/photos/", 0) == 0) return std::nullopt;
    demo::Answer picture;
    picture.body = std::string(1234, 'p');
    return picture;
  });

  struct Case {
    std::string title;
    std::string folder;  // as it appears inside the chosen folder
  };
  const std::vector<Case> cases = {
      {"../../outside/x", ".._.._outside_x"},
      {"/tmp/escape", "_tmp_escape"},
      {"..", u8s(u8"相册66")},
      {"", u8s(u8"相册66")},
      {"C:\\Windows", "C__Windows"},
      {"CON", "_CON"},
      {"a*b?c|d. ", "a_b_c_d"},
  };
  // Two titles lead to one folder; the second download there saves every
  // photo again.
  window.answer_message_boxes(std::vector<int>(cases.size(), message_box_no));
  for (const auto& c : cases) {
    SCOPED_TRACE("title: " + c.title);
    auto before = listing(temp.path());
    download(add_row(c.title, 66));
    auto after = listing(temp.path());
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::vector<std::string> removed;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    // The album record grows with a second download into its folder.
    std::erase_if(removed, [](const std::string& entry) {
      return entry.find(std::string("/") + album_record_file_name + " ") != std::string::npos;
    });
    EXPECT_TRUE(removed.empty()) << removed.front();
    ASSERT_FALSE(added.empty());
    for (const auto& entry : added)
      EXPECT_EQ(entry.rfind("chosen/" + c.folder + "/", 0), 0u) << "written outside the album folder: " << entry;
    fs::path album = chosen / c.folder;
    ASSERT_TRUE(fs::is_directory(album));
    for (const auto& o : odd) EXPECT_TRUE(fs::is_regular_file(album / o.name)) << o.ending;
  }
  EXPECT_EQ(testing::read_file(temp.path() / "outside" / "keep.txt"), "keep");
  EXPECT_EQ(testing::read_file(temp.path() / "escape.jpg"), "keep");
}

TEST_F(AlbumDownload, AnAlbumFolderThatCannotBeCreatedEndsTheJob) {
  add_album(30, 3);
  testing::write_file(chosen / "Blocked", "a file where the album folder would go");
  download(add_row("Blocked", 30));
  EXPECT_EQ(window.status_history(), (std::vector<std::string>{"无法创建相册文件夹"}));
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(testing::read_file(chosen / "Blocked"), "a file where the album folder would go");
}

// A double click while a job runs asks for its folder at once and puts the
// album in the queue; the running job keeps its addresses, and the queued
// album keeps those of its own click.
TEST_F(AlbumDownload, ADoubleClickDuringAJobQueuesTheAlbumAndTheJobKeepsItsAddresses) {
  add_album(50, 10, 4);  // three pages
  add_album(51, 2);
  add_album(50, 10, 4, 30000, "bob");
  // Page 1 is slow to come, so the second double click and the new address
  // arrive while the job is reading pages.
  std::atomic<bool> page_requested{false};
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target == page_target("alice", 50, 1)) {
      page_requested = true;
      std::this_thread::sleep_for(400ms);
    }
    return std::nullopt;
  });
  int first = add_row("First", 50);
  int second = add_row("Second", 51);
  window.answer_folder_dialogs({chosen, chosen});
  double_click(first);
  ASSERT_TRUE(window.wait_until([&] { return page_requested.load(); }, 10s));
  double_click(second);
  EXPECT_EQ(window.status_text(), "已加入下载队列（第 1 个）");
  site_user = "bob";  // a new album address was accepted meanwhile
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 60s));
  ASSERT_TRUE(app->threads.wait_idle(60s));

  EXPECT_EQ(window.folder_dialogs().size(), 2u) << "the folder is asked at the click";
  EXPECT_TRUE(requests_for("/photos/bob/").empty()) << "a job changed its page addresses";
  EXPECT_EQ(requests_for("/photos/alice/albums/50/").size(), 3u);
  EXPECT_EQ(file_names(chosen / "First").size(), 10u);
  EXPECT_EQ(file_names(chosen / "Second").size(), 2u);
  const std::vector<AlbumResult> results = views.album_results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].album_folder, chosen / "First");
  EXPECT_EQ(results[1].album_folder, chosen / "Second");
  EXPECT_TRUE(results[0].whole() && results[1].whole());
  // The gauge told of the waiting album while the first ran.
  const std::vector<AlbumProgress> shown = window.album_progress_history();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const AlbumProgress& p) { return p.waiting == 1; }));
}

// A job's last photos may still arrive after its final pause. An album
// queued then starts only after them: the job's end text waits for those
// photos, and the later job's "下载开始" must not come before it.
TEST_F(AlbumDownload, AQueuedAlbumStartsOnlyAfterTheEarlierJobsEndText) {
  app->download.limits.final_pause = 100ms;
  add_album(60, 2);
  add_album(61, 12);
  std::atomic<int> slow_requests{0};
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/60/", 0) == 0) {
      ++slow_requests;
      std::this_thread::sleep_for(2500ms);
    }
    return std::nullopt;
  });
  window.answer_folder_dialogs({chosen, chosen});
  double_click(add_row("Early", 60));
  ASSERT_TRUE(window.wait_until([&] { return slow_requests.load() == 2; }, 30s));
  std::this_thread::sleep_for(500ms);  // well past the final pause
  double_click(add_row("Late", 61));
  EXPECT_EQ(window.folder_dialogs().size(), 2u);

  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 30s));
  ASSERT_TRUE(app->threads.wait_idle(60s));
  EXPECT_EQ(file_names(chosen / "Early").size(), 2u);
  EXPECT_EQ(file_names(chosen / "Late").size(), 12u);
  auto texts = window.status_history();
  const auto early_end = std::find(texts.begin(), texts.end(), std::string("下载完成"));
  const auto late_start = std::find(texts.begin() + 1, texts.end(), std::string("下载开始"));
  ASSERT_NE(early_end, texts.end());
  ASSERT_NE(late_start, texts.end());
  EXPECT_LT(early_end, late_start) << "the later job started before the earlier one's end";
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("下载开始")), 2);
  EXPECT_EQ(texts.back(), "下载完成");
}

// Five pictures at a time is the program's limit, not each job's: a job
// started right after an earlier job's end text finds every slot free, and
// never more than five pictures are in flight.
TEST_F(AlbumDownload, TwoJobsBackToBackNeverHaveMoreThanFiveInFlight) {
  app->download.limits.final_pause = 100ms;
  add_album(63, 8);
  add_album(64, 8);
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) == 0) std::this_thread::sleep_for(1200ms);
    return std::nullopt;
  });
  window.answer_folder_dialogs({chosen, chosen});
  double_click(add_row("First", 63));
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 30s));
  double_click(add_row("Second", 64));
  ASSERT_TRUE(app->threads.wait_idle(60s));

  EXPECT_LE(site.max_concurrent_pictures(), 5);
  EXPECT_EQ(file_names(chosen / "First").size(), 8u);
  EXPECT_EQ(file_names(chosen / "Second").size(), 8u);
  auto first = requests_for("/pic/63/");
  auto second = requests_for("/pic/64/");
  ASSERT_EQ(first.size(), 8u);
  ASSERT_EQ(second.size(), 8u);
  auto texts = window.status_history();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("下载完成")), 2) << "each job ends whole";
}

// The same album twice into one folder: the second job, started as soon as
// the first takes double clicks again, keeps every picture of the first and
// saves its own beside them.
TEST_F(AlbumDownload, TwoJobsIntoOneFolderNeverShareAFile) {
  app->download.limits.final_pause = 100ms;
  auto expected = add_album(62, 3);
  set_fault([](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) == 0 && attempt == 1) std::this_thread::sleep_for(1500ms);
    return std::nullopt;
  });
  int row = add_row("Same", 62);
  window.answer_folder_dialogs({chosen, chosen});
  window.answer_message_boxes({message_box_no});  // not only the missing photos: all of them again
  double_click(row);
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 30s));
  double_click(row);
  ASSERT_TRUE(app->threads.wait_idle(60s));

  fs::path album = chosen / "Same";
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001-001.jpg", "00001.jpg", "00002-001.jpg", "00002.jpg",
                                                         "00003-001.jpg", "00003.jpg"}));
  for (int photo = 1; photo <= 3; ++photo) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", photo);
    EXPECT_EQ(testing::read_file(album / (std::string(name) + ".jpg")), expected[photo - 1]) << name;
    EXPECT_EQ(testing::read_file(album / (std::string(name) + "-001.jpg")), expected[photo - 1]) << name;
  }
}

TEST_F(AlbumDownload, AWorkerThreadThatCannotStartGivesItsSlotBack) {
  add_album(70, 8);
  // The job's own thread starts; then the system refuses the first five
  // worker threads. Holding on to their slots would stall the job for ever.
  set_fault([this](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target == page_target("alice", 70, 1)) app->threads.refuse_next_starts(5);
    return std::nullopt;
  });
  download(add_row("Refused", 70));
  EXPECT_EQ(window.status_text(), "下载完成，5 张未能下载") << "the photos never started count as unsaved";
  const AlbumProgress last = window.album_progress_history().back();
  EXPECT_EQ(last.saved, 3);
  EXPECT_EQ(last.failed, 5) << "the gauge counts them as failed too";
  EXPECT_FALSE(last.running);
  EXPECT_EQ(file_names(chosen / "Refused"), (std::vector<std::string>{"00006.jpg", "00007.jpg", "00008.jpg"}));
}

TEST_F(AlbumDownload, AJobThreadThatCannotStartLeavesNothingBehind) {
  add_album(71, 2);
  int row = add_row("Later", 71);
  app->threads.refuse_next_starts(1);
  download(row);
  EXPECT_TRUE(window.status_history().empty());
  download(row);
  EXPECT_EQ(file_names(chosen / "Later").size(), 2u);
}

TEST_F(AlbumDownload, StoppingEndsAJobAtOnce) {
  app->download.limits.final_pause = 2000ms;
  add_album(80, 40);
  window.answer_folder_dialogs({chosen});
  double_click(add_row("Stopped", 80));
  ASSERT_TRUE(window.wait_until([&] { return completion_texts().size() >= 3; }, 30s));
  auto stop_at = Clock::now();
  stop_album_downloads(app->download);
  ASSERT_TRUE(app->threads.wait_idle(2s)) << "the job or its workers kept running";
  EXPECT_LT(ms(Clock::now() - stop_at), 1000);
  EXPECT_NE(window.status_text(), "下载完成");
  EXPECT_LT(requests_for("/pic/").size(), 40u);
}

// A refusal (429, 503) costs a photo no attempt: a photo refused more often
// than it has attempts still comes down. Only a site that has refused
// everything for the streak limit (shortened here) gives the photo up, as
// refused by the site.
TEST_F(AlbumDownload, RefusalsCostNoAttemptUntilTheStreakLimit) {
  // Holds and spacings kept short, so that five refusals fit well inside the
  // streak limit.
  const PaceRule rule{.widest_spacing = 200ms, .hold_without_retry_after = 100ms, .refusal_streak_limit = 4000ms};
  struct Case {
    const char* what;
    int status;
    int refusals;  // of the second photo, before it is served; -1: for ever
    std::size_t files;
  };
  const Case cases[] = {
      {"refused five times, then served", 429, 5, 3},
      {"refused for ever", 503, -1, 2},
  };
  int album = 640;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a pace that has not seen the last.
    use_pace(rule);
    ++album;
    const auto expected = add_album(album, 3);
    const std::string target = picture_target(album, 2);
    set_fault([target, c](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
      if (request.target != target || (c.refusals >= 0 && attempt > c.refusals)) return std::nullopt;
      demo::Answer refused;
      refused.status = c.status;
      refused.body = "busy";
      return refused;
    });
    const std::string title = "Refused " + std::to_string(album);
    download(add_row(title, album));
    const AlbumResult result = views.album_results().back();
    EXPECT_EQ(file_names(chosen / title).size(), c.files);
    if (c.refusals >= 0) {
      EXPECT_EQ(requests_for(target).size(), static_cast<std::size_t>(c.refusals) + 1);
      EXPECT_TRUE(result.given_up.empty());
      EXPECT_TRUE(testing::read_file(chosen / title / "00002.jpg") == expected[1]);
    } else {
      EXPECT_GT(requests_for(target).size(), 3u) << "refusals are not attempts";
      ASSERT_EQ(result.given_up.size(), 1u);
      EXPECT_EQ(result.given_up[0].cause, PhotoCause::refused);
      EXPECT_EQ(result.given_up[0].http_status, 503);
      EXPECT_EQ(window.status_text(), "下载完成，1 张未能下载");
    }
  }
}

// An album page refused for now is asked again after the hold, as a
// picture is: the job goes on, and no page is counted unreadable.
TEST_F(AlbumDownload, ARefusedPageIsAskedAgain) {
  use_pace(PaceRule{.widest_spacing = 150ms, .hold_without_retry_after = 100ms});
  add_album(650, 12, 8);  // two pages
  const std::string target = page_target("alice", 650, 2);
  set_fault([target](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target != target || attempt > 2) return std::nullopt;
    demo::Answer refused;
    refused.status = 429;
    refused.body = "slow down";
    refused.headers.emplace_back("Retry-After", "0");
    return refused;
  });
  download(add_row("Paged", 650));
  EXPECT_EQ(requests_for(target).size(), 3u);
  EXPECT_EQ(file_names(chosen / "Paged").size(), 12u);
  EXPECT_EQ(window.status_text(), "下载完成");
}

// The album site refuses every picture for a stretch after the first one is
// asked for. After each refusal no picture at all is asked for until the
// wait it named (or the wait for a refusal that names none) has passed; then
// the photos held back go out one at a time, in the widened spacing, so
// that a refusal that comes again is one request only, and the album still
// comes down whole.
TEST_F(AlbumDownload, ARefusalHoldsBackEveryPictureRequest) {
  struct Case {
    const char* what;
    int status;
    std::optional<std::string> retry_after;
    std::chrono::milliseconds stretch;  // refused from the first picture request on
    std::chrono::milliseconds wait;     // the hold-off each refusal asks for
    std::size_t refusals;
  };
  const Case cases[] = {
      // At 0 s and again at 2 s, when the first photo held back goes out.
      {"429 with Retry-After: 2", 429, "2", 2500ms, 2000ms, 2},
      {"503 without Retry-After", 503, std::nullopt, 1000ms, 2000ms, 1},
  };
  int album = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_pace(PaceRule{});  // each case starts from a pace that has not seen the last
    ++album;
    auto expected = add_album(album, 8);
    const std::string pictures_of_album = "/pic/" + std::to_string(album) + "/";
    std::mutex first_mutex;
    std::optional<Clock::time_point> first;
    set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target.rfind("/pic/", 0) != 0) return std::nullopt;
      std::lock_guard lock(first_mutex);
      if (!first) first = request.started;
      if (request.started >= *first + c.stretch) return std::nullopt;
      demo::Answer refused;
      refused.status = c.status;
      refused.body = "busy";
      if (c.retry_after) refused.headers.emplace_back("Retry-After", *c.retry_after);
      return refused;
    });
    const std::string title = "Held " + std::to_string(album);
    std::size_t texts_before = window.status_history().size();
    download(add_row(title, album));

    auto transfers = requests_for(pictures_of_album);
    std::sort(transfers.begin(), transfers.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
    std::vector<demo::RequestRecord> refused;
    for (const auto& transfer : transfers)
      if (transfer.started < *first + c.stretch) refused.push_back(transfer);
    EXPECT_EQ(refused.size(), c.refusals);
    for (const auto& answer : refused) {
      for (const auto& transfer : transfers) {
        const long long after = ms(transfer.started - answer.finished);
        EXPECT_FALSE(after > scheduling_noise_ms && after < c.wait.count() - scheduling_noise_ms)
            << "a picture was asked for " << after << " ms after a refusal";
      }
    }
    // The requests go on once the wait is over, not later.
    ASSERT_FALSE(refused.empty());
    ASSERT_GT(transfers.size(), refused.size());
    const long long resumed = ms(transfers[refused.size()].started - refused.back().finished);
    EXPECT_GE(resumed, c.wait.count() - scheduling_noise_ms);
    EXPECT_LE(resumed, c.wait.count() + 500);

    const fs::path folder = chosen / title;
    ASSERT_EQ(file_names(folder).size(), 8u);
    for (int photo = 1; photo <= 8; ++photo) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d.jpg", photo);
      EXPECT_TRUE(testing::read_file(folder / name) == expected[photo - 1]) << name;
    }
    EXPECT_EQ(window.status_history().back(), "下载完成");
    EXPECT_GT(window.status_history().size(), texts_before);
  }
}

// However long a refusal asks to wait, the program holds off a minute at
// most (here shortened); a wait it cannot read counts as none named.
TEST_F(AlbumDownload, ARefusalsWaitIsCutToTheLongestBackOff) {
  struct Case {
    const char* what;
    std::string retry_after;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"an hour", "3600", 1500ms},
      {"a date far ahead", "Fri, 31 Dec 9999 23:59:59 GMT", 1500ms},
      {"more seconds than any clock holds", "99999999999999999999999999", 700ms},
      {"a negative number", "-3", 700ms},
  };
  int album = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a pace that has not seen the last.
    use_pace(PaceRule{.hold_without_retry_after = 700ms, .longest_hold = 1500ms});
    ++album;
    add_album(album, 2);
    const std::string first_photo = picture_target(album, 1);
    set_fault([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
      if (request.target != first_photo || attempt > 1) return std::nullopt;
      demo::Answer refused;
      refused.status = 429;
      refused.body = "busy";
      refused.headers.emplace_back("Retry-After", c.retry_after);
      return refused;
    });
    const std::string title = "Cut " + std::to_string(album);
    download(add_row(title, album));

    auto transfers = requests_for("/pic/" + std::to_string(album) + "/");
    std::sort(transfers.begin(), transfers.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
    ASSERT_EQ(transfers.size(), 3u) << "the refusal, then both photos";
    ASSERT_EQ(transfers[0].target, first_photo);
    const long long resumed = ms(transfers[1].started - transfers[0].finished);
    EXPECT_GE(resumed, c.wait.count() - scheduling_noise_ms);
    EXPECT_LE(resumed, c.wait.count() + 500);
    EXPECT_EQ(file_names(chosen / title), (std::vector<std::string>{"00001.jpg", "00002.jpg"}));
    EXPECT_EQ(window.status_text(), "下载完成");
  }
}

// A stop does not sit out a hold-off: the workers waiting in it end at once.
TEST_F(AlbumDownload, StoppingEndsAHoldOffAtOnce) {
  add_album(81, 6);
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) != 0) return std::nullopt;
    demo::Answer refused;
    refused.status = 429;
    refused.body = "busy";
    refused.headers.emplace_back("Retry-After", "60");
    return refused;
  });
  window.answer_folder_dialogs({chosen});
  double_click(add_row("Stopped", 81));
  // The refusal has arrived and every worker slot is taken by a waiting photo.
  ASSERT_TRUE(window.wait_until(
      [&] {
        auto transfers = requests_for("/pic/");
        return !transfers.empty() && transfers.front().finished != Clock::time_point::max();
      },
      30s));
  std::this_thread::sleep_for(700ms);
  auto stop_at = Clock::now();
  stop_album_downloads(app->download);
  ASSERT_TRUE(app->threads.wait_idle(2s)) << "a worker sat out the hold-off";
  EXPECT_LT(ms(Clock::now() - stop_at), 1000);
  EXPECT_EQ(requests_for("/pic/").size(), 1u);
  EXPECT_TRUE(file_names(chosen / "Stopped").empty());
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

// Every photo given up ends in the album result with the cause of its last
// attempt, as a real server or the disk produced it. Each row is an album of
// one photo; the window still shows only how many were not saved.
// 64 MiB of zeros in some 64 KB of gzip, made once. Made before any request
// asks for it: made while a request waited, it would take longer than the
// short idle limit on a slow (sanitizer) build, and the photo would fail as
// unanswered instead of too large.
const std::string& gzip_bomb() {
  static const std::string bomb = demo::compressed(std::string(std::size_t{64} << 20, '\0'), 31);
  return bomb;
}

TEST_F(AlbumDownload, AGivenUpPhotoCarriesItsCauseIntoTheAlbumResult) {
  gzip_bomb();
  app->download.limits.picture.idle = 300ms;
  app->download.limits.picture.max_bytes = 1 << 20;
  app->download.limits.picture.total = 1500ms;
  struct Case {
    const char* name;
    std::optional<demo::Answer> (*answer)(const std::string& picture);
    PhotoCause cause;
    int http_status;
  };
  const Case cases[] = {
      {"an error status",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer gone;
         gone.status = 404;
         gone.body = "gone";
         return gone;
       },
       PhotoCause::http_status, 404},
      {"a body cut short",
       [](const std::string& picture) -> std::optional<demo::Answer> {
         demo::Answer cut;
         cut.body = picture;
         cut.drop_after = picture.size() / 2;
         return cut;
       },
       PhotoCause::length_mismatch, 200},
      {"a body that does not decode",
       [](const std::string& picture) -> std::optional<demo::Answer> {
         demo::Answer garbled;
         garbled.body = picture;  // said to be gzip, sent plain
         garbled.headers.emplace_back("Content-Encoding", "gzip");
         return garbled;
       },
       PhotoCause::undecodable, 200},
      {"a server that stays silent",
       [](const std::string& picture) -> std::optional<demo::Answer> {
         demo::Answer silent;
         silent.body = picture;
         silent.delay_before_answer = 1500ms;
         return silent;
       },
       PhotoCause::stalled, 0},
      {"a body without end (longer than the size cap)",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer endless;
         endless.body = std::string(3 << 20, 'e');
         endless.declare_length = false;
         endless.block_size = 64 << 10;
         return endless;
       },
       PhotoCause::too_large, 200},
      {"a small gzip body that inflates past the size cap",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer exploding;
         exploding.body = gzip_bomb();
         exploding.headers.emplace_back("Content-Encoding", "gzip");
         return exploding;
       },
       PhotoCause::too_large, 200},
      {"a body that keeps coming past the time cap",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer slow;
         slow.body = std::string(200000, 's');
         slow.block_size = 2000;
         slow.delay_each_block = 100ms;
         return slow;
       },
       PhotoCause::timed_out, 200},
  };
  int album = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++album;
    const std::string picture = add_album(album, 1).at(0);
    const std::string target = picture_target(album, 1);
    const auto answer = c.answer;
    set_fault([target, picture, answer](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target != target) return std::nullopt;
      return answer(picture);
    });
    const std::string title = "Cause " + std::to_string(album);
    download(add_row(title, album));
    ASSERT_FALSE(views.album_results().empty());
    const AlbumResult result = views.album_results().back();
    EXPECT_EQ(result.end, AlbumResult::End::finished);
    EXPECT_EQ(result.saved, 0);
    EXPECT_EQ(result.listed_photos, 1);
    EXPECT_EQ(result.pages_read, 1);
    ASSERT_EQ(result.given_up.size(), 1u);
    EXPECT_EQ(result.given_up[0].photo_index, 1);
    EXPECT_EQ(result.given_up[0].cause, c.cause);
    EXPECT_EQ(result.given_up[0].http_status, c.http_status);
    if (c.cause == PhotoCause::length_mismatch) {
      EXPECT_EQ(result.given_up[0].declared_length, picture.size());
      EXPECT_LT(result.given_up[0].received, picture.size());
    }
    EXPECT_EQ(window.status_text(), "下载完成，1 张未能下载");
    EXPECT_TRUE(file_names(chosen / title).empty()) << "nothing of the photo stays";
  }
}

// A stop cuts the transfers under way once the grace has passed, whatever
// the server does: the job and its workers end within seconds, and no
// temporary stays.
TEST_F(AlbumDownload, AStopCutsStalledTransfersAndLeavesNoTemporary) {
  app->download.limits.stop_grace = 500ms;
  add_album(630, 8);
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) != 0) return std::nullopt;
    demo::Answer stalled;
    stalled.body = std::string(300000, 'x');
    stalled.block_size = 1000;
    stalled.delay_each_block = 3600s;
    return stalled;
  });
  window.answer_folder_dialogs({chosen});
  double_click(add_row("Stalled", 630));
  ASSERT_TRUE(window.wait_until([&] { return requests_for("/pic/").size() >= 5; }, 30s));
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(temporaries(chosen / "Stalled").empty()) << "the transfers under way have their temporaries";
  const auto stop_at = Clock::now();
  stop_album_downloads(app->download);
  ASSERT_TRUE(app->threads.wait_idle(5s)) << "a stalled transfer held the stop";
  EXPECT_LT(ms(Clock::now() - stop_at), 3000);
  EXPECT_GE(ms(Clock::now() - stop_at), 450) << "the transfers under way had their grace";
  EXPECT_TRUE(file_names(chosen / "Stalled").empty()) << "a temporary or partial photo stayed";
  ASSERT_FALSE(views.album_results().empty());
  EXPECT_EQ(views.album_results().back().end, AlbumResult::End::stopped);
}

// A transfer below the speed floor is cut and named as too slow.
TEST_F(AlbumDownload, APhotoBelowTheSpeedFloorIsGivenUpAsTooSlow) {
  app->download.limits.picture.minimum_bytes_per_second = 100000;
  app->download.limits.picture.speed_window = 400ms;
  add_album(601, 1, 8, 30000);
  const std::string target = picture_target(601, 1);
  set_fault([this, target](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != target) return std::nullopt;
    demo::Answer trickle;
    {
      std::lock_guard lock(served_mutex);
      trickle.body = pictures[target];
    }
    trickle.block_size = 64;
    trickle.delay_each_block = 100ms;
    return trickle;
  });
  download(add_row("Trickle", 601));
  const AlbumResult result = views.album_results().back();
  ASSERT_EQ(result.given_up.size(), 1u);
  EXPECT_EQ(result.given_up[0].cause, PhotoCause::too_slow);
}

// A photo whose picture is on a host that takes no connection.
TEST_F(AlbumDownload, APhotoOnAnUnreachableHostIsGivenUpAsNoAnswer) {
  const std::string own_host = host;
  host = "127.0.0.1:1";  // the pages name the pictures there
  add_album(602, 1);
  host = own_host;
  download(add_row("Nowhere", 602));
  const AlbumResult result = views.album_results().back();
  ASSERT_EQ(result.given_up.size(), 1u);
  EXPECT_EQ(result.given_up[0].cause, PhotoCause::no_answer);
  EXPECT_EQ(result.given_up[0].http_status, 0);
}

// The disk: every name a photo may take is taken, or the album folder's name
// is a file.
TEST_F(AlbumDownload, TheDiskConditionsEndInTheAlbumResult) {
  add_album(603, 1);
  const fs::path full = chosen / "Full";
  fs::create_directories(full);
  testing::write_file(full / "00001.jpg", "mine");
  for (int n = 1; n <= last_photo_suffix; ++n)
    testing::write_file(full / (suffixed_photo_name("00001", n) + ".jpg"), "");
  download(add_row("Full", 603));
  AlbumResult result = views.album_results().back();
  ASSERT_EQ(result.given_up.size(), 1u);
  EXPECT_EQ(result.given_up[0].cause, PhotoCause::no_free_name);
  EXPECT_EQ(testing::read_file(full / "00001.jpg"), "mine");

  testing::write_file(chosen / "In the way", "a file, not a folder");
  download(add_row("In the way", 603));
  result = views.album_results().back();
  EXPECT_EQ(result.end, AlbumResult::End::folder_failed);
  EXPECT_EQ(result.album_folder, chosen / "In the way");
  EXPECT_NE(result.folder_error, 0);
  EXPECT_EQ(window.status_text(), "无法创建相册文件夹");
  EXPECT_EQ(testing::read_file(chosen / "In the way"), "a file, not a folder");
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
      {"an error status", 500, "broken", PageFailure{.page = 2, .cause = PageCause::error_status, .http_status = 500}},
      {"an empty success", 200, "", PageFailure{.page = 2, .cause = PageCause::empty, .http_status = 200}},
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
  EXPECT_EQ(limited.unreadable_page, (PageFailure{.page = 1, .cause = PageCause::too_many_pages}));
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
    EXPECT_EQ(result.unreadable_page->cause, PageCause::no_answer);
    EXPECT_EQ(result.unreadable_page->transport, TransportCause::broken_off);
    EXPECT_EQ(window.status_text(), c.end_text);
    EXPECT_EQ(file_names(chosen / title).size(), c.saved);
  }
}

// The user's stop: no new photo starts, a stalled transfer is cut after the
// grace, nothing partial stays, the queued album is dropped, and the end text
// says what was saved. The next album asked for runs as if nothing happened.
TEST_F(AlbumDownload, TheUsersStopEndsTheAlbumDropsTheQueueAndIsLiftedAfter) {
  app->download.limits.stop_grace = 500ms;
  add_album(640, 20);
  add_album(641, 3);
  add_album(642, 2);
  // Photos 1-3 come at once; every later one stalls for ever.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/640/", 0) != 0) return std::nullopt;
    const int photo = std::stoi(request.target.substr(9));
    if (photo <= 3) return std::nullopt;
    demo::Answer stalled;
    stalled.body = std::string(300000, 'x');
    stalled.block_size = 1000;
    stalled.delay_each_block = 3600s;
    return stalled;
  });
  window.answer_folder_dialogs({chosen, chosen, chosen});
  double_click(add_row("Long", 640));
  double_click(add_row("Queued", 641));
  EXPECT_EQ(window.status_text(), "已加入下载队列（第 1 个）");
  ASSERT_TRUE(
      window.wait_until([&] { return completion_texts().size() == 3 && requests_for("/pic/").size() >= 6; }, 30s));
  const auto stop_at = Clock::now();
  stop_download(*app);
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 10s)) << "the stop did not end";
  EXPECT_LT(ms(Clock::now() - stop_at), 3000) << "a stalled transfer held the stop";
  ASSERT_TRUE(app->threads.wait_idle(5s));

  EXPECT_EQ(window.status_text(), "下载已停止，已保存 3 张，排队的 1 个相册已取消");
  EXPECT_EQ(file_names(chosen / "Long"), (std::vector<std::string>{"00001.jpg", "00002.jpg", "00003.jpg"}));
  EXPECT_TRUE(temporaries(chosen / "Long").empty());
  EXPECT_FALSE(fs::exists(chosen / "Queued")) << "the queued album was begun";
  EXPECT_TRUE(requests_for("/photos/alice/albums/641/").empty());
  const std::size_t asked = requests_for("/pic/640/").size();
  EXPECT_LT(asked, 20u) << "photos kept starting after the stop";
  const AlbumResult result = views.album_results().back();
  EXPECT_EQ(result.end, AlbumResult::End::stopped);
  EXPECT_EQ(result.saved, 3);
  EXPECT_EQ(result.dropped_albums, 1);
  EXPECT_FALSE(window.album_progress_history().back().running) << "the gauge's stop control goes";
  EXPECT_EQ(window.album_progress_history().back().failed, 0) << "the photos the stop cut did not fail";

  // A stop with no job running does nothing, and the next album runs whole.
  stop_download(*app);
  download(add_row("After", 642));
  EXPECT_EQ(window.status_text(), "下载完成");
  EXPECT_EQ(file_names(chosen / "After").size(), 2u);
}

// Albums queued by double clicks come down one after another, whole, never
// more than five pictures at once; an album folder already running or waiting
// is not asked for twice.
TEST_F(AlbumDownload, QueuedAlbumsRunInTurnAndNoFolderIsAskedForTwice) {
  app->download.limits.final_pause = 100ms;
  add_album(650, 9);
  add_album(651, 7);
  add_album(652, 4);
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) == 0) std::this_thread::sleep_for(300ms);
    return std::nullopt;
  });
  window.answer_folder_dialogs({chosen, chosen, chosen, chosen, chosen});
  const int a = add_row("A", 650);
  const int b = add_row("B", 651);
  const int c = add_row("C", 652);
  double_click(a);
  double_click(b);
  EXPECT_EQ(window.status_text(), "已加入下载队列（第 1 个）");
  double_click(c);
  EXPECT_EQ(window.status_text(), "已加入下载队列（第 2 个）");
  double_click(b);
  EXPECT_EQ(window.status_text(), "该相册已在下载队列中（第 1 个）");
  double_click(a);
  EXPECT_EQ(window.status_text(), "该相册正在下载");
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 60s));
  ASSERT_TRUE(app->threads.wait_idle(30s));

  EXPECT_LE(site.max_concurrent_pictures(), 5);
  EXPECT_EQ(file_names(chosen / "A").size(), 9u);
  EXPECT_EQ(file_names(chosen / "B").size(), 7u);
  EXPECT_EQ(file_names(chosen / "C").size(), 4u);
  std::vector<fs::path> order;
  for (const AlbumResult& result : views.album_results()) {
    order.push_back(result.album_folder);
    EXPECT_TRUE(result.whole());
  }
  EXPECT_EQ(order, (std::vector<fs::path>{chosen / "A", chosen / "B", chosen / "C"}));
  // One album at a time: no picture of B before A's last, none of C before B's.
  auto last_of = [&](const std::string& prefix) {
    Clock::time_point last{};
    for (const auto& request : requests_for(prefix)) last = std::max(last, request.started);
    return last;
  };
  auto first_of = [&](const std::string& prefix) { return requests_for(prefix).front().started; };
  EXPECT_LT(last_of("/pic/650/"), first_of("/pic/651/"));
  EXPECT_LT(last_of("/pic/651/"), first_of("/pic/652/"));
}

// The album folder's record lets a second run fetch only what is missing:
// answered 是, a photo whose file is whole is left alone, a removed one and
// one changed on disk are fetched again (the changed file is kept as it is,
// the picture takes the next name); answered 否, every photo is saved again.
TEST_F(AlbumDownload, ASecondRunIntoTheFolderFetchesOnlyTheMissingPhotos) {
  app->download.limits.final_pause = 100ms;
  auto expected = add_album(660, 5);
  // The third photo fails the first time round.
  std::atomic<bool> third_fails{true};
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != picture_target(660, 3) || !third_fails) return std::nullopt;
    demo::Answer gone;
    gone.status = 404;
    gone.body = "gone";
    return gone;
  });
  const int row = add_row("Finish", 660);
  download(row);
  EXPECT_EQ(window.status_text(), "下载完成，1 张未能下载");
  const fs::path album = chosen / "Finish";
  ASSERT_TRUE(fs::is_regular_file(album / album_record_file_name));
  EXPECT_TRUE(window.message_boxes().empty()) << "a first run asks nothing";

  third_fails = false;
  fs::remove(album / "00002.jpg");                                    // removed by the user
  testing::write_file(album / "00004.jpg", std::string(30000, 'e'));  // changed, same size
  const std::size_t pictures_before = requests_for("/pic/").size();
  window.answer_message_boxes({message_box_yes});
  download(row);
  ASSERT_EQ(window.message_boxes().size(), 1u);
  EXPECT_EQ(window.message_boxes()[0].text, "该相册已下载过 4 张。只下载缺少的照片？");
  EXPECT_EQ(window.message_boxes()[0].buttons, MessageBoxButtons::yes_no);
  std::vector<std::string> fetched;
  const auto requests = requests_for("/pic/");
  for (std::size_t i = pictures_before; i < requests.size(); ++i) fetched.push_back(requests[i].target);
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{picture_target(660, 2), picture_target(660, 3), picture_target(660, 4)}))
      << "only the missing and the changed photos";
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001.jpg", "00002.jpg", "00003.jpg", "00004-001.jpg",
                                                         "00004.jpg", "00005.jpg"}));
  EXPECT_EQ(testing::read_file(album / "00004.jpg"), std::string(30000, 'e')) << "the changed file was overwritten";
  EXPECT_EQ(testing::read_file(album / "00004-001.jpg"), expected[3]);
  EXPECT_EQ(testing::read_file(album / "00003.jpg"), expected[2]);
  EXPECT_EQ(window.status_text(), "下载完成，2 张原已存在");
  const AlbumProgress last = window.album_progress_history().back();
  EXPECT_EQ(last.already_there, 2);
  EXPECT_EQ(last.saved, 3);
  EXPECT_EQ(last.total, 5);

  // Answered 否: every photo again, under the next free names.
  window.answer_message_boxes({message_box_no});
  download(row);
  ASSERT_EQ(window.message_boxes().size(), 2u);
  EXPECT_EQ(window.message_boxes()[1].text, "该相册已下载过 5 张。只下载缺少的照片？");
  EXPECT_EQ(file_names(album).size(), 6u + 5u);
  EXPECT_TRUE(fs::exists(album / "00001-001.jpg"));
  EXPECT_EQ(window.status_text(), "下载完成");
}

// A record written before photos were recorded with XXH3 names them by their
// SHA-256, and still spares them: the next run checks those by SHA-256,
// fetches only what is missing and writes the record again in the new form,
// the old digests kept.
TEST_F(AlbumDownload, ARecordOfTheFirstFormatStillSparesItsPhotos) {
  app->download.limits.final_pause = 100ms;
  const auto expected = add_album(665, 4);
  const int row = add_row("Older", 665);
  download(row);
  const fs::path album = chosen / "Older";
  RecordOnDisk found = read_album_record(album, AlbumIdentity{"alice", 665});
  ASSERT_EQ(found.found, RecordFound::same_album);
  ASSERT_EQ(found.record.photos.size(), 4u);
  for (RecordedPhoto& photo : found.record.photos) {
    EXPECT_EQ(recorded_digest_kind(photo.digest), DigestKind::xxh128);
    photo.digest = file_digest(album / photo.file_name, DigestKind::sha256).value();
  }
  // As the first format wrote it: its own header, bare SHA-256 digits.
  std::string version_1 = album_record_text(found.record);
  version_1.replace(0, version_1.find('\n'), "velmora album record 1");
  for (std::size_t at; (at = version_1.find("sha256:")) != std::string::npos;) version_1.erase(at, 7);
  testing::write_file(album / album_record_file_name, version_1);
  fs::remove(album / "00003.jpg");

  const std::size_t pictures_before = requests_for("/pic/").size();
  window.answer_message_boxes({message_box_yes});
  download(row);
  ASSERT_EQ(window.message_boxes().size(), 1u);
  EXPECT_EQ(window.message_boxes()[0].text, "该相册已下载过 4 张。只下载缺少的照片？");
  const auto requests = requests_for("/pic/");
  ASSERT_EQ(requests.size(), pictures_before + 1);
  EXPECT_EQ(requests.back().target, picture_target(665, 3));
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001.jpg", "00002.jpg", "00003.jpg", "00004.jpg"}));
  EXPECT_EQ(testing::read_file(album / "00003.jpg"), expected[2]);

  const std::string rewritten = testing::read_file(album / album_record_file_name);
  EXPECT_EQ(rewritten.substr(0, rewritten.find('\n')), "velmora album record 2");
  found = read_album_record(album, AlbumIdentity{"alice", 665});
  ASSERT_EQ(found.found, RecordFound::same_album);
  std::map<std::string, DigestKind> kinds;
  for (const RecordedPhoto& photo : found.record.photos)
    kinds[photo.file_name] = recorded_digest_kind(photo.digest).value();
  EXPECT_EQ(kinds, (std::map<std::string, DigestKind>{{"00001.jpg", DigestKind::sha256},
                                                      {"00002.jpg", DigestKind::sha256},
                                                      {"00003.jpg", DigestKind::xxh128},
                                                      {"00004.jpg", DigestKind::sha256}}));
}

// The record of another album in the folder, or one that cannot be read, is
// left as it is; the download saves every photo and asks nothing.
TEST_F(AlbumDownload, AForeignOrDamagedRecordIsLeftAlone) {
  add_album(670, 2);
  const fs::path album = chosen / "Foreign";
  fs::create_directories(album);
  for (const std::string& record :
       {std::string("not a record at all\n"), album_record_text(AlbumRecord{.album = {"bob", 670}})}) {
    SCOPED_TRACE(record);
    testing::write_file(album / album_record_file_name, record);
    const std::size_t boxes = window.message_boxes().size();
    download(add_row("Foreign", 670));
    EXPECT_EQ(window.message_boxes().size(), boxes) << "asked about a record of another album";
    EXPECT_EQ(testing::read_file(album / album_record_file_name), record);
    fs::remove_all(album);
    fs::create_directories(album);
  }
}

// Every album of the list from the window's menu: one folder, one question
// for the albums already downloaded, then the queue.
TEST_F(AlbumDownload, EveryAlbumOfTheListGoesThroughTheQueue) {
  app->download.limits.final_pause = 100ms;
  add_album(680, 3);
  add_album(681, 2);
  {
    std::lock_guard lock(app->catalogue.mutex);
    app->catalogue.site_user = "alice";
    app->catalogue.albums = {AlbumEntry{.title = "One", .album_number = 680},
                             AlbumEntry{.title = "Two", .album_number = 681}};
  }
  window.answer_folder_dialogs({chosen});
  download_all_albums(*app);
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 60s));
  ASSERT_TRUE(app->threads.wait_idle(30s));
  EXPECT_EQ(window.folder_dialogs().size(), 1u);
  EXPECT_EQ(file_names(chosen / "One").size(), 3u);
  EXPECT_EQ(file_names(chosen / "Two").size(), 2u);
  EXPECT_TRUE(window.message_boxes().empty());

  // Again: both folders hold records; one question for both, answered 是.
  const std::size_t pictures_before = requests_for("/pic/").size();
  fs::remove(chosen / "Two" / "00001.jpg");
  window.answer_folder_dialogs({chosen});
  download_all_albums(*app);
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 60s));
  ASSERT_TRUE(app->threads.wait_idle(30s));
  ASSERT_EQ(window.message_boxes().size(), 1u);
  EXPECT_EQ(window.message_boxes()[0].text, "其中 2 个相册已下载过，共 5 张。只下载缺少的照片？");
  EXPECT_EQ(requests_for("/pic/").size(), pictures_before + 1) << "only the removed photo";
  EXPECT_EQ(file_names(chosen / "Two").size(), 2u);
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

}  // namespace
}  // namespace velmora
