/*
 * Words every fact the core reports into the window's text: list outcomes, album counts, download
 * progress and endings, queue places, and update decisions and failures. Two overloads of
 * cause_text hold the shared wording, one for file-system error numbers and one table for
 * FailureCause that photo_cause_text and page_cause_text feed through a Failed. Message-box texts
 * break lines with "\r\n". Every update failure text ends by saying what became of the old
 * program.
 */
#include "shell/window_words/window_texts.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "text/cut_text.h"
#include "web/encoding.h"

namespace velmora {

namespace fs = std::filesystem;

// For owner X and 5 albums this gives "[X] 合计 5个相册".
std::string album_list_summary(std::string_view owner_name, std::size_t album_count) {
  return "[" + std::string(owner_name) + "] 合计 " + std::to_string(album_count) + "个相册";
}

std::string photo_count_text(const PhotoCount& count) {
  // A PhotoCount holds either a number or the page's own text, and the text form is shown
  // unchanged before the measure word.
  if (const std::int32_t* photos = std::get_if<std::int32_t>(&count)) return std::to_string(*photos) + "张";
  return std::get<std::string>(count) + "张";
}

std::string completion_text(std::int32_t photo_index) { return "第 " + std::to_string(photo_index) + " 张下载完成"; }

// folder_failed, stopped and disk_full return their own text; only finished falls through to the
// summary below.
std::string album_end_text(const AlbumResult& result) {
  switch (result.end) {
    case AlbumResult::End::folder_failed: return "无法创建相册文件夹";
    case AlbumResult::End::stopped: {
      std::string text = "下载已停止，已保存 " + std::to_string(result.saved) + " 张";
      if (result.dropped_albums > 0) text += "，排队的 " + std::to_string(result.dropped_albums) + " 个相册已取消";
      return text;
    }
    case AlbumResult::End::disk_full: {
      // EDQUOT gets the quota wording; any other disk-full error gets the plain one.
      std::string text = result.disk_full_error == EDQUOT ? "磁盘配额已满" : "磁盘已满";
      text += "，已保存 " + std::to_string(result.saved) + " 张";
      if (!result.given_up.empty()) text += "，" + std::to_string(result.given_up.size()) + " 张未能下载";
      return text;
    }
    case AlbumResult::End::finished: break;
  }
  // unsaved collects the counts of photos not saved and photos already there. It is appended to
  // each finished text except a first-page failure.
  std::string unsaved;
  if (!result.given_up.empty()) unsaved = "，" + std::to_string(result.given_up.size()) + " 张未能下载";
  if (result.already_there > 0) unsaved += "，" + std::to_string(result.already_there) + " 张原已存在";
  if (result.unreadable_page) {
    // For too_many_pages the page field holds the page limit that was passed.
    if (result.unreadable_page->cause == FailureCause::too_many_pages)
      return "下载未完成：相册超过 " + std::to_string(result.unreadable_page->page) + " 页" + unsaved;
    // A failure on page 1 means nothing of the album was read, so no counts follow.
    if (result.unreadable_page->page <= 1) return "相册页面读取失败";
    return "下载未完成：第 " + std::to_string(result.unreadable_page->page) + " 页读取失败" + unsaved;
  }
  return "下载完成" + unsaved;
}

// Saved and already-there photos both count as done: 10 saved and 2 already there of 30 gives
// "12/30". With no total, pages not all read and no running job, the count stays empty, though
// failure and queue notes may still follow.
std::string album_progress_text(const AlbumProgress& progress) {
  std::string count;
  if (progress.total > 0 || progress.pages_complete) {
    count = std::to_string(progress.saved + progress.already_there) + "/" + std::to_string(progress.total);
    if (!progress.pages_complete) count += "（页面未读完）";
  } else if (progress.running) {
    count = "0/?";  // the pages are being read
  }
  if (progress.failed > 0) count += "（" + std::to_string(progress.failed) + " 张失败）";
  if (progress.waiting > 0) count += "（排队 " + std::to_string(progress.waiting) + " 个）";
  return count;
}

// A finished job's tip points to the failure list, which failure_list_text fills.
std::string album_gauge_tip(const AlbumProgress& progress) {
  if (progress.running) return "正在下载：" + progress.album_title;
  return "上次下载：" + progress.album_title + "\r\n单击查看未能下载的照片";
}

// start_now needs no status. A queued batch of several albums reports how many were added instead
// of one position.
std::string queue_place_text(const QueuePlace& place, int albums_added) {
  switch (place.verdict) {
    case QueueVerdict::start_now: return {};
    case QueueVerdict::queued:
      if (albums_added > 1) return std::to_string(albums_added) + " 个相册已加入下载队列";
      return "已加入下载队列（第 " + std::to_string(place.position) + " 个）";
    case QueueVerdict::already_waiting: return "该相册已在下载队列中（第 " + std::to_string(place.position) + " 个）";
    case QueueVerdict::already_running: return "该相册正在下载";
  }
  return {};
}

std::string only_missing_question(int albums, int photos) {
  // Albums of 0 or 1 take the single-album wording.
  if (albums <= 1) return "该相册已下载过 " + std::to_string(photos) + " 张。只下载缺少的照片？";
  return "其中 " + std::to_string(albums) + " 个相册已下载过，共 " + std::to_string(photos) + " 张。只下载缺少的照片？";
}

// other_version gets status text only when a package manager owns the program; otherwise the text
// is empty.
std::string update_check_text(const UpdateDecision& decision, bool package_managed) {
  switch (decision.outcome) {
    case UpdateOutcome::network_failure: return "网络访问失败，无法检测新版本";
    case UpdateOutcome::up_to_date: return "已经是最新版本";
    case UpdateOutcome::no_version: return {};
    case UpdateOutcome::other_version: break;
  }
  if (!package_managed) return {};
  return "发现新版本 " + decision.latest + "，请通过软件包管理器更新";
}

// The release notes follow after a blank line.
std::string update_prompt_text(const UpdateDecision& decision) {
  return "当前版本：" + decision.own_version + "\r\n最新版本：" + decision.latest +
         "\r\n点击确定后立即开始更新！\r\n\r\n" + decision.notes;
}

namespace {

// The endings of the update failure texts, set off by a blank line.
const char* const old_program_unchanged = "\r\n\r\n原来的程序没有改动，可以继续使用。";
const char* const old_program_restored = "\r\n\r\n原来的程序已经恢复，可以继续使用。";

// A path as program text, for the message boxes.
std::string path_text(const fs::path& path) { return utf8_to_text(path.string()); }

// The cause of a file-system failure in words the user can act on.
std::string cause_text(const std::error_code& error) {
  // Several errno values share one phrase. Any value not listed is shown by its number.
  switch (error.value()) {
    case EACCES:
    case EPERM:
    case EROFS: return "没有写入权限";
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "磁盘空间不足";
    case ENOENT: return "找不到文件";
    case ENOEXEC: return "不是本系统能运行的程序";
    default: return "错误代码 " + std::to_string(error.value());
  }
}

// The old program could not be moved back from its ".delete" name: say where
// it is, so that the user can rename it by hand.
std::string stranded_program_text(const fs::path& executable) {
  // moved_aside_path names where the old program now sits, so the user can rename it back by hand.
  return "\r\n\r\n原来的程序无法自动恢复，它现在保存在：\r\n" + path_text(moved_aside_path(executable)) +
         "\r\n请把它改回原来的名字：\r\n" + path_text(executable);
}

// Only write_new names the folder. move_new_in says the old program was restored or gives the
// rename instructions, by old_program_in_place.
std::string replacement_failure_text(const ReplacementResult& result, const fs::path& executable) {
  const std::string folder = path_text(executable.parent_path());
  switch (result.failed_step) {
    case ReplacementStep::none: return {};
    case ReplacementStep::write_new:
      return "无法在程序所在的文件夹中保存新版本（" + cause_text(result.error) + "）：\r\n" + folder +
             old_program_unchanged;
    case ReplacementStep::move_old_aside:
      return "无法移开原来的程序（" + cause_text(result.error) + "），更新没有完成。" + old_program_unchanged;
    case ReplacementStep::move_new_in:
      return "无法把新版本放到原来的位置（" + cause_text(result.error) + "），更新没有完成。" +
             (result.old_program_in_place ? std::string(old_program_restored) : stranded_program_text(executable));
  }
  return {};
}

}  // namespace

namespace {

// What failed, and the facts its cause's words can name.
struct Failed {
  // A default Failed stands for an album page with no status, error number or lengths.
  bool picture = false;  // a photo's picture, else an album page
  int http_status = 0;
  int error_number = 0;
  // Body bytes counted as they came, and the declared length: a picture's.
  std::optional<std::uint64_t> received;
  std::optional<std::uint64_t> declared_length;
  std::string media_type;  // not_a_picture: the answer's, as it may be shown; empty when none
  int page = 0;            // too_many_pages: the page limit
};

// Every cause in the window's words, in one table: where a page and a
// picture are said apart, the row holds both. A page that did not come
// whole, whatever broke it, is told as a failed network access.
std::string cause_text(FailureCause cause, const Failed& failed) {
  // Rows that depend on picture give page failures the one network wording; other rows read the
  // same for both.
  const bool picture = failed.picture;
  const std::string network_failed = "网络访问失败";
  switch (cause) {
    case FailureCause::none: return {};
    case FailureCause::bad_address: return picture ? "相册页面没有给出图片地址" : network_failed;
    case FailureCause::no_answer: return picture ? "网络访问失败，没有收到回答" : network_failed;
    case FailureCause::untrusted_certificate: return "证书无效（颁发者不受信任）";
    case FailureCause::expired_certificate: return "证书无效（已过期或尚未生效）";
    case FailureCause::wrong_host_certificate: return "证书无效（与网站名称不符）";
    case FailureCause::insecure_redirect: return "网站转向不加密的地址，已拒绝";
    case FailureCause::error_status:
      // A status of 0 means no status could be read from the answer.
      return failed.http_status == 0 ? "无法识别服务器的回答"
                                     : "服务器返回错误（" + std::to_string(failed.http_status) + "）";
    case FailureCause::refused: return "服务器拒绝访问（" + std::to_string(failed.http_status) + "），请稍后再试";
    case FailureCause::empty_body: return picture ? "服务器返回的图片是空的" : "页面是空的";
    case FailureCause::stalled: return picture ? "传输中断：长时间没有收到数据" : network_failed;
    case FailureCause::too_slow: return picture ? "传输太慢" : network_failed;
    case FailureCause::timed_out: return picture ? "传输时间超过上限" : network_failed;
    case FailureCause::too_large: return picture ? "图片超过大小上限" : network_failed;
    case FailureCause::broken_off:
      // Without a received count a picture falls back to the network wording. Received 500 with
      // declared 1000 gives "收到 500 字节，应为 1000 字节".
      if (!picture || !failed.received) return network_failed;
      return failed.declared_length ? "图片不完整：收到 " + std::to_string(*failed.received) + " 字节，应为 " +
                                          std::to_string(*failed.declared_length) + " 字节"
                                    : "图片不完整：收到 " + std::to_string(*failed.received) + " 字节";
    case FailureCause::undecodable: return picture ? "图片数据无法解压" : network_failed;
    case FailureCause::not_a_picture:
      return failed.media_type.empty() ? "不是图片" : "不是图片（" + failed.media_type + "）";
    case FailureCause::stopped: return picture ? "下载已停止" : network_failed;
    case FailureCause::other: return network_failed;
    case FailureCause::file_error:
      // The error number goes through the file-system overload, so disk and permission errors read
      // the same as in the update texts.
      return "无法保存文件（" + cause_text(std::error_code(failed.error_number, std::generic_category())) + "）";
    case FailureCause::no_free_name: return "没有可用的文件名";
    case FailureCause::no_site_user: return "网址已失效";
    case FailureCause::too_many_pages: return "相册超过 " + std::to_string(failed.page) + " 页，后面的页面没有读取";
    case FailureCause::not_started: return "无法启动下载线程";
  }
  // Reached only for a value outside the enumerators.
  return "下载失败";
}

// The causes of a site whose TLS failed: its certificate, or a redirect
// from https down to http.
bool is_tls_failure(FailureCause cause) {
  return cause == FailureCause::untrusted_certificate || cause == FailureCause::expired_certificate ||
         cause == FailureCause::wrong_host_certificate || cause == FailureCause::insecure_redirect;
}

}  // namespace

// not_started gives an empty text. An unread list without a TLS cause falls through to the summary
// with the outcome's owner and count.
std::string list_outcome_text(const ListOutcome& outcome) {
  switch (outcome.kind) {
    case ListOutcome::Kind::wrong_address: return "网址有误";
    case ListOutcome::Kind::not_started: return {};
    case ListOutcome::Kind::unread:
      // A site whose TLS cannot be trusted is not one without albums: the
      // user must learn why nothing was listed.
      if (is_tls_failure(outcome.cause)) return cause_text(outcome.cause, Failed{});
      break;
    case ListOutcome::Kind::listed:
    case ListOutcome::Kind::no_album: break;
  }
  return album_list_summary(outcome.owner_name, outcome.album_count);
}

std::string photo_cause_text(const PhotoFailure& failure) {
  // Every field the picture rows can name is copied from the failure.
  return cause_text(failure.cause, Failed{.picture = true,
                                          .http_status = failure.http_status,
                                          .error_number = failure.error_number,
                                          .received = failure.received,
                                          .declared_length = failure.declared_length,
                                          .media_type = failure.media_type});
}

std::string page_cause_text(const PageFailure& failure) {
  // The too_many_pages text already names the page limit, so it gets no page prefix.
  const std::string text = cause_text(failure.cause, Failed{.http_status = failure.http_status, .page = failure.page});
  if (failure.cause == FailureCause::too_many_pages) return text;
  return "第 " + std::to_string(failure.page) + " 页读取失败：" + text;
}

// A folder that could not be made ends the text at once: no page or photo could have been tried.
std::string failure_list_text(const AlbumResult& result) {
  std::string text;
  if (result.end == AlbumResult::End::folder_failed)
    return "无法创建相册文件夹（" + cause_text(std::error_code(result.folder_error, std::generic_category())) +
           "）：\r\n" + path_text(result.album_folder);
  if (result.unreadable_page) text += page_cause_text(*result.unreadable_page) + "\r\n";
  if (result.end == AlbumResult::End::disk_full)
    text +=
        std::string(result.disk_full_error == EDQUOT ? "磁盘配额已满" : "磁盘已满") + "，其余的照片没有再下载。\r\n";
  // With no given-up photos, the text is the page or disk lines alone, or a fixed line saying
  // nothing failed.
  if (result.given_up.empty()) {
    if (text.empty()) return "上次下载没有未能下载的照片。";
    return text;
  }
  // A blank line separates the page and disk lines from the photo list.
  if (!text.empty()) text += "\r\n";
  std::size_t shown = 0;
  for (const PhotoFailure& failure : result.given_up) {
    // After failure_list_max_photos entries the rest are counted: 45 failures give 30 lines, then
    // "另有 15 张".
    if (shown == failure_list_max_photos) {
      text += "……另有 " + std::to_string(result.given_up.size() - shown) + " 张\r\n";
      break;
    }
    text += "第 " + std::to_string(failure.photo_index) + " 张：" + photo_cause_text(failure) + "\r\n";
    // A hostile page's address could be of any length; the start names it.
    if (!failure.address.empty()) {
      // The address is cut to failure_address_max_bytes; the ellipsis is added only when something
      // was cut off.
      std::string address = cut_text(failure.address, failure_address_max_bytes);
      if (address.size() < failure.address.size()) address += "……";
      text += "    " + address + "\r\n";
    }
    ++shown;
  }
  return text;
}

// Each step has its own text. A failed start says the update was undone, then whether the old
// program came back.
std::string update_failure_text(const UpdateFailure& failure) {
  switch (failure.step) {
    case UpdateFailure::Step::download: return refused_download_text(failure.download);
    case UpdateFailure::Step::signature: return refused_signature_text(failure.signature);
    case UpdateFailure::Step::replacement: return replacement_failure_text(failure.replacement, failure.executable);
    case UpdateFailure::Step::start:
      return "新版本无法启动（" + cause_text(failure.start_error) + "），更新已撤销。" +
             (failure.restored ? std::string(old_program_restored) : stranded_program_text(failure.executable));
  }
  return {};
}

// Each refusal text ends by saying the old program is unchanged.
std::string refused_download_text(const ProgramCheck& check) {
  std::string cause;
  switch (check.verdict) {
    case ProgramVerdict::accepted: return {};
    case ProgramVerdict::no_answer: cause = "新版本下载失败：网络访问失败。"; break;
    case ProgramVerdict::error_status:
      cause = check.status == 0 ? "新版本下载失败：无法识别服务器的回答。"
                                : "新版本下载失败：服务器返回错误（" + std::to_string(check.status) + "）。";
      break;
    case ProgramVerdict::empty: cause = "新版本下载失败：服务器返回的文件是空的。"; break;
    // An answer with no declared length is refused because completeness cannot be confirmed.
    case ProgramVerdict::length_unknown: cause = "新版本下载失败：服务器没有告知文件大小，无法确认下载完整。"; break;
    case ProgramVerdict::incomplete:
      cause = "新版本下载不完整：收到 " + std::to_string(check.received) + " 字节，应为 " +
              std::to_string(check.declared) + " 字节。";
      break;
    case ProgramVerdict::not_a_program: cause = "新版本下载失败：下载的文件不是可执行程序。"; break;
  }
  return cause + old_program_unchanged;
}

// wrong_size reports the bytes received against update_signature_size.
std::string refused_signature_text(const SignatureCheck& check) {
  std::string cause;
  switch (check.verdict) {
    case SignatureVerdict::valid: return {};
    case SignatureVerdict::no_answer: cause = "新版本下载失败：无法取得新版本的签名（网络访问失败）。"; break;
    case SignatureVerdict::not_served:
      cause = check.status == 0 ? "新版本下载失败：无法识别服务器对签名的回答。"
                                : "新版本下载失败：服务器没有提供新版本的签名（" + std::to_string(check.status) +
                                      "），无法确认新版本的来源。";
      break;
    case SignatureVerdict::wrong_size:
      cause = "新版本下载失败：签名格式不对（收到 " + std::to_string(check.received) + " 字节，应为 " +
              std::to_string(update_signature_size) + " 字节）。";
      break;
    case SignatureVerdict::mismatch:
      cause = "新版本下载失败：签名不符，下载的文件不是发布者签名的版本，可能已被改动。";
      break;
    case SignatureVerdict::unusable_key: cause = "新版本下载失败：程序内置的签名公钥无效，无法检查签名。"; break;
  }
  return cause + old_program_unchanged;
}

}  // namespace velmora
