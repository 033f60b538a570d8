// The window's words for the download's facts: the end texts, the gauge's
// count, the queue's texts and the failure box.
#include "shell/window_words/window_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(WindowTexts, TheEndTextSaysWhatHappened) {
  struct Row {
    const char* what;
    AlbumResult result;
    const char* text;
  };
  // One 404 failure, reused wherever a row needs given-up photos; only their count reaches the end
  // text.
  const PhotoFailure gone{.photo_index = 3, .cause = FailureCause::error_status, .http_status = 404};
  // In these rows, counts of failed photos and of photos already there appear only when nonzero, a
  // stopped download states the saved count even at 0, and disk_full_error chooses between the
  // full-disk and the quota wording.
  const Row rows[] = {
      {"whole", {.listed_photos = 5, .saved = 5}, "下载完成"},
      {"some there already", {.listed_photos = 5, .saved = 3, .already_there = 2}, "下载完成，2 张原已存在"},
      {"one failed, two there already",
       {.listed_photos = 5, .saved = 2, .already_there = 2, .given_up = {gone}},
       "下载完成，1 张未能下载，2 张原已存在"},
      {"stopped", {.end = AlbumResult::End::stopped, .saved = 7}, "下载已停止，已保存 7 张"},
      {"stopped with albums queued",
       {.end = AlbumResult::End::stopped, .saved = 0, .dropped_albums = 2},
       "下载已停止，已保存 0 张，排队的 2 个相册已取消"},
      {"no folder", {.end = AlbumResult::End::folder_failed}, "无法创建相册文件夹"},
      {"disk full",
       {.end = AlbumResult::End::disk_full, .disk_full_error = ENOSPC, .saved = 14, .given_up = {gone, gone}},
       "磁盘已满，已保存 14 张，2 张未能下载"},
      {"quota full",
       {.end = AlbumResult::End::disk_full, .disk_full_error = EDQUOT, .saved = 3},
       "磁盘配额已满，已保存 3 张"},
  };
  for (const Row& row : rows) {
    // SCOPED_TRACE puts the row's name in any failure message; without it the loop would not show
    // which row failed.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(album_end_text(row.result), row.text);
  }
}

TEST(WindowTexts, TheQueueSaysWhereAnAlbumWent) {
  // The second argument is the number of albums added at once: with 1 the text gives the queue
  // place, and with 4 the expected text names the count of albums instead.
  EXPECT_EQ(queue_place_text({QueueVerdict::queued, 3}, 1), "已加入下载队列（第 3 个）");
  EXPECT_EQ(queue_place_text({QueueVerdict::queued, 4}, 4), "4 个相册已加入下载队列");
  EXPECT_EQ(queue_place_text({QueueVerdict::already_waiting, 2}, 1), "该相册已在下载队列中（第 2 个）");
  EXPECT_EQ(queue_place_text({QueueVerdict::already_running, 0}, 1), "该相册正在下载");
  // start_now has no queue text: an empty string.
  EXPECT_EQ(queue_place_text({QueueVerdict::start_now, 0}, 1), "");
  // The question names the album count only when more than one album was downloaded before; the
  // photo count is in both forms.
  EXPECT_EQ(only_missing_question(1, 12), "该相册已下载过 12 张。只下载缺少的照片？");
  EXPECT_EQ(only_missing_question(3, 40), "其中 3 个相册已下载过，共 40 张。只下载缺少的照片？");
}

// The failure box names each photo, its address and its cause; a hostile
// address is cut, a long list ends with how many more.
TEST(WindowTexts, TheFailureBoxListsEveryPhotoWithItsCause) {
  // The unreadable page heads the list, then a blank line, then each given-up photo with its
  // address on its own line indented four spaces, every line ending in CR LF.
  AlbumResult result{.unreadable_page = PageFailure{.page = 3, .cause = FailureCause::error_status, .http_status = 500},
                     .listed_photos = 9,
                     .saved = 6};
  result.given_up = {
      PhotoFailure{
          .photo_index = 2, .cause = FailureCause::error_status, .http_status = 404, .address = "http://h/2.jpg"},
      PhotoFailure{.photo_index = 5,
                   .cause = FailureCause::broken_off,
                   .received = 100,
                   .declared_length = 3000,
                   .address = "http://h/5.jpg"},
      PhotoFailure{
          .photo_index = 7, .cause = FailureCause::file_error, .error_number = 28, .address = "http://h/7.jpg"},
  };
  EXPECT_EQ(failure_list_text(result),
            "第 3 页读取失败：服务器返回错误（500）\r\n"
            "\r\n"
            "第 2 张：服务器返回错误（404）\r\n    http://h/2.jpg\r\n"
            "第 5 张：图片不完整：收到 100 字节，应为 3000 字节\r\n    http://h/5.jpg\r\n"
            "第 7 张：无法保存文件（磁盘空间不足）\r\n    http://h/7.jpg\r\n");

  // Forty failures with 500-byte addresses: the list stops after 30 photos and ends with the count
  // of the other 10 (40 - 30).
  AlbumResult many;
  for (int i = 1; i <= 40; ++i)
    many.given_up.push_back(
        PhotoFailure{.photo_index = i, .cause = FailureCause::stalled, .address = "http://h/" + std::string(500, 'x')});
  const std::string text = failure_list_text(many);
  EXPECT_NE(text.find("……另有 10 张"), std::string::npos);
  // No photo after the thirtieth is named.
  EXPECT_EQ(text.find("第 31 张"), std::string::npos);
  EXPECT_EQ(text.find(std::string(500, 'x')), std::string::npos) << "the address was not cut";
  // A result with no failures gives a single sentence instead of an empty list.
  EXPECT_EQ(failure_list_text(AlbumResult{.listed_photos = 3, .saved = 3}), "上次下载没有未能下载的照片。");
  // A full disk comes first: it is why the photos after it were not asked for.
  const AlbumResult full{
      .end = AlbumResult::End::disk_full,
      .disk_full_error = ENOSPC,
      .listed_photos = 2,
      .saved = 1,
      .given_up = {PhotoFailure{.photo_index = 2, .cause = FailureCause::file_error, .error_number = ENOSPC}}};
  // Photo 2's failure has no address, so no address line follows it.
  EXPECT_EQ(failure_list_text(full),
            "磁盘已满，其余的照片没有再下载。\r\n\r\n第 2 张：无法保存文件（磁盘空间不足）\r\n");
}

}  // namespace
}  // namespace velmora
