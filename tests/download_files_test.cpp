// The album download's files on disk, against the demo site on loopback: the
// names photos take and the ones they leave alone, the temporaries of
// attempts, and the album folder, which nothing written leaves.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "download/album_record.h"
#include "download/photo_names.h"
#include "support/album_download.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::AlbumDownload;
using testing::Clock;
using testing::file_names;
using testing::listing;
using testing::temporaries;
using testing::u8s;
namespace fs = std::filesystem;

// In a single-threaded process: a tmpfs of `size` on `folder`, seen by this
// process alone, in a mount namespace of its own (and a user namespace, for
// a user who may not mount otherwise). An empty text when it stands, else
// why not.
std::string mount_small_disk(const fs::path& folder, const std::string& size) {
  const auto failed = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare");
    // Ids as they were, so that the files keep their owner.
    const auto write = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return done;
    };
    if (!write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return failed("id maps");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return failed("tmpfs");
  return {};
}

// Something put under the photo's name by someone else while the picture is
// on its way is kept as it is, and not followed when it is a link; the
// picture takes the next free name.
TEST_F(AlbumDownload, AFileThatAppearsUnderThePhotosNameMeanwhileIsKept) {
  testing::write_file(temp.path() / "outside.txt", "not to be touched");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& at) { testing::write_file(at, "made meanwhile"); }},
      {"a link", [this](const fs::path& at) { fs::create_symlink(temp.path() / "outside.txt", at); }},
      {"a dangling link", [this](const fs::path& at) { fs::create_symlink(temp.path() / "nothing", at); }},
  };
  int album = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++album;
    auto expected = add_album(album, 2);
    const std::string title = "Meanwhile " + std::to_string(album);
    const fs::path taken = chosen / title / "00001.jpg";
    set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      // The worker has chosen the name; the picture is yet to come.
      if (request.target == picture_target(album, 1)) c.make(taken);
      return std::nullopt;
    });
    download(add_row(title, album));
    EXPECT_EQ(file_names(chosen / title), (std::vector<std::string>{"00001-001.jpg", "00001.jpg", "00002.jpg"}));
    EXPECT_TRUE(testing::read_file(chosen / title / "00001-001.jpg") == expected[0]);
    // The record names the photo under the name it took.
    EXPECT_EQ(recorded_files(chosen / title, album), (std::set<std::string>{"00001-001.jpg", "00002.jpg"}));
    if (fs::is_symlink(taken)) {
      EXPECT_EQ(testing::read_file(temp.path() / "outside.txt"), "not to be touched");
      EXPECT_FALSE(fs::exists(temp.path() / "nothing"));
    } else {
      EXPECT_EQ(testing::read_file(taken), "made meanwhile");
    }
  }
}

// The picture goes into the temporary file its attempt created, and only
// that file reaches the photo's name: a file put in its place while the
// picture is on its way is neither written, nor moved, nor removed, and the
// next attempt saves the photo.
TEST_F(AlbumDownload, AFilePutInPlaceOfTheTemporaryIsLeftAlone) {
  auto expected = add_album(15, 1);
  const fs::path album = chosen / "Swapped";
  std::mutex swapped_mutex;
  std::string swapped;  // the temporary's name; guarded by swapped_mutex
  set_fault([&](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target != picture_target(15, 1) || attempt != 1) return std::nullopt;
    // The attempt has created its temporary; the picture is yet to come.
    const std::vector<std::string> made = temporaries(album);
    if (made.size() != 1) return std::nullopt;
    fs::remove(album / made[0]);
    testing::write_file(album / made[0], "put here meanwhile");
    std::lock_guard lock(swapped_mutex);
    swapped = made[0];
    return std::nullopt;
  });
  download(add_row("Swapped", 15));
  std::lock_guard lock(swapped_mutex);
  ASSERT_FALSE(swapped.empty()) << "no temporary was there to swap";
  EXPECT_EQ(testing::read_file(album / swapped), "put here meanwhile");
  EXPECT_TRUE(testing::read_file(album / "00001.jpg") == expected[0]);
  EXPECT_EQ(file_names(album), (std::vector<std::string>{swapped, "00001.jpg"}));
  EXPECT_EQ(requests_for(picture_target(15, 1)).size(), 2u);
}

