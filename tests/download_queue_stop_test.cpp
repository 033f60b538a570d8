// Albums queued behind the running job, and the stops, against the demo site
// on loopback: one job at a time in the order asked, the program's five
// pictures shared between them, and a stop that ends a job at once and drops
// the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "shell/events.h"
#include "support/album_download.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::Clock;
using testing::file_names;
using testing::ms;
using testing::temporaries;
namespace fs = std::filesystem;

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

// A stop cuts the transfers under way once the grace has passed, whatever
// the server does: the job and its workers end within seconds, and no
// temporary stays.
TEST_F(AlbumDownload, AStopCutsStalledTransfersAndLeavesNoTemporary) {
  app->download.limits.stop_grace = 500ms;
  add_album(630, 8);
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) != 0) return std::nullopt;
    demo::Answer stalled;
    stalled.body = std::string(300000, '\0');  // binary, as a picture is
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
    stalled.body = std::string(300000, '\0');  // binary, as a picture is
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

}  // namespace
}  // namespace velmora
