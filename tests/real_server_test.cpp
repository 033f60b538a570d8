// velmora-cli against a real nginx that nobody here wrote, in front of a
// static copy of the demo album site made by the demo's own page writers,
// in the set-ups that real sites use: plain, pictures gzip-compressed in
// chunks or ended by the connection's close, pages sent from their stored
// .gz copies, and a rate limit with and without Retry-After. Every photo of
// every album must come down byte for byte, nothing temporary may stay, and
// a rate limit may cost no photo. nginx listens on the album host's port
// that velmora-cli was built for, the only one it will ask.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "build_config.h"
#include "demo/demo_content.h"
#include "download/album_record.h"
#include "download/photo_names.h"
#include "support/child_processes.h"
#include "support/env_guard.h"
#include "support/nginx_server.h"
#include "support/raw_http_server.h"
#include "support/test_certificates.h"
#include "support/test_text.h"
#include "web/encoding.h"
#include "web/picture_request.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string album_host = VELMORA_ALBUM_SITE_HOST;

int built_in_port() {
  const std::size_t colon = album_host.rfind(':');
  return colon == std::string::npos ? 80 : std::stoi(album_host.substr(colon + 1));
}

struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs velmora-cli to its end (two minutes at most).
CliRun run_cli(const std::vector<std::string>& arguments, const fs::path& folder) {
  std::vector<std::string> all{VELMORA_CLI_BIN};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const fs::path out = folder / "out", err = folder / "err";
  CliRun run;
  const pid_t pid = testing::start_program(all, {}, {.out = out, .err = err});
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  run.out = testing::read_file(out);
  run.err = testing::read_file(err);
  return run;
}

struct SetUp {
  const char* name;
  std::string http_lines;
  std::string server_lines;
  bool gzip_copies = false;
  // The demo user whose albums come down: bob's two albums are enough for a
  // framing; alice's four, with more photos and pages, meet a rate limit
  // long enough to matter.
  std::size_t user = 1;
};

void PrintTo(const SetUp& s, std::ostream* out) { *out << s.name; }

// The rate limit of the issue that found the fault: three requests a second
// from one address, two more queued, the rest refused with 429.
const std::string rate_limit_zone = "limit_req_zone $binary_remote_addr zone=site:1m rate=3r/s;\nlimit_req_status 429;";

class RealServer : public ::testing::TestWithParam<SetUp> {
 protected:
  void SetUp() override {
    if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
    content = demo::SiteContent::demo();
    testing::write_static_site(content, album_host, temp.path() / "site", GetParam().gzip_copies);
    nginx = std::make_unique<testing::NginxServer>(temp.path() / "nginx", temp.path() / "site", built_in_port(),
                                                   GetParam().http_lines, GetParam().server_lines);
    std::string error;
    ASSERT_TRUE(nginx->start(error)) << error;
  }

  void TearDown() override {
    if (nginx) nginx->stop();
  }

  testing::TempDir temp;
  demo::SiteContent content;
  std::unique_ptr<testing::NginxServer> nginx;
};

