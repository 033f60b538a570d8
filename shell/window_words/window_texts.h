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
// wrong address, else album_list_summary (an unread page has no owner and no
// album); empty (nothing shown) when no scrape could start.
std::string list_outcome_text(const ListOutcome& outcome);
// "[" owner "] 合计 " N "个相册".
std::string album_list_summary(std::string_view owner_name, std::size_t album_count);

// The status texts of an album download.
inline constexpr const char* download_started_text = "下载开始";
inline constexpr const char* folder_dialog_title = "请选择要保存的文件夹";
std::string completion_text(std::int32_t photo_index);  // "第 N 张下载完成"
// The job's last word: "下载完成" only for an album that came down whole, else
// how many photos were not saved or which page could not be read; "无法创建相册
// 文件夹" when the folder could not be made; empty (nothing shown) for a
// stopped job.
std::string album_end_text(const AlbumResult& result);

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
