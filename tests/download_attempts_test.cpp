// A photo's attempts against the demo site on loopback: the transfers that
// are retried, the pictures that come whole however they are sent, the
// connections the job keeps, and the cause a photo given up carries into
// the album result.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/window_words/window_texts.h"
#include "support/album_download.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::file_names;
using testing::ms;
using testing::picture_bytes;
using testing::scheduling_noise_ms;
namespace fs = std::filesystem;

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

// A picture cut part-way by a server that offers byte ranges is continued by
// the next attempt, which asks for the rest alone, and the photo and its
// record's digest are of the whole picture; an error answer in between
// leaves the picture's start for the attempt after it. When the picture has
// changed meanwhile, the next attempt's answer is the new picture whole, and
// the photo is that picture alone, never the old one's start with the new
// one's end.
TEST_F(AlbumDownload, ACutPictureIsContinuedByTheNextAttempt) {
  struct Case {
    const char* what;
    bool changed;
    bool error_between;
  };
  int album = 20;
  for (const Case c : {Case{"the same picture", false, false}, Case{"an error answer in between", false, true},
                       Case{"a picture changed meanwhile", true, false}}) {
    SCOPED_TRACE(c.what);
    ++album;
    const std::string picture = add_album(album, 2, 8, 200000).at(1);
    std::string changed = picture;
    std::reverse(changed.begin(), changed.end());
    const std::string target = picture_target(album, 2);
    set_fault([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
      if (request.target != target) return std::nullopt;
      const bool ranged = std::any_of(request.headers.begin(), request.headers.end(),
                                      [](const auto& header) { return header.first == "Range"; });
      demo::Answer answer;
      answer.headers = {{"Accept-Ranges", "bytes"}, {"ETag", "\"first\""}};
      answer.body = picture;
      if (!ranged) {
        answer.drop_after = 160000;
      } else if (c.error_between && attempt == 2) {
        answer.status = 500;
        answer.body = "<html>Internal error</html>";
        answer.declare_length = false;  // else the site's library would name a range for it
      } else if (c.changed) {
        answer.headers = {{"ETag", "\"second\""}};
        answer.body = changed;
        answer.declare_length = false;  // sent whole, as the site has it now
      } else {
        answer.status = 206;  // the site's server library sends the range asked
      }
      return answer;
    });
    const std::string title = "Resumed " + std::to_string(album);
    download(add_row(title, album));

    EXPECT_TRUE(testing::read_file(chosen / title / "00002.jpg") == (c.changed ? changed : picture));
    std::vector<std::string> ranges;
    for (const demo::RequestRecord& request : requests_for(target)) {
      std::string range = "none", validator;
      for (const auto& [name, value] : request.headers) {
        if (name == "Range") range = value;
        if (name == "If-Range") validator = value;
      }
      ranges.push_back(range + " " + validator);
    }
    std::vector<std::string> expected = {"none ", "bytes=160000- \"first\""};
    if (c.error_between) expected.push_back(expected.back());
    EXPECT_EQ(ranges, expected);
    EXPECT_EQ(recorded_files(chosen / title, album), (std::set<std::string>{"00001.jpg", "00002.jpg"}));
    EXPECT_EQ(file_names(chosen / title), (std::vector<std::string>{"00001.jpg", "00002.jpg"}));
    EXPECT_TRUE(views.album_results().back().given_up.empty());
  }
}