TEST_P(RealServer, EveryPhotoComesDownWhole) {
  const demo::DemoUser& user = content.users.at(GetParam().user);
  const fs::path to = temp.path() / "photos";
  const CliRun run =
      run_cli({"download", "http://" + album_host + "/photos/" + user.name + "/albums/", "--all", "--to", to.string()},
              temp.path());
  const std::string log = nginx->access_log();
  EXPECT_EQ(run.status, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err << "nginx:\n" << log;

  std::size_t photos = 0;
  for (const demo::DemoAlbum& album : user.albums) {
    const fs::path folder = to / album_folder_name_utf8(utf8_to_text(album.title_html), album.number);
    for (std::size_t i = 0; i < album.photos.size(); ++i) {
      const std::string name =
          photo_base_name(static_cast<std::int32_t>(i + 1)) + picture_extension(album.photos[i].picture_path);
      EXPECT_TRUE(testing::read_file(folder / name) == album.photos[i].jpeg)
          << "album " << album.number << ", " << name << " is not byte-equal";
      ++photos;
    }
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    // Each album folder keeps its record of what was saved beside the photos.
    if (!entry.is_regular_file() || entry.path().filename() == album_record_file_name) continue;
    ++files;
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary stayed: " << entry.path();
  }
  EXPECT_EQ(files, photos) << "no photo twice, nothing else";
  EXPECT_GT(photos, 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Nginx, RealServer,
    ::testing::Values(SetUp{"plain", "", ""},
                      // The picture request offers gzip: nginx compresses the pictures as
                      // it sends them, in chunks.
                      SetUp{"gzip_in_chunks", "gzip on;\ngzip_types image/jpeg;\ngzip_min_length 1;", ""},
                      // Without chunks, the compressed picture ends with the connection.
                      SetUp{"gzip_ended_by_close",
                            "gzip on;\ngzip_types image/jpeg;\ngzip_min_length 1;\nchunked_transfer_encoding off;", ""},
                      // Every page from its stored .gz copy, although the page request
                      // offers no coding.
                      SetUp{"gzip_static_pages", "gzip_static always;", "", true},
                      SetUp{"rate_limit", rate_limit_zone, "limit_req zone=site burst=2;", false, 0},
                      SetUp{"rate_limit_with_retry_after", rate_limit_zone,
                            "limit_req zone=site burst=2;\nadd_header Retry-After 2 always;", false, 0},
                      // Refusals without delay: the list and the album pages are refused
                      // too.
                      SetUp{"rate_limit_nodelay", rate_limit_zone, "limit_req zone=site burst=2 nodelay;", false, 0}),
    [](const ::testing::TestParamInfo<SetUp>& info) { return std::string(info.param.name); });

// A picture cut part-way, continued against nginx's own answers to a range:
// the rest alone while the file on the server is unchanged, the whole new
// file once it has changed (nginx checks the If-Range against its ETag). A
// rate limit on the connection and a short time limit on the first request
// make the cut.
TEST(NginxRanges, ACutPictureIsContinuedOnlyWhileItIsUnchanged) {
  if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
  testing::TempDir temp;
  const fs::path picture_path = temp.path() / "site" / "big.jpg";
  fs::create_directories(picture_path.parent_path());
  const auto noise = [](std::uint32_t state) {
    std::string bytes(600000, '\0');
    for (char& c : bytes) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    return bytes;
  };
  const std::string first = noise(1);
  const std::string second = noise(2);  // of the same size: the ETag differs by the time alone
  const int port = testing::closed_loopback_port();
  testing::NginxServer nginx(temp.path() / "nginx", temp.path() / "site", port, "", "limit_rate 200k;");
  std::string error;
  ASSERT_TRUE(nginx.start(error)) << error;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.jpg";

  struct Case {
    const char* name;
    bool changed;
  };
  int pass = 0;
  for (const Case c : {Case{"unchanged", false}, Case{"changed between the attempts", true}}) {
    SCOPED_TRACE(c.name);
    testing::write_file(picture_path, first);
    fs::last_write_time(picture_path, fs::file_time_type::clock::now() - std::chrono::hours(1 + pass));
    const fs::path into = temp.path() / ("." + std::to_string(++pass) + ".part");
    const int fd = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    PictureRequestLimits limits;
    limits.total = 600ms;
    const PictureAnswer cut = request_picture({.url = url, .limits = limits, .file = PictureFile{.fd = fd}});
    EXPECT_EQ(cut.failure, FailureCause::timed_out);
    ASSERT_TRUE(cut.resume_point) << cut.received << " bytes came; nginx:\n" << nginx.access_log();
    EXPECT_GT(cut.resume_point->offset, 0u);
    EXPECT_TRUE(cut.resume_point->validator_is_etag);
    if (c.changed) {
      testing::write_file(picture_path, second);
      fs::last_write_time(picture_path, fs::file_time_type::clock::now());
    }
    const PictureAnswer rest = request_picture({.url = url, .file = PictureFile{.fd = fd}, .resume = cut.resume_point});
    ::close(fd);
    EXPECT_TRUE(rest.whole);
    EXPECT_EQ(rest.status, c.changed ? 200 : 206) << nginx.access_log();
    EXPECT_EQ(rest.resumed_from, c.changed ? 0u : cut.resume_point->offset);
    EXPECT_TRUE(testing::read_file(into) == (c.changed ? second : first));
  }
}

// The same site over TLS, with a certificate made for the test and its
// authority trusted through VELMORA_CA_FILE. The port speaks TLS alone and
// sends every plain http request on to https, as sites that moved to TLS do:
// this build's own addresses (the album pages) and the page's picture
// addresses are http, so each of them comes by that redirect.
struct TlsCase {
  const char* name;
  testing::KeyPair testing::TestCertificates::*leaf;
  bool authority_trusted;
  std::string scheme;  // of the typed address
  int status;          // of velmora-cli
  std::string said;    // on its standard error; empty: every photo comes down
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class RealServerTls : public ::testing::TestWithParam<TlsCase> {
 protected:
  void SetUp() override {
    if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
    std::string error;
    ASSERT_TRUE(testing::make_test_certificates(temp.path() / "certificates", certificates, error)) << error;
    content = demo::SiteContent::demo();
    testing::write_static_site(content, album_host, temp.path() / "site", false);
    nginx = std::make_unique<testing::NginxServer>(temp.path() / "nginx", temp.path() / "site", built_in_port(), "",
                                                   "error_page 497 =301 https://$http_host$request_uri;");
    nginx->serve_tls(certificates.*GetParam().leaf);
    ASSERT_TRUE(nginx->start(error)) << error;
    env.set("VELMORA_CA_FILE",
            GetParam().authority_trusted ? std::optional<std::string>(certificates.authority.string()) : std::nullopt);
  }

  testing::TempDir temp;
  testing::TestCertificates certificates;
  testing::EnvGuard env;
  demo::SiteContent content;
  std::unique_ptr<testing::NginxServer> nginx;
};

TEST_P(RealServerTls, ListsAndDownloadsOnlyWhatVerifies) {
  const TlsCase& c = GetParam();
  const demo::DemoUser& user = content.users.at(1);
  const fs::path to = temp.path() / "photos";
  const CliRun run =
      run_cli({"download", c.scheme + album_host + "/photos/" + user.name + "/albums/", "--all", "--to", to.string()},
              temp.path());
  const std::string log = nginx->access_log();
  const std::string told = "stdout:\n" + run.out + "stderr:\n" + run.err + "nginx:\n" + log;
  EXPECT_EQ(run.status, c.status) << told;
  if (!c.said.empty()) {
    EXPECT_NE(run.err.find(c.said), std::string::npos) << told;
    EXPECT_EQ(log.find("200 "), std::string::npos) << "a page or picture was served\n" << told;
    return;
  }
  std::size_t photos = 0;
  for (const demo::DemoAlbum& album : user.albums) {
    const fs::path folder = to / album_folder_name_utf8(utf8_to_text(album.title_html), album.number);
    for (std::size_t i = 0; i < album.photos.size(); ++i, ++photos) {
      const std::string name =
          photo_base_name(static_cast<std::int32_t>(i + 1)) + picture_extension(album.photos[i].picture_path);
      EXPECT_TRUE(testing::read_file(folder / name) == album.photos[i].jpeg)
          << "album " << album.number << ", " << name << " is not byte-equal\n"
          << told;
    }
  }
  EXPECT_GT(photos, 0u);
  // The album pages and the pictures came by the redirect to https.
  EXPECT_NE(log.find("301 GET /photos/" + user.name + "/albums/"), std::string::npos) << told;
  const std::string picture_path = user.albums.front().photos.front().picture_path;
  EXPECT_NE(log.find("301 GET " + picture_path + " "), std::string::npos) << told;
  EXPECT_NE(log.find("200 GET " + picture_path + " "), std::string::npos) << told;
}

using Certs = testing::TestCertificates;
const std::string untrusted = "the site's certificate is not trusted";

INSTANTIATE_TEST_SUITE_P(
    Nginx, RealServerTls,
    ::testing::Values(
        TlsCase{"https_address", &Certs::trusted, true, "https://", 0, ""},
        TlsCase{"http_address_sent_on_to_https", &Certs::trusted, true, "http://", 0, ""},
        TlsCase{"authority_not_trusted", &Certs::trusted, false, "https://", 3, untrusted + ": unknown issuer"},
        TlsCase{"self_signed", &Certs::self_signed, true, "https://", 3, untrusted + ": unknown issuer"},
        TlsCase{"made_out_to_another_host", &Certs::wrong_host, true, "https://", 3,
                untrusted + ": made out to another host"},
        TlsCase{"expired", &Certs::expired, true, "https://", 3, untrusted + ": expired or not yet valid"},
        TlsCase{"expired_behind_a_redirect", &Certs::expired, true, "http://", 3,
                untrusted + ": expired or not yet valid"}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