// A program killed while a picture trickles in leaves no cut-off picture
// under the photo's name; the next download into the same folder is not
// put off by what the killed one left, and removes its temporary.
TEST_F(AlbumDownload, AKilledDownloadLeavesNoPartialPhoto) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The download runs in a child forked from this process, whose server
  // threads are running: the sanitizers' runtimes cannot start threads in
  // such a child (ThreadSanitizer refuses, AddressSanitizer's allocator may
  // be left locked). The normal build runs this test.
  GTEST_SKIP() << "a forked child of a threaded process cannot run under a sanitizer";
#endif
  auto expected = add_album(14, 1, 8, 30000);
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != picture_target(14, 1)) return std::nullopt;
    demo::Answer slow;
    slow.body = expected[0];
    slow.block_size = 1000;
    slow.delay_each_block = 300ms;
    return slow;
  });
  const int row = add_row("Killed", 14);
  const fs::path album = chosen / "Killed";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The download as the program runs it, in a process of its own.
    testing::RecordingWindow child_window;
    AppState child_app(child_window, Hosts{host, host},
                       ProgramFiles{temp.path() / "program" / "velmora", temp.path() / "program"});
    child_window.answer_folder_dialogs({chosen});
    run_album_download(child_app.download, child_app.views, child_app.views, child_app.threads, child_app.hosts,
                       child_app.files.executable.parent_path(), AlbumOrder{"alice", 14, "Killed"});
    child_app.threads.wait_idle(60s);
    ::_exit(0);
  }
  (void)row;
  // Killed once a few blocks are in.
  auto some_bytes_in = [&] {
    std::error_code ec;
    if (!fs::is_directory(album, ec)) return false;
    for (const auto& entry : fs::directory_iterator(album, ec))
      if (entry.is_regular_file() && entry.file_size() >= 3000) return true;
    return false;
  };
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline && !some_bytes_in()) std::this_thread::sleep_for(20ms);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(some_bytes_in()) << "the transfer never got going";

  EXPECT_FALSE(fs::exists(album / "00001.jpg")) << "a cut-off picture under the photo's name";
  const std::vector<std::string> left = temporaries(album);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(file_names(album), left);
  const auto left_size = fs::file_size(album / left[0]);

  // A file of the user's that only looks like a leftover stays.
  testing::write_file(album / ".mine.jpg.part", "the user's");

  set_fault(nullptr);
  download(row);
  EXPECT_TRUE(testing::read_file(album / "00001.jpg") == expected[0]) << "the leftover blocked or took the name";
  EXPECT_EQ(file_names(album), (std::vector<std::string>{".mine.jpg.part", "00001.jpg"}))
      << "the killed run's temporary of " << left_size << " bytes is still there";
  EXPECT_EQ(testing::read_file(album / ".mine.jpg.part"), "the user's");
}

TEST_F(AlbumDownload, TakenNamesGetSuffixesAndASecondDownloadKeepsTheFirst) {
  auto expected = add_album(20, 3);
  fs::create_directories(chosen / "Twice" / "00002.jpg");  // a folder of that name counts as taken
  int row = add_row("Twice", 20);
  download(row);
  fs::path album = chosen / "Twice";
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001.jpg", "00002-001.jpg", "00002.jpg", "00003.jpg"}));
  EXPECT_EQ(testing::read_file(album / "00002-001.jpg"), expected[1]);

  testing::write_file(album / "00001.jpg", "edited by the user");
  // Asked whether to fetch only the missing photos, the user says 否: every
  // photo is saved again beside the first.
  window.answer_message_boxes({message_box_no});
  download(row);
  EXPECT_EQ(window.message_boxes().size(), 1u);
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001-001.jpg", "00001.jpg", "00002-001.jpg", "00002-002.jpg",
                                                         "00002.jpg", "00003-001.jpg", "00003.jpg"}));
  EXPECT_EQ(testing::read_file(album / "00001.jpg"), "edited by the user");
  EXPECT_EQ(testing::read_file(album / "00001-001.jpg"), expected[0]);
  EXPECT_EQ(testing::read_file(album / "00002-002.jpg"), expected[1]);
  EXPECT_EQ(testing::read_file(album / "00003-001.jpg"), expected[2]);
}