// A picture cut on every attempt is continued by each next one, each from
// where the last broke off, and given up once the attempts are spent; the
// album result tells how much of the whole picture came, not how much of the
// last answer.
TEST_F(AlbumDownload, APictureCutOnEveryAttemptIsGivenUpWithTheWholePicturesCounts) {
  const std::string picture = add_album(30, 1, 8, 200000).at(0);
  const std::string target = picture_target(30, 1);
  set_fault([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target != target) return std::nullopt;
    demo::Answer answer;
    answer.headers = {{"Accept-Ranges", "bytes"}, {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
    answer.body = picture;
    // Counted from the picture's first byte: the site's server library sends
    // the range asked of the whole body.
    answer.drop_after = 100000 + 40000 * static_cast<std::size_t>(attempt - 1);
    if (attempt > 1) answer.status = 206;
    return answer;
  });
  download(add_row("Always cut", 30));

  std::vector<std::string> ranges;
  for (const demo::RequestRecord& request : requests_for(target)) {
    std::string range = "none";
    for (const auto& [name, value] : request.headers)
      if (name == "Range") range = value;
    ranges.push_back(range);
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"none", "bytes=100000-", "bytes=140000-"}));
  const AlbumResult result = views.album_results().back();
  ASSERT_EQ(result.given_up.size(), 1u);
  EXPECT_EQ(result.given_up[0].cause, FailureCause::broken_off);
  EXPECT_EQ(result.given_up[0].http_status, 206);
  EXPECT_EQ(result.given_up[0].received, 180000u);
  EXPECT_EQ(result.given_up[0].declared_length, 200000u);
  EXPECT_TRUE(file_names(chosen / "Always cut").empty()) << "nothing of the photo stays";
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
    FailureCause cause;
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
       FailureCause::error_status, 404},
      {"a body cut short",
       [](const std::string& picture) -> std::optional<demo::Answer> {
         demo::Answer cut;
         cut.body = picture;
         cut.drop_after = picture.size() / 2;
         return cut;
       },
       FailureCause::broken_off, 200},
      {"a body that does not decode",
       [](const std::string& picture) -> std::optional<demo::Answer> {
         demo::Answer garbled;
         garbled.body = picture;  // said to be gzip, sent plain
         garbled.headers.emplace_back("Content-Encoding", "gzip");
         return garbled;
       },
       FailureCause::undecodable, 200},
      {"a success without a byte of picture",
       [](const std::string&) -> std::optional<demo::Answer> { return demo::Answer{}; }, FailureCause::empty_body, 200},
      {"a server that stays silent",
       [](const std::string& picture) -> std::optional<demo::Answer> {
         demo::Answer silent;
         silent.body = picture;
         silent.delay_before_answer = 1500ms;
         return silent;
       },
       FailureCause::stalled, 0},
      {"a body without end (longer than the size cap)",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer endless;
         endless.body = std::string(3 << 20, '\0');  // binary, as a picture is
         endless.declare_length = false;
         endless.block_size = 64 << 10;
         return endless;
       },
       FailureCause::too_large, 200},
      {"a small gzip body that inflates past the size cap",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer exploding;
         exploding.body = gzip_bomb();
         exploding.headers.emplace_back("Content-Encoding", "gzip");
         return exploding;
       },
       FailureCause::too_large, 200},
      {"a body that keeps coming past the time cap",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer slow;
         slow.body = std::string(200000, '\0');
         slow.block_size = 2000;
         slow.delay_each_block = 100ms;
         return slow;
       },
       FailureCause::timed_out, 200},
      {"a login page in the photo's place, of the right length",
       [](const std::string&) -> std::optional<demo::Answer> {
         demo::Answer login;
         login.body = "<!DOCTYPE html><html><head><title>Sign in</title></head><body><form></form></body></html>";
         login.content_type = "text/html; charset=utf-8";
         return login;
       },
       FailureCause::not_a_picture, 200},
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
    if (c.cause == FailureCause::empty_body) {
      EXPECT_NE(failure_list_text(result).find("第 1 张：服务器返回的图片是空的"), std::string::npos)
          << "the failure box calls it something else";
    }
    if (c.cause == FailureCause::not_a_picture) {
      EXPECT_NE(failure_list_text(result).find("第 1 张：不是图片（text/html）"), std::string::npos)
          << "the failure box calls it something else";
    }
    if (c.cause == FailureCause::broken_off) {
      EXPECT_EQ(result.given_up[0].declared_length, picture.size());
      EXPECT_LT(result.given_up[0].received, picture.size());
    }
    EXPECT_EQ(window.status_text(), "下载完成，1 张未能下载");
    EXPECT_TRUE(file_names(chosen / title).empty()) << "nothing of the photo stays";
  }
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
  EXPECT_EQ(result.given_up[0].cause, FailureCause::too_slow);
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
  EXPECT_EQ(result.given_up[0].cause, FailureCause::no_answer);
  EXPECT_EQ(result.given_up[0].http_status, 0);
}

}  // namespace
}  // namespace velmora
