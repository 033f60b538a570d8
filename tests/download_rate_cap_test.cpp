// The rate cap against the demo site on loopback: the five workers of a job
// share one cap, a low cap makes photos slow but never fails them by the
// picture request's own limits, and a stop ends capped transfers as
// promptly as any other.
#include <gtest/gtest.h>

#include <thread>

#include "support/album_download.h"
#include "web/rate_cap.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::Clock;
using testing::file_names;
using testing::ms;
using testing::temporaries;
namespace fs = std::filesystem;

// The limits of every picture request, shortened far below what the cap
// makes each transfer wait: were the waits counted, the idle limit, the
// speed floor (each of five transfers gets a fifth of the cap, below the
// floor) and the time limit would all end them.
void shorten_picture_limits(DownloadLimits& limits) {
  limits.picture.idle = 1000ms;
  limits.picture.minimum_bytes_per_second = 1000;
  limits.picture.speed_window = 1000ms;
  limits.picture.total = 1500ms;
}

TEST_F(AlbumDownload, ACappedJobTakesItsTimeAndNoLimitFailsAPhoto) {
  struct Case {
    const char* what;
    int photos;
    std::size_t size;
    std::uint64_t rate;
  };
  const Case cases[] = {
      // 1 KiB reads: each transfer waits some 1.3 s a read, longer than the
      // idle limit.
      {"a low cap shared by five", 5, 4000, 4000},
      {"more photos than workers", 8, 30000, 64 * 1024},
  };
  int album = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shorten_picture_limits(app->download.limits);
    app->download.rate_cap = std::make_shared<RateCap>(c.rate);
    const std::vector<std::string> served = add_album(++album, c.photos, 8, c.size);
    const std::string title = "Capped " + std::to_string(album);
    const auto start = Clock::now();
    download(add_row(title, album));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();

    ASSERT_FALSE(views.album_results().empty());
    EXPECT_TRUE(views.album_results().back().whole()) << "a photo failed under the cap";
    const std::vector<std::string> files = file_names(chosen / title);
    ASSERT_EQ(files.size(), served.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(testing::read_file(chosen / title / files[i]) == served[i]) << files[i];
    // The bucket's burst passes at once; the rest at the cap. Only a lower
    // bound: a loaded machine makes the job slower, never faster.
    const double total = static_cast<double>(c.photos * c.size);
    const double least =
        0.8 * (total - static_cast<double>(app->download.rate_cap->burst())) / static_cast<double>(c.rate);
    EXPECT_GE(took, least) << "the cap let " << total << " bytes through in " << took << " s";
  }
}

// Capped transfers wait in their body callback; the stop ends them there
// once the grace has passed, within about a second, and leaves nothing
// behind.
TEST_F(AlbumDownload, AStopEndsACappedJobPromptly) {
  app->download.limits.stop_grace = 500ms;
  app->download.rate_cap = std::make_shared<RateCap>(1000);
  add_album(720, 8, 8, 300000);
  window.answer_folder_dialogs({chosen});
  double_click(add_row("Capped", 720));
  ASSERT_TRUE(window.wait_until([&] { return requests_for("/pic/").size() >= 5; }, 30s));
  std::this_thread::sleep_for(1500ms);
  ASSERT_FALSE(temporaries(chosen / "Capped").empty()) << "the transfers under way have their temporaries";
  const auto stop_at = Clock::now();
  stop_running_download(app->download);
  ASSERT_TRUE(app->threads.wait_idle(5s)) << "a capped transfer held the stop";
  EXPECT_LT(ms(Clock::now() - stop_at), 500 + 2000) << "the grace, then about a second";
  EXPECT_TRUE(file_names(chosen / "Capped").empty()) << "a temporary or partial photo stayed";
  ASSERT_FALSE(views.album_results().empty());
  EXPECT_EQ(views.album_results().back().end, AlbumResult::End::stopped);
}

}  // namespace
}  // namespace velmora
