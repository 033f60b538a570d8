// The pace of the album download against the demo site on loopback: five
// pictures at a time at most, starts kept apart, and the site's refusals,
// which hold every request back for the wait they name.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/album_download.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::Clock;
using testing::file_names;
using testing::ms;
using testing::scheduling_noise_ms;
namespace fs = std::filesystem;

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
      EXPECT_EQ(result.given_up[0].cause, FailureCause::refused);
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

}  // namespace
}  // namespace velmora
