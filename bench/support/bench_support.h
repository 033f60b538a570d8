#pragma once
// What the benchmarks share: the demo site in a child process of its own (so
// that neither its CPU time nor its memory counts as the program's), a
// window that answers a download's questions at once and tells its end, and
// readings of this process.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_content.h"
#include "window/window_port.h"

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

// The demo site serving what `content` makes, in a forked child, until this
// object goes. Fork it before this process starts any thread.
struct SiteProcess {
  pid_t pid = -1;
  int port = 0;            // where it serves, once started
  int keep_alive_fd = -1;  // the child serves until this is closed

  // `wanted_port` 0: a free port. False when the site could not start there.
  bool start(const std::function<demo::SiteContent()>& content, int wanted_port = 0);
  ~SiteProcess();
};

// A socket listening on 127.0.0.1, on a port of the system's choosing,
// which goes to `port`: where a benchmark's own loopback server accepts.
// Ends the process with a message when it cannot listen.
int listen_on_loopback(int& port);

// The benchmarks' albums belong to the site user "bench", and their
// thumbnail pages hold this many photos each.
inline constexpr const char* bench_user = "bench";
inline constexpr int bench_photos_per_page = 8;

// The address path of the large picture of photo `photo` of album `album`.
std::string bench_picture_path(std::int32_t album, int photo);

// Album `number` of the user "bench", titled `title`: `photos` pictures of
// `photo_bytes` each, whose bytes do not repeat within a picture and differ
// from picture to picture (so that nothing on the way can pass one off as
// another), bench_photos_per_page to a thumbnail page.
demo::DemoAlbum bench_album(std::int32_t number, const std::string& title, int photos, std::size_t photo_bytes);

// A site whose one user, "bench", holds `albums`.
demo::SiteContent bench_user_site(std::vector<demo::DemoAlbum> albums);

// What follows `flag` (such as "--job-child=") in the first argument that
// starts with it: how a benchmark's own child process learns its part.
// nullopt when no argument starts with it.
std::optional<std::string> flag_value(int argc, char** argv, std::string_view flag);

// Runs the benchmarks named on the command line, as Google Benchmark's own
// main does; 1 on an argument it does not know.
int run_benchmarks(int argc, char** argv);

// The port of the album site host this build was made for (what the built
// programs reach); 80 when the host names none.
int built_in_album_port();

// The window as far as a download uses it: a folder dialog that answers at
// once with `folder`, and the status texts, which count saved photos and
// tell the job's end.
class BenchWindow : public WindowPort {
 public:
  explicit BenchWindow(std::filesystem::path folder, std::int32_t album = 1)
      : folder_(std::move(folder)), album_(album) {}
  std::int32_t album() const { return album_; }  // the album the benchmark downloads
  std::string url_text() override { return {}; }
  void set_url_text(const std::string&) override {}
  void set_enter_enabled(bool) override {}
  void set_status_text(const std::string& text) override;
  void set_album_progress(const AlbumProgress&) override {}
  void put_away_album_gauge() override {}
  void delete_all_albums() override {}
  void append_albums(const std::vector<AlbumRow>&) override {}
  void write_preview(const std::string&) override {}
  int message_box(const std::string&, const std::string&, MessageBoxButtons, bool) override { return 0; }
  void quit_program() override {}
  std::optional<std::filesystem::path> choose_folder(const std::string&, const std::filesystem::path&) override {
    return folder_;
  }
  void set_clipboard_text(const std::string&) override {}
  void set_history_menu(const std::vector<HistoryMenuItem>&) override {}

  // The moment the job's end text came; nullopt at the time-out.
  std::optional<Clock::time_point> wait_finished(std::chrono::seconds timeout);
  int completed();     // photos reported saved
  bool ended_whole();  // the end text was that of a whole album

 private:
  std::filesystem::path folder_;
  std::int32_t album_;
  std::string end_text_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> finished_;
  int completed_ = 0;
};

// A program run as a child to its end: how it ended, its wall time and what
// it used. `exit_status` is -1 when it did not exit by itself; `started` is
// false when it could not be started at all.
struct ChildRun {
  bool started = false;
  int exit_status = -1;
  double wall_s = 0;
  rusage usage{};
};

// Runs `arguments` (the program looked up in PATH when its name holds no
// slash) with its standard output going to `output` (made or emptied), its
// standard error to /dev/null when `quiet_errors`, and `working_folder` as its
// working folder when one is given; waits for its end.
ChildRun run_to_end(std::vector<std::string> arguments, const std::filesystem::path& output = "/dev/null",
                    bool quiet_errors = false, const std::filesystem::path& working_folder = {});

double cpu_seconds(const rusage& usage);
// Kilobytes of a field of /proc/self/status ("VmRSS", "VmHWM"); -1 when absent.
long status_kb(const char* field);
// An empty folder of this process's in the temporary folder, named after
// `prefix` and `name`.
std::filesystem::path fresh_folder(const std::string& prefix, const std::string& name);

}  // namespace velmora::bench
