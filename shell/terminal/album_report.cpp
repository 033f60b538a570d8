/*
 * Turns one album's report into what the terminal prints: the counts of its line, the summary's
 * reason it is incomplete, a line per photo not saved, and a one-line JSON object. album_counts is
 * the shared base, so incomplete_words and album_json use the same counts as the album's line. The
 * counts come from the job's result once it exists, unless that result ended in folder_failed;
 * otherwise they come from the last progress report.
 */
#include "shell/terminal/album_report.h"

#include <algorithm>

#include "shell/terminal/terminal_text.h"
#include "shell/terminal/terminal_words.h"

namespace velmora {

AlbumCounts album_counts(const AlbumReport& report) {
  AlbumCounts counts;
  // A result that ended in folder_failed is not used here: that album is counted from its
  // progress, the same way as one still under way.
  if (report.result && report.result->end != AlbumResult::End::folder_failed) {
    // The job's last word: the photos on the pages it read.
    const AlbumResult& result = *report.result;
    counts.saved = result.saved;
    counts.already_there = result.already_there;
    for (const PhotoFailure& failure : result.given_up) {
      // Photos that were stopped or never given a thread count as not started; any other cause
      // counts as failed.
      const bool never_came = failure.cause == FailureCause::stopped || failure.cause == FailureCause::not_started;
      ++(never_came ? counts.not_started : counts.failed);
    }
    counts.total = result.listed_photos;
    // When stopped, listed photos that the given-up list does not name were never started either:
    // 50 listed, 20 saved, 2 failed gives 28 not started, unless more were named.
    if (result.end == AlbumResult::End::stopped)
      counts.not_started =
          std::max(counts.not_started, counts.total - counts.saved - counts.already_there - counts.failed);
  } else {
    // Under way: the photos on the album's pages once they are read; the
    // list's count before (or when no page could be read).
    counts.saved = report.progress.saved;
    counts.already_there = report.progress.already_there;
    counts.failed = report.progress.failed;
    counts.total = report.progress.total > 0 ? report.progress.total : report.listed_photos;
  }
  // Raises the total to the sum of the other counts, so the parts never exceed it: 10 listed but
  // 12 saved makes the total 12.
  counts.total = std::max(counts.total, counts.saved + counts.already_there + counts.failed + counts.not_started);
  return counts;
}

std::string incomplete_words(const AlbumReport& report) {
  // This branch covers a stopped album or one with no result yet; every path after it dereferences
  // report.result.
  if (report.stopped()) {
    const AlbumCounts counts = album_counts(report);
    return "stopped: " + std::to_string(counts.saved) + " saved, " + std::to_string(counts.failed) + " failed, " +
           std::to_string(counts.not_started) + " not started";
  }
  const AlbumResult& result = *report.result;
  // A folder failure is the whole reason; disk full, an unreadable page and the photos given up
  // are joined by "; ".
  if (result.end == AlbumResult::End::folder_failed) return folder_failure_words(result);
  std::string words;
  if (result.end == AlbumResult::End::disk_full) words = disk_full_words(result);
  if (result.unreadable_page) {
    if (!words.empty()) words += "; ";
    words += page_failure_words(*result.unreadable_page);
  }
  if (!result.given_up.empty()) {
    if (!words.empty()) words += "; ";
    words += counted(static_cast<long long>(result.given_up.size()), "photo") + " not saved (";
    // The first few causes name their photos; a long list would bury the summary.
    constexpr std::size_t causes_shown = 3;
    for (std::size_t i = 0; i < result.given_up.size() && i < causes_shown; ++i) {
      if (i > 0) words += ", ";
      words += "photo " + std::to_string(result.given_up[i].photo_index) + ": " + photo_cause_words(result.given_up[i]);
    }
    // With 5 photos given up, three are named and ", ..." stands for the other two.
    if (result.given_up.size() > causes_shown) words += ", ...";
    words += ")";
  }
  return words;
}

std::string failed_photo_lines(const AlbumReport& report) {
  std::string lines;
  // Until the job's result exists there is no given-up list, so nothing is printed.
  if (!report.result) return lines;
  for (const PhotoFailure& failure : report.result->given_up)
    lines += "    photo " + std::to_string(failure.photo_index) + ": " + photo_cause_words(failure) +
             (failure.address.empty() ? "" : " (" + shown(to_terminal(failure.address)) + ")") + "\n";
  return lines;
}

std::string album_json(const AlbumReport& report, const std::filesystem::path& folder) {
  const AlbumCounts counts = album_counts(report);
  // The folder is the album's own once the result names it, else the folder passed in.
  std::string json =
      "{\"album\": " + std::to_string(report.number) + ", \"title\": " + json_string(report.title) +
      ", \"folder\": " + json_string(report.result ? report.result->album_folder.string() : folder.string()) +
      ", \"end\": \"" + album_end_name(report.result) + "\", \"whole\": " + (report.whole() ? "true" : "false") +
      ", \"pages_read\": " + std::to_string(report.result ? report.result->pages_read : 0) + ", \"unreadable_page\": ";
  if (report.result && report.result->unreadable_page) {
    json += "{\"page\": " + std::to_string(report.result->unreadable_page->page) +
            ", \"words\": " + json_string(page_failure_words(*report.result->unreadable_page)) + "}";
  } else {
    json += "null";
  }
  json += ", \"total\": " + std::to_string(counts.total) + ", \"saved\": " + std::to_string(counts.saved) +
          ", \"already_there\": " + std::to_string(counts.already_there) +
          ", \"not_started\": " + std::to_string(counts.not_started) + ", \"failed\": [";
  bool first = true;
  if (report.result) {
    for (const PhotoFailure& failure : report.result->given_up) {
      // Photos that were stopped or not started appear only in not_started; "failed" lists only
      // photos with a cause of their own.
      if (failure.cause == FailureCause::stopped || failure.cause == FailureCause::not_started) continue;
      json += std::string(first ? "" : ", ") + "{\"photo\": " + std::to_string(failure.photo_index) +
              ", \"cause\": \"" + cause_name(failure.cause) +
              "\", \"words\": " + json_string(photo_cause_words(failure)) +
              ", \"http_status\": " + std::to_string(failure.http_status) +
              ", \"address\": " + json_string(to_terminal(failure.address)) + "}";
      first = false;
    }
  }
  return json + "]}\n";
}

}  // namespace velmora
