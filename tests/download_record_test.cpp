// The album record a download leaves in the album folder, against the demo
// site on loopback: a second run into the folder fetches only what is
// missing, a record of the first format still counts, and a record of
// another album is left as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "download/album_record.h"
#include "download/photo_digest.h"
#include "support/album_download.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::file_names;
namespace fs = std::filesystem;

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

}  // namespace
}  // namespace velmora
