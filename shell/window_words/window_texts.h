#pragma once
// The window's words: what the main window shows for each fact the core
// hands back, one function per table of texts, in program text (GBK). The
// terminal command has words of its own and never uses these.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/album_list_view.h"
#include "download/download_view.h"
#include "update/update_view.h"

namespace velmora {

// The status text at the end of an address check or scrape: "网址有误" for a
// wrong address, the cause's text for a list the site's TLS failed ("证书无效
// ..."), else album_list_summary (an unread page has no owner and no album);
// empty (nothing shown) when no scrape could start.
std::string list_outcome_text(const ListOutcome& outcome);
// "[" owner "] 合计 " N "个相册".
std::string album_list_summary(std::string_view owner_name, std::size_t album_count);
// Column 1 of an album's row: the photo count with the measure word, "12张";
// a count the page gave as some other text shows that text: "１２张", "张".
std::string photo_count_text(const PhotoCount& count);

// The status texts of an album download.
inline constexpr const char* download_started_text = "下载开始";
inline constexpr const char* folder_dialog_title = "请选择要保存的文件夹";
std::string completion_text(std::int32_t photo_index);  // "第 N 张下载完成"
// The job's last word: "下载完成" only for an album that came down whole, else
// how many photos were not saved or which page could not be read, and how
// many were already there from an earlier run; "无法创建相册文件夹" when the
// folder could not be made; for a stopped job "下载已停止，已保存 N 张", with
// the albums the stop took out of the queue.
std::string album_end_text(const AlbumResult& result);

// The count beside the album gauge: "12/30", with "（2 张失败）" when photos
// were given up and "（排队 2 个）" while albums wait; "0/?" while the pages
// are read. Photos already there count as done. A total from pages that were
// not all read is marked "（页面未读完）", so that it never passes for the
// album's size; a job that ended before reading any page shows no count.
std::string album_progress_text(const AlbumProgress& progress);
// The gauge's tooltip: the running album and the way to its failures.
std::string album_gauge_tip(const AlbumProgress& progress);

// The status text for an album asked for while a job runs: its place in the
// queue ("已加入下载队列（第 K 个）"), or why it was not added.
std::string queue_place_text(const QueuePlace& place, int albums_added);

// The question when album folders hold records of photos saved before.
std::string only_missing_question(int albums, int photos);
inline constexpr const char* only_missing_title = "继续下载";

// The stop control and the list's menu.
inline constexpr const char* stop_button_label = "停止";
inline constexpr const char* download_album_item = "下载此相册";
inline constexpr const char* download_all_item = "下载全部相册";

// Why a photo was not saved, in a few words ("服务器返回错误（404）").
std::string photo_cause_text(const PhotoFailure& failure);
// Why an album page could not be read.
std::string page_cause_text(const PageFailure& failure);
// The failure box of the last job: each photo not saved with its number,
// address and cause, the unreadable page first; at most
// failure_list_max_photos photos, then how many more.
std::string failure_list_text(const AlbumResult& result);
inline constexpr const char* failure_list_title = "未能下载的照片";
inline constexpr std::size_t failure_list_max_photos = 30;
inline constexpr std::size_t failure_address_max_bytes = 200;

// The update check's status text; empty when it shows none (no version
// named, or another version that is offered in a box).
std::string update_check_text(const UpdateDecision& decision, bool package_managed);
// The question put to the user for another version.
std::string update_prompt_text(const UpdateDecision& decision);
inline constexpr const char* update_prompt_title = "软件需要更新";
inline constexpr const char* update_failure_title = "更新失败";
inline constexpr const char* update_done_title = "更新完成";
inline constexpr const char* update_done_text = "软件更新成功，即将运行新版本！";
inline constexpr const char* update_progress_title = "软件更新";
inline constexpr const char* update_progress_text = "正在下载新版本，请稍候……";
// What the user is told when a wanted update failed (several lines, ending
// with what became of the old program).
std::string update_failure_text(const UpdateFailure& failure);
// The parts of that table that tests read on their own.
std::string refused_download_text(const ProgramCheck& check);
std::string refused_signature_text(const SignatureCheck& check);

}  // namespace velmora
