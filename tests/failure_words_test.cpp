// The words each front end gives the causes of a failure: every cause a
// photo, an album page or the album list can carry has words of its own in
// the window (program text) and in the terminal command, and a photo's cause
// its own JSON name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/terminal/terminal_words.h"
#include "shell/window_words/window_texts.h"
#include "web/hosts.h"

namespace velmora {
namespace {

using C = FailureCause;

// `causes` and those of a site's TLS, which fail a photo, a page and the
// list alike.
std::vector<FailureCause> with_tls(std::vector<FailureCause> causes) {
  causes.insert(causes.end(),
                {C::untrusted_certificate, C::expired_certificate, C::wrong_host_certificate, C::insecure_redirect});
  return causes;
}

const std::vector<FailureCause> photo_causes =
    with_tls({C::error_status, C::refused, C::no_answer, C::stalled, C::too_slow, C::timed_out, C::too_large,
              C::broken_off, C::undecodable, C::empty_body, C::file_error, C::no_free_name, C::bad_address, C::stopped,
              C::not_started, C::not_a_picture});
const std::vector<FailureCause> page_causes =
    with_tls({C::no_site_user, C::error_status, C::empty_body, C::too_many_pages, C::bad_address, C::no_answer,
              C::stalled, C::timed_out, C::too_large, C::broken_off, C::undecodable, C::stopped, C::other});
// The list page's transfer ends as an album page's does; it has no album
// behind it, and an empty success lists no album rather than failing.
const std::vector<FailureCause> list_causes =
    with_tls({C::error_status, C::bad_address, C::no_answer, C::stalled, C::timed_out, C::too_large, C::broken_off,
              C::undecodable, C::other});

// The words of each cause, by one front end's table for one subject; fails
// on words that are empty or that another cause of the subject has too.
void expect_words_of_their_own(const std::vector<FailureCause>& causes,
                               const std::function<std::string(FailureCause)>& words) {
  std::map<std::string, int> seen;
  for (FailureCause cause : causes) {
    const std::string text = words(cause);
    EXPECT_FALSE(text.empty()) << "cause " << static_cast<int>(cause) << " has no words";
    const auto [place, added] = seen.emplace(text, static_cast<int>(cause));
    EXPECT_TRUE(added) << "causes " << place->second << " and " << static_cast<int>(cause) << " share \"" << text
                       << "\"";
  }
}

PhotoFailure photo(FailureCause cause) {
  return PhotoFailure{
      .photo_index = 4, .cause = cause, .http_status = 503, .error_number = 28, .received = 10, .declared_length = 90};
}

PageFailure page(FailureCause cause) { return PageFailure{.page = 2, .cause = cause, .http_status = 503}; }

ListOutcome list(FailureCause cause) {
  return ListOutcome{.kind = ListOutcome::Kind::unread, .address = "http://h/photos/u/albums/", .cause = cause};
}

TEST(FailureWords, EveryCauseHasWordsOfItsOwnInBothFrontEnds) {
  const Hosts hosts{.album_site = "h", .update_site = "u"};
  {
    SCOPED_TRACE("photos");
    expect_words_of_their_own(photo_causes, [](FailureCause c) { return photo_cause_text(photo(c)); });
    expect_words_of_their_own(photo_causes, [](FailureCause c) { return photo_cause_words(photo(c)); });
    expect_words_of_their_own(photo_causes, [](FailureCause c) { return std::string(cause_name(c)); });
  }
  {
    SCOPED_TRACE("album pages");
    expect_words_of_their_own(page_causes, [](FailureCause c) { return page_failure_words(page(c)); });
    // The window tells a page that did not come whole as a failed network
    // access, whatever broke it; the other causes of a page have words of
    // their own.
    const std::vector<FailureCause> told_apart =
        with_tls({C::no_site_user, C::error_status, C::empty_body, C::too_many_pages, C::no_answer});
    expect_words_of_their_own(told_apart, [](FailureCause c) { return page_cause_text(page(c)); });
    for (FailureCause cause : page_causes) {
      if (std::find(told_apart.begin(), told_apart.end(), cause) != told_apart.end()) continue;
      EXPECT_EQ(page_cause_text(page(cause)), "第 2 页读取失败：网络访问失败") << static_cast<int>(cause);
    }
  }
  {
    // The window shows an unread list as a list of no album, unless the
    // site's TLS failed (below); the terminal always says why.
    SCOPED_TRACE("the album list");
    for (const int status : {0, 503}) {
      expect_words_of_their_own(list_causes, [&](FailureCause c) {
        ListOutcome outcome = list(c);
        outcome.http_status = status;
        return list_failure_words(outcome, "u", hosts);
      });
    }
    // In the window a list the site's TLS failed says so, each fault in
    // words of its own; the other causes show as a list of no album.
    expect_words_of_their_own(
        {C::untrusted_certificate, C::expired_certificate, C::wrong_host_certificate, C::insecure_redirect},
        [](FailureCause c) { return list_outcome_text(list(c)); });
    EXPECT_EQ(list_outcome_text(list(C::untrusted_certificate)).rfind("证书无效", 0), 0u);
    EXPECT_EQ(list_outcome_text(list(C::no_answer)), album_list_summary("", 0));
  }
}

// The names scripts read in the JSON of a photo not saved.
TEST(FailureWords, APhotosCauseKeepsItsJsonName) {
  const std::map<FailureCause, std::string> names = {{C::error_status, "http_status"},
                                                     {C::refused, "refused"},
                                                     {C::no_answer, "no_answer"},
                                                     {C::stalled, "stalled"},
                                                     {C::too_slow, "too_slow"},
                                                     {C::timed_out, "timed_out"},
                                                     {C::too_large, "too_large"},
                                                     {C::broken_off, "length_mismatch"},
                                                     {C::undecodable, "undecodable"},
                                                     {C::empty_body, "empty_body"},
                                                     {C::file_error, "file_error"},
                                                     {C::no_free_name, "no_free_name"},
                                                     {C::bad_address, "bad_address"},
                                                     {C::stopped, "stopped"},
                                                     {C::not_started, "not_started"},
                                                     {C::not_a_picture, "not_a_picture"},
                                                     {C::untrusted_certificate, "untrusted_certificate"},
                                                     {C::expired_certificate, "expired_certificate"},
                                                     {C::wrong_host_certificate, "wrong_host_certificate"},
                                                     {C::insecure_redirect, "insecure_redirect"}};
  for (FailureCause cause : photo_causes) EXPECT_EQ(cause_name(cause), names.at(cause));
}

// An empty picture is not one that did not decode: each says what it is.
TEST(FailureWords, AnEmptyPictureIsNamedAsEmpty) {
  EXPECT_EQ(photo_cause_text(photo(C::empty_body)), "服务器返回的图片是空的");
  EXPECT_EQ(photo_cause_words(photo(C::empty_body)), "the picture was empty");
  EXPECT_EQ(photo_cause_text(photo(C::undecodable)), "图片数据无法解压");
  EXPECT_EQ(photo_cause_words(photo(C::undecodable)), "the picture did not decode");
}

// The facts a cause carries go into its words.
TEST(FailureWords, TheWordsNameTheFactsTheCauseCarries) {
  PhotoFailure cut = photo(C::broken_off);
  EXPECT_EQ(photo_cause_text(cut), "图片不完整：收到 10 字节，应为 90 字节");
  EXPECT_EQ(photo_cause_words(cut), "cut short at 10 of 90 bytes");
  cut.declared_length.reset();
  EXPECT_EQ(photo_cause_words(cut), "cut short at 10 bytes");
  EXPECT_EQ(page_failure_words(page(C::broken_off)), "page 2 could not be read (the answer broke off)");
  PhotoFailure login_page = photo(C::not_a_picture);
  login_page.media_type = "text/html";
  EXPECT_EQ(photo_cause_text(login_page), "不是图片（text/html）");
  EXPECT_EQ(photo_cause_words(login_page), "not a picture (text/html)");
  login_page.media_type.clear();
  EXPECT_EQ(photo_cause_text(login_page), "不是图片");
  EXPECT_EQ(photo_cause_words(login_page), "not a picture");
  EXPECT_EQ(page_cause_text(PageFailure{.page = 3, .cause = C::error_status}), "第 3 页读取失败：无法识别服务器的回答");
  EXPECT_EQ(page_failure_words(PageFailure{.page = 3, .cause = C::error_status}),
            "page 3 could not be read (unreadable status)");
  EXPECT_EQ(page_failure_words(PageFailure{.page = 50, .cause = C::too_many_pages}),
            "the album goes on past the limit of 50 pages");
  EXPECT_EQ(photo_cause_words(photo(C::refused)), "refused by the site (HTTP 503)");
}

// An album ended by a full disk says so in the terminal, in its words and
// in its JSON end.
TEST(TerminalWords, AFullDiskIsNamed) {
  const AlbumResult full{.end = AlbumResult::End::disk_full, .disk_full_error = ENOSPC};
  EXPECT_EQ(disk_full_words(full), "the disk is full (No space left on device), no further photo was asked for");
  EXPECT_STREQ(album_end_name(full), "disk_full");
}

}  // namespace
}  // namespace velmora
