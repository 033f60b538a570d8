#pragma once
// The album download against a real HTTP server on loopback: the album site's
// pages and pictures are served by the demo site, with the faults each test
// needs, and the photos land in a temporary folder on disk. The fixture the
// download tests share, and what they read back from the album folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo_site.h"
#include "download/album_download.h"
#include "shell/app_state.h"
#include "support/recording_views.h"
#include "support/recording_window.h"
#include "support/test_text.h"

namespace velmora::testing {

using Clock = std::chrono::steady_clock;

// What the server sees of the job's 100 ms schedule also holds how late each
// worker thread and each server thread was woken, which on a loaded machine
// (or under ThreadSanitizer) can reach some tens of milliseconds for a single
// request. It does not add up over a series of requests.
constexpr long long scheduling_noise_ms = 40;

// Milliseconds, printable in a failure message.
long long ms(Clock::duration d);

bool is_record(const std::filesystem::path& file);

// The temporary files of attempts in `folder` (their names start with a
// dot, as the album record's does).
std::vector<std::string> temporaries(const std::filesystem::path& folder);

// The files in `folder` but its album record.
std::vector<std::string> file_names(const std::filesystem::path& folder);

class AlbumDownload : public ::testing::Test {
 protected:
  testing::TempDir temp;
  testing::RecordingWindow window;
  // The window's views over `window`, keeping the album results the jobs hand back.
  testing::RecordingViews views{window};
  demo::DemoSite site{demo::SiteContent{}};
  std::unique_ptr<AppState> app;
  std::string host;
  std::filesystem::path chosen;

  void SetUp() override;
  void TearDown() override;

  // --- the album site the tests serve ---------------------------------
  std::mutex served_mutex;
  std::map<std::string, std::string> pages;     // target -> UTF-8 page
  std::map<std::string, std::string> pictures;  // target -> bytes
  std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> fault;

  std::optional<demo::Answer> answer(const demo::RequestRecord& request, int attempt);

  // A pace of the test's own rule, shared by the list and the download as
  // in the program.
  void use_pace(const PaceRule& rule);

  void set_fault(std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> f);

  static std::string page_target(const std::string& user, int album, int page);
  static std::string picture_target(int album, int photo);

  // The pages of an album of site user `user`, written as the site writes
  // them: one photo a (picture, thumbnail) pair of address paths on the
  // test's host, `per_page` to a page, each page but the last linking on.
  void add_pages(const std::string& user, int number, const std::vector<std::pair<std::string, std::string>>& photos,
                 int per_page);

  // An album of `count` photos of `size` bytes, `per_page` to a page, served
  // under site user `user`. Returns the pictures in photo order.
  std::vector<std::string> add_album(int album, int count, int per_page = 8, std::size_t size = 30000,
                                     const std::string& user = "alice");

  // --- the user's side ----------------------------------------------------
  // The album list the double clicks are made on, and the site user of the
  // address it came from, as the catalogue would hand them over.
  std::vector<std::pair<std::string, int>> listed;  // title, album number
  std::string site_user = "alice";
  int add_row(const std::string& title, int album);
  // A double click on `row`: the download gets the album's order as it is at
  // the click, and the folder dialog opens beside the program.
  void double_click(int row);

  // A double click on `row`, the folder dialog answered with `folder`; waits
  // until the job and all its workers have ended.
  void download(int row, const std::optional<std::filesystem::path>& folder);
  void download(int row) { download(row, chosen); }

  std::vector<demo::RequestRecord> requests_for(const std::string& prefix);

  // The album record in `album` of site user alice's album `number`: its
  // photos' file names, each checked against the file on disk (its size and
  // digest as read back from it).
  std::set<std::string> recorded_files(const std::filesystem::path& album, int number);

  std::vector<std::string> completion_texts();
};

}  // namespace velmora::testing