TEST_F(AlbumDownload, HostileTitlesAndAddressesWriteNothingOutsideTheChosenFolder) {
  // Things outside the chosen folder that a careless download would hit.
  fs::create_directories(temp.path() / "outside" / "x");
  testing::write_file(temp.path() / "outside" / "keep.txt", "keep");
  testing::write_file(temp.path() / "escape.jpg", "keep");

  // Picture addresses whose last characters are separators, dots and
  // forbidden characters; the site answers every one with a picture.
  struct Odd {
    std::string ending;
    std::string name;  // the photo's file name
  };
  const std::vector<Odd> odd = {{"/a/..", "00001a"}, {"/b\\..", "00002b"}, {"/c:*?|", "00003"},
                                {"/d/../", "00004"}, {"/e<>|", "00005e"},  {"/f.jpg", "00006.jpg"}};
  std::vector<std::pair<std::string, std::string>> photos;
  for (const auto& o : odd) photos.emplace_back("/odd" + o.ending, "/odd" + o.ending);
  {
    std::lock_guard lock(served_mutex);
    add_pages("alice", 66, photos, static_cast<int>(photos.size()));
  }
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.rfind("/photos/", 0) == 0) return std::nullopt;
    demo::Answer picture;
    picture.body = std::string(1234, '\0');  // binary, as a picture is
    return picture;
  });

  struct Case {
    std::string title;
    std::string folder;  // as it appears inside the chosen folder
  };
  const std::vector<Case> cases = {
      {"../../outside/x", ".._.._outside_x"},
      {"/tmp/escape", "_tmp_escape"},
      {"..", u8s(u8"相册66")},
      {"", u8s(u8"相册66")},
      {"C:\\Windows", "C__Windows"},
      {"CON", "_CON"},
      {"a*b?c|d. ", "a_b_c_d"},
  };
  // Two titles lead to one folder; the second download there saves every
  // photo again.
  window.answer_message_boxes(std::vector<int>(cases.size(), message_box_no));
  for (const auto& c : cases) {
    SCOPED_TRACE("title: " + c.title);
    auto before = listing(temp.path());
    download(add_row(c.title, 66));
    auto after = listing(temp.path());
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::vector<std::string> removed;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    // The album record grows with a second download into its folder.
    std::erase_if(removed, [](const std::string& entry) {
      return entry.find(std::string("/") + album_record_file_name + " ") != std::string::npos;
    });
    EXPECT_TRUE(removed.empty()) << removed.front();
    ASSERT_FALSE(added.empty());
    for (const auto& entry : added)
      EXPECT_EQ(entry.rfind("chosen/" + c.folder + "/", 0), 0u) << "written outside the album folder: " << entry;
    fs::path album = chosen / c.folder;
    ASSERT_TRUE(fs::is_directory(album));
    for (const auto& o : odd) EXPECT_TRUE(fs::is_regular_file(album / o.name)) << o.ending;
  }
  EXPECT_EQ(testing::read_file(temp.path() / "outside" / "keep.txt"), "keep");
  EXPECT_EQ(testing::read_file(temp.path() / "escape.jpg"), "keep");
}

TEST_F(AlbumDownload, AnAlbumFolderThatCannotBeCreatedEndsTheJob) {
  add_album(30, 3);
  testing::write_file(chosen / "Blocked", "a file where the album folder would go");
  download(add_row("Blocked", 30));
  EXPECT_EQ(window.status_history(), (std::vector<std::string>{"无法创建相册文件夹"}));
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(testing::read_file(chosen / "Blocked"), "a file where the album folder would go");
}

