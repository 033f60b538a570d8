// The core never waits on the window: with the window's UI thread held busy,
// an album download runs at its pace and ends, its facts waiting in the
// window's queue; when the UI thread comes back, the window shows them all,
// in the order they came.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "shell/window_words/window_texts.h"
#include "support/album_download.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::Clock;
using testing::file_names;
using testing::ms;
namespace fs = std::filesystem;

TEST_F(AlbumDownload, RunsAtItsPaceAndEndsWhileTheWindowsThreadIsBusy) {
  constexpr int photos = 12;
  add_album(41, photos, 4);
  const int row = add_row("Summer", 41);
  // This thread is the window's UI thread; a wake asks it to show the queue,
  // which it does only once it is free again.
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::atomic<int> wakes{0};
  views.deliver_through(FactDelivery{.on_ui_thread = [ui_thread] { return std::this_thread::get_id() == ui_thread; },
                                     .wake = [&wakes] { ++wakes; }});
  window.answer_folder_dialogs({chosen});

  const Clock::time_point clicked = Clock::now();
  double_click(row);
  // Busy for ten seconds from here: nothing is shown, and the job must not
  // care. It ends by its own pace: 3 pages and 12 photos 100 ms apart, and
  // the final pause.
  const Clock::time_point busy_until = clicked + 10s;
  while (app->download.job_running && Clock::now() < busy_until) std::this_thread::sleep_for(20ms);
  const Clock::duration job_time = Clock::now() - clicked;
  EXPECT_FALSE(app->download.job_running) << "the job waited for the busy window";
  EXPECT_LT(job_time, 5s) << "the job took " << ms(job_time) << " ms";
  EXPECT_EQ(file_names(chosen / "Summer").size(), static_cast<std::size_t>(photos));
  EXPECT_GE(wakes.load(), 1);
  EXPECT_TRUE(window.status_history().empty()) << "nothing was shown while the UI thread was busy";
  std::this_thread::sleep_until(busy_until);

  views.show_queued_facts();
  const std::vector<std::string> texts = window.status_history();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(photos + 2));
  EXPECT_EQ(texts.front(), "下载开始");
  EXPECT_EQ(texts.back(), "下载完成");
  std::set<std::string> done(texts.begin() + 1, texts.end() - 1);
  for (int photo = 1; photo <= photos; ++photo) EXPECT_TRUE(done.count(completion_text(photo))) << photo;
  // The gauge's counts in the order they were reached, ending at the whole.
  const std::vector<AlbumProgress> gauge = window.album_progress_history();
  ASSERT_FALSE(gauge.empty());
  for (std::size_t i = 1; i < gauge.size(); ++i)
    EXPECT_GE(gauge[i].saved + gauge[i].failed, gauge[i - 1].saved + gauge[i - 1].failed) << i;
  EXPECT_FALSE(gauge.back().running);
  EXPECT_EQ(gauge.back().saved, photos);
  ASSERT_TRUE(views.last_album_result());
  EXPECT_EQ(views.last_album_result()->saved, photos);
}

}  // namespace
}  // namespace velmora
