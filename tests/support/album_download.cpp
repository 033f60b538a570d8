#include "support/album_download.h"

#include <algorithm>

#include "demo/site_pages.h"
#include "download/album_record.h"
#include "download/photo_digest.h"

namespace velmora::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool is_record(const fs::path& file) { return file.filename() == album_record_file_name; }

std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind('.', 0) == 0 && !is_record(entry.path()))
      names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!is_record(entry.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void AlbumDownload::SetUp() {
  site.set_override([this](const demo::RequestRecord& request, int attempt) { return answer(request, attempt); });
  ASSERT_TRUE(site.start());
  host = "127.0.0.1:" + std::to_string(site.port());
  chosen = temp.path() / "chosen";
  fs::create_directories(chosen);
  fs::create_directories(temp.path() / "program");
  ProgramFiles files;
  files.executable = temp.path() / "program" / "velmora";
  files.working_directory = temp.path() / "program";
  app = std::make_unique<AppState>(window, Hosts{host, host}, files);
  // Most tests need not sit through the full pause before "下载完成".
  app->download.limits.final_pause = 300ms;
}

void AlbumDownload::TearDown() {
  if (app) {
    stop_album_downloads(app->download);
    app.reset();  // waits for every job and worker
  }
  site.stop();
}

std::optional<demo::Answer> AlbumDownload::answer(const demo::RequestRecord& request, int attempt) {
  std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> fault_now;
  demo::Answer answer;
  {
    std::lock_guard lock(served_mutex);
    fault_now = fault;
    if (auto page = pages.find(request.target); page != pages.end()) {
      answer.body = page->second;
    } else if (auto picture = pictures.find(request.target); picture != pictures.end()) {
      answer.body = picture->second;
    } else {
      answer.status = 404;
      answer.body = "no such thing here";
    }
  }
  if (fault_now)
    if (auto faulty = fault_now(request, attempt)) return faulty;
  return answer;
}

void AlbumDownload::use_pace(const PaceRule& rule) {
  app->download.pace = std::make_shared<RequestPace>(rule);
  app->catalogue.pace = app->download.pace;
}

void AlbumDownload::set_fault(std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> f) {
  std::lock_guard lock(served_mutex);
  fault = std::move(f);
}

std::string AlbumDownload::page_target(const std::string& user, int album, int page) {
  return "/photos/" + user + "/albums/" + std::to_string(album) + "/page" + std::to_string(page) + "/?style=thumbnail";
}

std::string AlbumDownload::picture_target(int album, int photo) {
  return "/pic/" + std::to_string(album) + "/" + std::to_string(photo) + "/big.jpg";
}

void AlbumDownload::add_pages(const std::string& user, int number,
                              const std::vector<std::pair<std::string, std::string>>& photos, int per_page) {
  demo::DemoAlbum album;
  album.number = number;
  album.photos_per_page = per_page;
  for (const auto& [picture, thumbnail] : photos) album.photos.push_back({picture, {}, thumbnail});
  const demo::DemoUser owner{user, {}, {}};
  for (int page = 1; page <= demo::thumbnail_page_count(album); ++page)
    pages[page_target(user, number, page)] = demo::thumbnail_page(owner, album, page, host);
}

std::vector<std::string> AlbumDownload::add_album(int album, int count, int per_page, std::size_t size,
                                                  const std::string& user) {
  std::lock_guard lock(served_mutex);
  std::vector<std::string> bytes;
  std::vector<std::pair<std::string, std::string>> photos;
  for (int photo = 1; photo <= count; ++photo) {
    // Thumbnails come in either letter case; both become the large picture.
    photos.emplace_back(picture_target(album, photo), "/pic/" + std::to_string(album) + "/" + std::to_string(photo) +
                                                          (photo % 2 ? "/square.jpg" : "/SQUARE.JPG"));
    bytes.push_back(picture_bytes(album, photo, size));
    pictures[picture_target(album, photo)] = bytes.back();
  }
  add_pages(user, album, photos, per_page);
  return bytes;
}

int AlbumDownload::add_row(const std::string& title, int album) {
  listed.emplace_back(title, album);
  return static_cast<int>(listed.size()) - 1;
}

void AlbumDownload::double_click(int row) {
  run_album_download(app->download, views, views, app->threads, app->hosts, app->files.executable.parent_path(),
                     AlbumOrder{site_user, listed.at(static_cast<std::size_t>(row)).second,
                                listed.at(static_cast<std::size_t>(row)).first});
}

void AlbumDownload::download(int row, const std::optional<fs::path>& folder) {
  window.answer_folder_dialogs({folder});
  double_click(row);
  ASSERT_TRUE(app->threads.wait_idle(60s)) << "the download did not end";
}

std::vector<demo::RequestRecord> AlbumDownload::requests_for(const std::string& prefix) {
  std::vector<demo::RequestRecord> found;
  for (const auto& request : site.requests())
    if (request.target.rfind(prefix, 0) == 0) found.push_back(request);
  return found;
}

std::set<std::string> AlbumDownload::recorded_files(const fs::path& album, int number) {
  const RecordOnDisk found = read_album_record(album, AlbumIdentity{"alice", number});
  EXPECT_EQ(found.found, RecordFound::same_album);
  std::set<std::string> names;
  for (const RecordedPhoto& entry : found.record.photos) {
    EXPECT_EQ(recorded_photo_of_file(album / entry.file_name, entry.address), entry) << entry.file_name;
    names.insert(entry.file_name);
  }
  return names;
}

std::vector<std::string> AlbumDownload::completion_texts() {
  std::vector<std::string> texts;
  for (const auto& text : window.status_history())
    if (text.rfind("第 ", 0) == 0) texts.push_back(text);
  return texts;
}

}  // namespace velmora::testing