// The same album twice into one folder: the second job, started as soon as
// the first takes double clicks again, keeps every picture of the first and
// saves its own beside them.
TEST_F(AlbumDownload, TwoJobsIntoOneFolderNeverShareAFile) {
  app->download.limits.final_pause = 100ms;
  auto expected = add_album(62, 3);
  set_fault([](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
    if (request.target.rfind("/pic/", 0) == 0 && attempt == 1) std::this_thread::sleep_for(1500ms);
    return std::nullopt;
  });
  int row = add_row("Same", 62);
  window.answer_folder_dialogs({chosen, chosen});
  window.answer_message_boxes({message_box_no});  // not only the missing photos: all of them again
  double_click(row);
  ASSERT_TRUE(window.wait_until([&] { return !app->download.job_running.load(); }, 30s));
  double_click(row);
  ASSERT_TRUE(app->threads.wait_idle(60s));

  fs::path album = chosen / "Same";
  EXPECT_EQ(file_names(album), (std::vector<std::string>{"00001-001.jpg", "00001.jpg", "00002-001.jpg", "00002.jpg",
                                                         "00003-001.jpg", "00003.jpg"}));
  for (int photo = 1; photo <= 3; ++photo) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", photo);
    EXPECT_EQ(testing::read_file(album / (std::string(name) + ".jpg")), expected[photo - 1]) << name;
    EXPECT_EQ(testing::read_file(album / (std::string(name) + "-001.jpg")), expected[photo - 1]) << name;
  }
}

// The disk: every name a photo may take is taken, or the album folder's name
// is a file.
TEST_F(AlbumDownload, TheDiskConditionsEndInTheAlbumResult) {
  add_album(603, 1);
  const fs::path full = chosen / "Full";
  fs::create_directories(full);
  testing::write_file(full / "00001.jpg", "mine");
  for (int n = 1; n <= last_photo_suffix; ++n)
    testing::write_file(full / (suffixed_photo_name("00001", n) + ".jpg"), "");
  download(add_row("Full", 603));
  AlbumResult result = views.album_results().back();
  ASSERT_EQ(result.given_up.size(), 1u);
  EXPECT_EQ(result.given_up[0].cause, FailureCause::no_free_name);
  EXPECT_EQ(testing::read_file(full / "00001.jpg"), "mine");

  testing::write_file(chosen / "In the way", "a file, not a folder");
  download(add_row("In the way", 603));
  result = views.album_results().back();
  EXPECT_EQ(result.end, AlbumResult::End::folder_failed);
  EXPECT_EQ(result.album_folder, chosen / "In the way");
  EXPECT_NE(result.folder_error, 0);
  EXPECT_EQ(window.status_text(), "无法创建相册文件夹");
  EXPECT_EQ(testing::read_file(chosen / "In the way"), "a file, not a folder");
}

// The album folder on a small disk of its own (a tmpfs in mount and user
// namespaces of a child process): once a picture meets the full disk, the
// job asks the site for no further picture, gives up the photos not yet
// started with the full disk's cause, and its end says so.
TEST_F(AlbumDownload, AFullDiskStopsTheJobAsking) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a forked child of a threaded process cannot run under a sanitizer";
#endif
  constexpr int photos = 30;
  add_album(41, photos, 8, 30000);
  const fs::path small = temp.path() / "small";
  fs::create_directories(small);
  const fs::path report = temp.path() / "report.txt";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    // Only a single-threaded process may enter a user namespace: the child
    // of a fork is one.
    const std::string failed = mount_small_disk(small, "400k");
    if (!failed.empty()) {
      (void)!::write(pipe_ends[1], failed.data(), failed.size());
      ::_exit(2);
    }
    testing::RecordingWindow child_window;
    testing::RecordingViews child_views(child_window);
    AppState child_app(child_window, Hosts{host, host},
                       ProgramFiles{temp.path() / "program" / "velmora", temp.path() / "program"});
    child_app.download.limits.final_pause = 300ms;
    child_window.answer_folder_dialogs({small});
    run_album_download(child_app.download, child_views, child_views, child_app.threads, child_app.hosts,
                       child_app.files.executable.parent_path(), AlbumOrder{"alice", 41, "Full"});
    child_app.threads.wait_idle(120s);
    std::string lines;
    const std::vector<AlbumResult> results = child_views.album_results();
    if (!results.empty()) {
      const AlbumResult& result = results.back();
      lines += std::to_string(static_cast<int>(result.end)) + " " + std::to_string(result.disk_full_error) + " " +
               std::to_string(result.saved) + " " + std::to_string(result.given_up.size()) + "\n";
      for (const PhotoFailure& failure : result.given_up)
        lines += std::to_string(failure.photo_index) + " " + std::to_string(static_cast<int>(failure.cause)) + " " +
                 std::to_string(failure.error_number) + "\n";
    }
    testing::write_file(report, lines);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string why;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    why.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no small disk can be mounted here: " << why;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;

  std::istringstream lines(testing::read_file(report));
  int end = -1;
  int disk_error = 0;
  int saved = 0;
  std::size_t given_up = 0;
  ASSERT_TRUE(lines >> end >> disk_error >> saved >> given_up) << "no album result came";
  EXPECT_EQ(end, static_cast<int>(AlbumResult::End::disk_full));
  EXPECT_EQ(disk_error, ENOSPC);
  EXPECT_GT(saved, 0);
  EXPECT_LT(saved, photos);
  EXPECT_EQ(saved + static_cast<int>(given_up), photos);
  for (std::size_t i = 0; i < given_up; ++i) {
    int photo = 0;
    int cause = 0;
    int error_number = 0;
    ASSERT_TRUE(lines >> photo >> cause >> error_number);
    EXPECT_EQ(cause, static_cast<int>(FailureCause::file_error)) << "photo " << photo;
    EXPECT_EQ(error_number, ENOSPC) << "photo " << photo;
  }
  // Each saved photo was asked for once, and so was each photo under way
  // when the disk filled (at most one a worker); no other.
  std::set<std::string> asked;
  std::size_t picture_requests = 0;
  for (const auto& request : requests_for("/pic/")) {
    asked.insert(request.target);
    ++picture_requests;
  }
  const std::size_t workers = static_cast<std::size_t>(app->download.limits.max_running_workers);
  EXPECT_EQ(picture_requests, asked.size()) << "a photo was asked for again";
  EXPECT_LE(asked.size(), static_cast<std::size_t>(saved) + workers)
      << "pictures were asked for after the disk was full";
}

// A saved photo carries the time the site's Last-Modified gives it; without
// a readable one it keeps the time of its download.
TEST_F(AlbumDownload, ASavedPhotoCarriesTheSitesTime) {
  struct Case {
    const char* what;
    std::optional<std::string> last_modified;  // the header's value; none: no header
    std::optional<std::int64_t> expected;      // seconds since 1970; none: the download's time
  };
  const std::vector<Case> cases = {
      {"the usual form", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"the old form", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"the C library's form", "Thu Jan  1 00:00:00 1970", 0},
      {"unreadable", "yesterday afternoon", std::nullopt},
      {"a day the month lacks", "Sat, 31 Feb 2001 10:00:00 GMT", std::nullopt},
      {"empty", "", std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  const int count = static_cast<int>(cases.size());
  const auto expected = add_album(71, count);
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    for (int photo = 1; photo <= count; ++photo) {
      if (request.target != picture_target(71, photo)) continue;
      demo::Answer picture;
      picture.body = expected[static_cast<std::size_t>(photo - 1)];
      if (const auto& date = cases[static_cast<std::size_t>(photo - 1)].last_modified)
        picture.headers.emplace_back("Last-Modified", *date);
      return picture;
    }
    return std::nullopt;
  });
  const auto before = std::chrono::system_clock::now() - 2s;  // file times may lag the clock a little
  download(add_row("Dated", 71));
  const auto after = std::chrono::system_clock::now() + 2s;
  for (int photo = 1; photo <= count; ++photo) {
    const Case& c = cases[static_cast<std::size_t>(photo - 1)];
    SCOPED_TRACE(c.what);
    char name[16];
    std::snprintf(name, sizeof name, "%05d.jpg", photo);
    const fs::path file = chosen / "Dated" / name;
    ASSERT_TRUE(testing::read_file(file) == expected[static_cast<std::size_t>(photo - 1)]);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0) << std::strerror(errno);
    const std::chrono::system_clock::time_point modified{std::chrono::seconds(status.st_mtim.tv_sec)};
    if (c.expected) {
      EXPECT_EQ(status.st_mtim.tv_sec, *c.expected);
    } else {
      EXPECT_TRUE(modified >= before && modified <= after) << "modified at " << status.st_mtim.tv_sec;
    }
  }
}

}  // namespace
}  // namespace velmora
