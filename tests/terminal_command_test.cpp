// velmora-cli, the real binary, run as a child process against the demo album
// site on the port it was built for, with the faults each test needs; the
// photos land in a temporary folder on disk.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "build_config.h"
#include "demo/demo_site.h"
#include "download/album_record.h"
#include "support/child_processes.h"
#include "support/test_text.h"
#include "web/http_limits.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// What is on disk under `root`, one entry a line ("folder/", "file size"),
// without the album folders' records, whose sizes follow the loopback port
// in their addresses; the tests that mean them read them.
std::set<std::string> listing(const std::filesystem::path& root) {
  std::set<std::string> entries;
  // Each entry from testing::listing is one string. A record file is dropped wherever it sits.
  // Inside an album folder its entry holds "/" plus the record name and a space before the size;
  // at the root the entry starts with the name and a space. A folder carrying the record's name
  // ends in "/" rather than a space, so it stays listed.
  for (const std::string& entry : testing::listing(root))
    if (entry.find(std::string("/") + album_record_file_name + " ") == std::string::npos &&
        entry.rfind(std::string(album_record_file_name) + " ", 0) != 0)
      entries.insert(entry);
  return entries;
}
using testing::picture_bytes;
using testing::u8s;

// The build's album site, as "host" or "host:port". Every address the tests build and every
// message they expect starts from it, and the demo site must listen on its port.
const std::string album_host = VELMORA_ALBUM_SITE_HOST;

// Returns the port after the last colon of album_host, or 80 when there is none; "localhost:8080"
// gives 8080. std::stoi throws if the text after the colon does not begin with a number.
int built_in_port() {
  const std::size_t colon = album_host.rfind(':');
  return colon == std::string::npos ? 80 : std::stoi(album_host.substr(colon + 1));
}

std::string list_address(const std::string& user) { return "http://" + album_host + "/photos/" + user + "/albums/"; }

// Photos are numbered from 1, each at BASE + "pN/big.jpg", with bytes from picture_bytes(number,
// N, picture_size). served() rebuilds them with 3000, so an album whose photos a test compares
// must keep the default size. Thumbnails and the cover are short placeholder bodies.
demo::DemoAlbum make_album(const std::string& user, std::int32_t number, const std::string& title_html, int photos,
                           std::size_t picture_size = 3000) {
  demo::DemoAlbum album;
  album.number = number;
  album.title_html = title_html;
  const std::string base = "/photos/" + user + "/albums/" + std::to_string(number) + "/";
  for (int i = 1; i <= photos; ++i) {
    demo::DemoPhoto photo;
    photo.picture_path = base + "p" + std::to_string(i) + "/big.jpg";
    photo.jpeg = picture_bytes(number, i, picture_size);
    photo.thumbnail_jpeg = "thumb";
    album.photos.push_back(std::move(photo));
  }
  album.cover_path = base + "cover/square.jpg";
  album.cover_jpeg = "cover";
  return album;
}

// Puts two spaces before and a newline after each entry, in set order. An empty set gives "",
// which tests compare against to say a folder holds nothing.
std::string describe(const std::set<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += "  " + entry + "\n";
  return text;
}

// Output of one CLI run. out and err are the whole files the child wrote, read after it ended or
// was killed.
struct CliRun {
  int status = -1;  // exit status; 128 + N when ended by signal N; -1 when it did not end in time
  std::string out;
  std::string err;
};

// Each test gets a new temporary directory and a demo site on the build's port, started in SetUp
// and stopped in TearDown. Tests shape the site's answers through set_fault and run the CLI
// through start/finish or cli. Because the port is fixed, only one such site can listen at a time.
class TerminalCommand : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path work;  // the command's working directory
  fs::path to;    // --to
  std::unique_ptr<demo::DemoSite> site;
  // Both set_fault and the override that start_site installs take this lock, so a test can swap
  // the hook while the site is answering requests.
  std::mutex fault_mutex;
  // Called with each request and its attempt number. An answer replaces what the site would serve;
  // nullopt lets the site serve its own content. An empty function means no override at all.
  std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> fault;

  // Alice's three albums hold 3, 2 and 4 photos, 9 in all, which the download totals rely on.
  // Album 102's title carries a tab and a backslash, and 103's a literal "&amp;". They test how
  // titles are escaped in output and turned into folder names.
  static demo::SiteContent content() {
    demo::SiteContent content;
    demo::DemoUser alice{"alice", u8s(u8"林小雨"), {}};
    alice.albums.push_back(make_album("alice", 101, u8s(u8"西湖春游"), 3));
    alice.albums.push_back(make_album("alice", 102, u8s(u8"猫\t狗 \\ 路"), 2));
    alice.albums.push_back(make_album("alice", 103, u8s(u8"春节 &amp; 元宵"), 4));
    content.users.push_back(std::move(alice));
    return content;
  }

  void SetUp() override { start_site(content()); }

  // May be called again after site->stop() to serve other content on the same port. work is
  // created here but `to` is left absent, so tests can see whether the CLI makes it. A failed
  // start is reported as a held port.
  void start_site(demo::SiteContent served) {
    work = temp.path() / "work";
    to = temp.path() / "photos";
    fs::create_directories(work);
    site = std::make_unique<demo::DemoSite>(std::move(served), built_in_port());
    // The site consults this hook for each request. It forwards to whatever fault is set at that
    // moment, under fault_mutex.
    site->set_override([this](const demo::RequestRecord& request, int attempt) -> std::optional<demo::Answer> {
      std::lock_guard lock(fault_mutex);
      return fault ? fault(request, attempt) : std::nullopt;
    });
    ASSERT_TRUE(site->start()) << "the demo site cannot listen on " << album_host
                               << " (another test or program holds the port)";
  }

  // site is null only if a test never got as far as start_site. Stopping frees the port for the
  // next test.
  void TearDown() override {
    if (site) site->stop();
  }

  // The hook stays in force for every later run in the same test until replaced. A test changes it
  // between runs to vary the site's answers.
  void set_fault(std::function<std::optional<demo::Answer>(const demo::RequestRecord&, int)> f) {
    std::lock_guard lock(fault_mutex);
    fault = std::move(f);
  }

  // Starts velmora-cli in `work` with stdout and stderr going to files
  // (stdout to `out_fd` when it is a descriptor: a pipe).
  pid_t start(const std::vector<std::string>& arguments, int out_fd = -1) {
    // The binary path goes first, as argv[0]; the given arguments follow unchanged.
    std::vector<std::string> all{VELMORA_CLI_BIN};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The child runs in `work`, so downloads without --to and any settings file would land there.
    // stdout goes to out_fd when one is given, otherwise to the "out" file.
    const pid_t pid =
        testing::start_program(all, work, {.out = temp.path() / "out", .err = temp.path() / "err", .out_fd = out_fd});
    // A pid of 0 or less means no child. It is still returned, and callers assert on it before
    // waiting.
    EXPECT_GT(pid, 0) << "cannot start " << VELMORA_CLI_BIN;
    return pid;
  }

  // Polls instead of blocking, so a hung CLI cannot hang the test: waitpid with WNOHANG every 20
  // ms until the child ends or the timeout passes.
  CliRun finish(pid_t pid, std::chrono::seconds timeout = 60s) {
    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      pid_t ended = waitpid(pid, &status, WNOHANG);
      if (ended == pid) {
        // A normal exit keeps its code. A death by signal becomes 128 plus the signal, as shells
        // report it, so SIGINT reads 130 and SIGTERM 143.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // Past the deadline the child is killed and reaped so no zombie remains. status stays -1 and
      // the test is marked failed, but the output is still read for the message.
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "velmora-cli did not end within " << timeout.count() << " s";
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    run.out = testing::read_file(temp.path() / "out");
    run.err = testing::read_file(temp.path() / "err");
    return run;
  }

  // Stdout and stderr go to files, and the wait lasts up to the default 60 s.
  CliRun cli(const std::vector<std::string>& arguments) { return finish(start(arguments)); }

  // The bytes of every picture the site serves, by album number and photo.
  std::string served(const std::string& user, std::int32_t album, int photo) {
    (void)user;
    return picture_bytes(album, photo, 3000);
  }
};

// Puts status, stdout and stderr into one text, appended to a failed expectation so the report
// shows what the CLI said.
std::string explain(const CliRun& run) {
  return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// Every album line's counts add up: saved, failed and not started never
// come to more than the total. Returns the lines it read.
std::size_t expect_counts_add_up(const std::string& out) {
  std::size_t lines = 0;
  std::size_t at = 0;
  // Each match of " saved, " marks one candidate line. Lines in formats other than the two below
  // are passed over uncounted.
  while ((at = out.find(" saved, ", at)) != std::string::npos) {
    // The line runs from just after the last newline, carriage return or colon before the match up
    // to the next newline or carriage return. "[2/2] album 103 \"t\": 3 saved, 1 failed, 4 total"
    // yields " 3 saved, 1 failed, 4 total". With no such character before, find_last_of gives npos
    // and the +1 wraps to 0, the start of the text.
    const std::size_t line_start = out.find_last_of("\n\r:", at) + 1;
    const std::size_t line_end = out.find_first_of("\n\r", at);
    const std::string line = out.substr(line_start, line_end - line_start);
    // 8 is the length of " saved, ". The next search starts past this match, so each line is read
    // once.
    at += 8;
    long long saved = 0, failed = 0, not_started = 0, total = 0;
    // "1 saved, 0 failed, 2 not started, 3 total" fills all four numbers. For " 3 saved, 1 failed,
    // 4 total", sscanf reads 3, 1, then 4 into not_started, fails at "total" and returns 3, hence
    // the reset below. "1 saved, 2 already there, 0 failed, 3 total" fits neither form and is
    // skipped.
    if (std::sscanf(line.c_str(), " %lld saved, %lld failed, %lld not started, %lld total", &saved, &failed,
                    &not_started, &total) != 4) {
      not_started = 0;  // the line has none: the third number was its total
      if (std::sscanf(line.c_str(), " %lld saved, %lld failed, %lld total", &saved, &failed, &total) != 3) continue;
    }
    ++lines;
    // Only lines that parsed are counted and checked. The sum may fall short of the total but must
    // never pass it.
    EXPECT_LE(saved + failed + not_started, total) << line;
  }
  return lines;
}

TEST_F(TerminalCommand, ListsAlbumsAsTabSeparatedLinesAndWritesNoSettingsFile) {
  // The list goes to stdout in page order: number, photo count and title. The backslash and the
  // literal "&amp;" pass through as the page gives them, with no HTML unescaping.
  CliRun run = cli({"albums", list_address("alice")});
  ASSERT_EQ(run.status, 0) << explain(run);
  // A tab inside a title would add a column: it shows as a blank.
  EXPECT_EQ(run.out, u8s(u8"101\t3\t西湖春游\n102\t2\t猫 狗 \\ 路\n103\t4\t春节 &amp; 元宵\n"));
  EXPECT_EQ(run.err, "");
  // listing(work) is empty only if the CLI made no file or folder there, cfg.ini included.
  EXPECT_EQ(describe(listing(work)), "") << "the working directory stays empty: no cfg.ini";
}

TEST_F(TerminalCommand, ListsAlbumsAsJsonWithEscapedStrings) {
  // In JSON the titles keep their tab as the escape \t and their backslash as \\; the C++ literal
  // doubles each backslash again. Each album is one object with number, photos and title, in page
  // order.
  CliRun run = cli({"albums", "--json", list_address("alice")});
  ASSERT_EQ(run.status, 0) << explain(run);
  EXPECT_EQ(run.out, u8s(u8"[\n"
                         u8"  {\"number\": 101, \"photos\": 3, \"title\": \"西湖春游\"},\n"
                         u8"  {\"number\": 102, \"photos\": 2, \"title\": \"猫\\t狗 \\\\ 路\"},\n"
                         u8"  {\"number\": 103, \"photos\": 4, \"title\": \"春节 &amp; 元宵\"}\n"
                         u8"]\n"));
}

// A count the page writes as something other than a plain number prints as
// the ASCII digits it starts with, 0 when it starts with none.
TEST_F(TerminalCommand, ListsTheCountsAPageWritesOddlyByTheirLeadingDigits) {
  // Pairs of what the page shows as an album's count and what the CLI must print. Full-width
  // digits are not ASCII and give 0, as does a leading space. "012" drops its leading zero.
  // "2147483648" prints whole, so the count is not held in 32 bits.
  const std::pair<std::string, std::string> counts[] = {
      {"0", "0"},
      {"", "0"},
      {"1.5", "1"},
      {u8s(u8"１２"), "0"},
      {" 7", "0"},
      {"012", "12"},
      {"2147483648", "2147483648"},
      {"1234567890123456789012345", "1234567890123"},  // the digits stop counting past 10^12
  };
  std::string page = u8s(u8"<title>林的相册</title>");
  std::string expected;
  int number = 1;
  // Each pair becomes one album link, numbered from 1 with title "t", and one expected line
  // "N\tprinted\tt". The third pair, for instance, adds album 3 and expects "3\t1\tt\n".
  for (const auto& [given, printed] : counts) {
    page += "<div class=\"Sets\"><a href=\"/photos/alice/albums/" + std::to_string(number) +
            "/\" title=\"t\">t</a><p><b>" + given + "</b></p></div>";
    expected += std::to_string(number++) + "\t" + printed + "\tt\n";
  }
  // Only the exact list address is replaced. The page is captured by reference and lives until
  // after the run below.
  set_fault([&page](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != "/photos/alice/albums/") return std::nullopt;
    demo::Answer answer;
    answer.content_type = "text/html; charset=utf-8";
    answer.body = page;
    return answer;
  });
  CliRun run = cli({"albums", list_address("alice")});
  ASSERT_EQ(run.status, 0) << explain(run);
  EXPECT_EQ(run.out, expected);
}

TEST_F(TerminalCommand, CompletesTheAddressAsTheAddressBoxDoes) {
  // No scheme: "http://" goes in front, as in the window; the sub-domain form
  // is accepted too.
  for (const std::string& address : {album_host + "/photos/alice/albums/", "http://alice." + album_host + "/"}) {
    // Each form must list alice's three albums, one line each, just as the full address does.
    CliRun run = cli({"albums", address});
    EXPECT_EQ(run.status, 0) << address << "\n" << explain(run);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << address << "\n" << explain(run);
  }
}

TEST_F(TerminalCommand, RejectsAWrongAddressInItsOwnWords) {
  // The host is right but the path does not have the form /photos/USER/albums/.
  CliRun run = cli({"albums", "http://" + album_host + "/people/alice/"});
  // Status 2 marks an argument the CLI refuses itself. Nothing goes to stdout, and stderr repeats
  // the address and names the build's host.
  EXPECT_EQ(run.status, 2) << explain(run);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("not an album list address: http://" + album_host + "/people/alice/"), std::string::npos)
      << explain(run);
  EXPECT_NE(run.err.find("this build reads the album lists of " + album_host), std::string::npos) << explain(run);
}

// An address on another port than the build's album host, or with another
// scheme: refused before any request, naming what this build reads.
TEST_F(TerminalCommand, AnotherHostOrSchemeIsRefusedNamingTheBuildsHost) {
  struct Row {
    std::string address;
    std::string said;
  };
  // The first row keeps http but uses another host and port. The other two keep the host but
  // change the scheme, and ftp and gopher each draw their own message.
  const Row rows[] = {
      {"http://127.0.0.1:28199/photos/alice/albums/", "this build reads the album lists of " + album_host},
      {"ftp://" + album_host + "/photos/alice/albums/", "not an http:// or https:// address: ftp://"},
      {"gopher://" + album_host + "/photos/alice/albums/", "the album site is read over http or https, not gopher"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    CliRun run = cli({"download", row.address, "--all", "--to", to.string()});
    EXPECT_EQ(run.status, 2) << explain(run);
    EXPECT_NE(run.err.find(row.said), std::string::npos) << explain(run);
  }
  // The site's record covers the whole test, so all three rows were refused before any request
  // reached it.
  EXPECT_TRUE(site->requests().empty()) << "a request went out";
  // The help text must name the build's host as well.
  CliRun help = cli({"--help"});
  EXPECT_NE(help.out.find("this build reads the album site " + album_host), std::string::npos) << help.out;
}

TEST_F(TerminalCommand, ReportsAnUnreachableSite) {
  // With the site stopped nothing listens on the port and the connection fails. Status 3 marks a
  // site that cannot be read, apart from 2 for arguments.
  site->stop();
  CliRun run = cli({"albums", list_address("alice")});
  EXPECT_EQ(run.status, 3) << explain(run);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot reach the album site"), std::string::npos) << explain(run);
}

TEST_F(TerminalCommand, ReportsAnErrorPageInPlaceOfTheList) {
  // "nobody" is not a demo user. The error page's status, 404, must show in stderr, and the exit
  // status is 3 as for an unreachable site.
  CliRun run = cli({"albums", list_address("nobody")});
  EXPECT_EQ(run.status, 3) << explain(run);
  EXPECT_NE(run.err.find("404"), std::string::npos) << explain(run);
}

// An ending signal while the album list is still on its way ends the
// command at once, whichever command asked for the list.
TEST_F(TerminalCommand, AStopWhileTheListIsAskedForEndsAtOnce) {
  // Only the list page is held back. The site waits 5 s before answering it, so the signals below
  // arrive while the CLI still waits.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != "/photos/alice/albums/") return std::nullopt;
    demo::Answer late;
    late.body = "<title>late</title>";
    late.delay_before_answer = 5s;
    return late;
  });
  struct Row {
    std::vector<std::string> arguments;
    int signal;
  };
  const Row rows[] = {{{"albums", list_address("alice")}, SIGINT},
                      {{"download", list_address("alice"), "--all", "--to", to.string()}, SIGTERM}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[0]);
    // The site's request record grows over the whole test, so each row counts from where the
    // record stood before its own run.
    const std::size_t asked_before = site->requests().size();
    const pid_t pid = start(row.arguments);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits up to 20 s for this run's first request, proof that the list is being asked for before
    // the signal goes.
    while (site->requests().size() == asked_before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_GT(site->requests().size(), asked_before) << "the list was not asked for";
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, row.signal);
    CliRun run = finish(pid, 30s);
    // 2 s is well under the 5 s delay, so passing means the CLI did not wait for the answer. The
    // status finish() reports must be 128 plus the signal, and stderr must hold just the one line.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s) << "the list's answer was waited for";
    EXPECT_EQ(run.status, 128 + row.signal) << explain(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "velmora-cli: interrupted\n");
  }
}

TEST_F(TerminalCommand, RefusesBadArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;
  };
  const std::string address = list_address("alice");
  // Every case must end with status 2 and its text somewhere in stderr. Some texts end in " (" or
  // a newline to pin where the echoed argument stops, so a longer echo would not match.
  const Case cases[] = {
      {"nothing", {}, "no command"},
      {"unknown command", {"fetch", address}, "unknown command fetch"},
      {"unknown option", {"albums", address, "--colour"}, "unknown option --colour"},
      {"albums without address", {"albums"}, "albums needs an address"},
      {"download without albums", {"download", address}, "album numbers or --all"},
      {"numbers and --all", {"download", address, "101", "--all"}, "not both"},
      {"not a number", {"download", address, "10x"}, "not an album number: 10x"},
      {"beyond 32 bits", {"download", address, "2147483648"}, "not an album number: 2147483648"},
      {"below 32 bits", {"download", address, "-2147483649"}, "not an album number: -2147483649"},
      {"a plus sign", {"download", address, "+5"}, "not an album number: +5"},
      {"the smallest number, not listed",
       {"download", address, "-2147483648"},
       "album -2147483648 is not in the album list"},
      {"--to without folder", {"download", address, "--all", "--to"}, "--to needs a folder"},
      {"--limit-rate without rate", {"download", address, "--all", "--limit-rate"}, "--limit-rate needs a rate"},
      {"a zero rate", {"download", address, "--all", "--limit-rate", "0"}, "not a rate for --limit-rate: 0 ("},
      {"a negative rate", {"download", address, "--all", "--limit-rate", "-5k"}, "not a rate for --limit-rate: -5k"},
      {"an empty rate", {"download", address, "--all", "--limit-rate="}, "not a rate for --limit-rate:  ("},
      {"a fraction", {"download", address, "--all", "--limit-rate=1.5M"}, "not a rate for --limit-rate: 1.5M"},
      {"a unit spelled out", {"download", address, "--all", "--limit-rate", "2MB"}, "not a rate for --limit-rate: 2MB"},
      {"a rate beyond 64 bits",
       {"download", address, "--all", "--limit-rate", "99999999999999999999k"},
       "not a rate for --limit-rate: 99999999999999999999k"},
      {"--limit-rate on albums", {"albums", address, "--limit-rate", "1M"}, "--limit-rate belong to download"},
      {"an option's name run on", {"download", address, "--all", "--limit-rates=1M"}, "unknown option --limit-rates"},
      {"album not listed", {"download", address, "999"}, "album 999 is not in the album list"},
      // Control characters of an argument are shown escaped: the message stays one line.
      {"a line break in a number", {"download", address, "1\n2"}, "not an album number: 1\\n2\n"},
      {"an escape in an option", {"albums", address, "--x\x1b[2J"}, "unknown option --x\\x1b[2J\n"},
      {"a line break in an address", {"albums", "http://x/\nforged: line"}, "address: http://x/\\nforged: line;"},
  };
  // "-2147483648" is the smallest 32-bit value, so it parses and fails only against the album
  // list. It must still give status 2, like the other cases.
  for (const Case& c : cases) {
    CliRun run = cli(c.arguments);
    EXPECT_EQ(run.status, 2) << c.name << "\n" << explain(run);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << "\n" << explain(run);
  }
  EXPECT_FALSE(fs::exists(to));
}

TEST_F(TerminalCommand, HelpAndVersion) {
  // The help shows the download usage. --version prints the name and version line alone.
  CliRun help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("velmora-cli download ADDRESS --all"), std::string::npos) << help.out;
  CliRun version = cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velmora-cli 1.1\n");
}

TEST_F(TerminalCommand, DownloadsOneAlbumWithPlainLinesInAPipe) {
  // Output goes to a file, not a terminal. Photos are named by position with five digits,
  // 00001.jpg onward. "0000" plus the number gives that only while photos stay below 10.
  CliRun run = cli({"download", list_address("alice"), "101", "--to", to.string()});
  ASSERT_EQ(run.status, 0) << explain(run);
  const fs::path folder = to / u8s(u8"西湖春游");
  for (int photo = 1; photo <= 3; ++photo) {
    const fs::path file = folder / ("0000" + std::to_string(photo) + ".jpg");
    EXPECT_TRUE(testing::read_file(file) == served("alice", 101, photo)) << file << " differs from the picture served";
  }
  // Four entries: the album folder and its three photos. listing() leaves out the album record.
  EXPECT_EQ(listing(to).size(), 4u) << describe(listing(to));
  // Not a terminal: no carriage returns or escape sequences, whole lines.
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\033'), std::string::npos) << run.out;
  // The album line carries the position among the albums asked for ([1/1]), the number, the quoted
  // title and the counts.
  EXPECT_NE(run.out.find(u8s(u8"[1/1] album 101 \"西湖春游\": 3 saved, 0 failed, 3 total")), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("3 photos saved in 1 album"), std::string::npos) << run.out;
  EXPECT_EQ(describe(listing(work)), "") << "no cfg.ini";
}

// --limit-rate caps the album's pictures together: four of 3000 bytes at
// 2 KiB a second take a few seconds beyond the bucket's burst, and all come
// whole. Only a lower bound: a loaded machine is slower, never faster.
TEST_F(TerminalCommand, LimitRateCapsThePicturesTogether) {
  // Timed from before the run, so the bound also covers start-up and the list page.
  const auto start = std::chrono::steady_clock::now();
  CliRun run = cli({"download", list_address("alice"), "103", "--limit-rate", "2k", "--to", to.string()});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.status, 0) << explain(run);
  const fs::path folder = to / u8s(u8"春节 &amp; 元宵");
  for (int photo = 1; photo <= 4; ++photo) {
    const fs::path file = folder / ("0000" + std::to_string(photo) + ".jpg");
    EXPECT_TRUE(testing::read_file(file) == served("alice", 103, photo)) << file << " differs from the picture served";
  }
  // 4 × 3000 = 12000 bytes. Taking 2048 as the burst allowed at once, 9952 remain at 2048 a
  // second, about 4.86 s. The 0.8 slack lowers the bound to about 3.9 s.
  EXPECT_GE(took, 0.8 * (4 * 3000 - 2048) / 2048.0) << "the cap was not kept\n" << explain(run);
}

TEST_F(TerminalCommand, DownloadsSeveralAlbumsAndAllAlbums) {
  // "--to=" is the joined form of --to. Albums are downloaded in the order given, not in page
  // order.
  CliRun several = cli({"download", list_address("alice"), "103", "101", "--to=" + to.string()});
  ASSERT_EQ(several.status, 0) << explain(several);
  EXPECT_LT(several.out.find("album 103"), several.out.find("album 101")) << "in the order given\n" << several.out;
  // The exact tree: two folders named by the titles, each with its photos of 3000 bytes. "&amp;"
  // stays literal in the folder name.
  EXPECT_EQ(describe(listing(to)),
            describe({u8s(u8"春节 &amp; 元宵/"), u8s(u8"春节 &amp; 元宵/00001.jpg 3000"),
                      u8s(u8"春节 &amp; 元宵/00002.jpg 3000"), u8s(u8"春节 &amp; 元宵/00003.jpg 3000"),
                      u8s(u8"春节 &amp; 元宵/00004.jpg 3000"), u8s(u8"西湖春游/"), u8s(u8"西湖春游/00001.jpg 3000"),
                      u8s(u8"西湖春游/00002.jpg 3000"), u8s(u8"西湖春游/00003.jpg 3000")}));

  fs::remove_all(to);
  // Default folder: the working directory.
  CliRun all = cli({"download", list_address("alice"), "--all"});
  ASSERT_EQ(all.status, 0) << explain(all);
  // --all downloads every listed album: 3 albums with 3 + 2 + 4 = 9 photos.
  EXPECT_NE(all.out.find("9 photos saved in 3 albums"), std::string::npos) << all.out;
  std::set<std::string> on_disk = listing(work);
  // 12 entries: 3 folders and 9 photos. Album 102's folder has "_" where the title had a tab and a
  // backslash.
  EXPECT_EQ(on_disk.size(), 12u) << describe(on_disk);
  EXPECT_TRUE(testing::read_file(work / u8s(u8"猫_狗 _ 路") / "00002.jpg") == served("alice", 102, 2))
      << describe(on_disk);
  EXPECT_FALSE(fs::exists(work / "cfg.ini"));
}

TEST_F(TerminalCommand, OnATerminalTheProgressLineRedrawsInPlace) {
  // A pseudo-terminal as the command's output: isatty says yes.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt must succeed before the slave side can be opened by the name ptsname
  // gives.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  // The slave, opened write-only, becomes the child's stdout. The parent closes its own copy right
  // after the start.
  const int slave = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  const pid_t pid = start({"download", list_address("alice"), "101", "103", "--to", to.string()}, slave);
  close(slave);
  ASSERT_GT(pid, 0);

  // Read until the command has ended and the terminal has nothing more.
  std::string shown;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Each pass waits up to 50 ms for output, and while data keeps coming the loop reads on. When a
  // poll finds nothing or a read returns nothing, it checks whether the child has ended. ended is
  // tested before waitpid, so after the child is reaped the loop polls once more for what the
  // terminal still holds.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
      if (got > 0) continue;
    }
    if (ended) break;
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(master);
  ASSERT_TRUE(ended) << "velmora-cli did not end\n" << shown;
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  // The terminal turns "\n" into "\r\n"; the redraws are "\r" and an
  // erase to the end of the line, and each album ends its line once.
  const std::string redraw = "\r\033[K[1/2] album 101";
  EXPECT_NE(shown.find(redraw), std::string::npos) << shown;
  // Two albums were asked for, so the positions read [1/2] and [2/2].
  EXPECT_NE(shown.find(u8s(u8"[1/2] album 101 \"西湖春游\": 3 saved, 0 failed, 3 total")), std::string::npos) << shown;
  EXPECT_NE(shown.find(u8s(u8"[2/2] album 103 \"春节 &amp; 元宵\": 4 saved, 0 failed, 4 total")), std::string::npos)
      << shown;
  // Redraws use "\r" alone, so newlines count only finished lines: one per album and one for the
  // summary.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3) << "two album lines and the summary\n" << shown;
}

TEST_F(TerminalCommand, AFailingPhotoMakesTheStatusNonZeroAndIsNamedInTheSummary) {
  // Only photo 2 of album 103 answers 404. Everything else is served as the demo content has it.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/albums/103/p2/big.jpg") == std::string::npos) return std::nullopt;
    demo::Answer gone;
    gone.status = 404;
    gone.body = "not here";
    return gone;
  });
  CliRun run = cli({"download", list_address("alice"), "101", "103", "--to", to.string()});
  // Status 1: the run went through, but something was not saved.
  EXPECT_EQ(run.status, 1) << explain(run);
  expect_counts_add_up(run.out);
  EXPECT_NE(run.out.find(u8s(u8"[2/2] album 103 \"春节 &amp; 元宵\": 3 saved, 1 failed, 4 total")), std::string::npos)
      << "the progress line counts the photo given up\n"
      << run.out;
  EXPECT_NE(run.out.find(u8s(u8"album 103 \"春节 &amp; 元宵\": 1 photo not saved (photo 2: HTTP 404)")),
            std::string::npos)
      << run.out;
  // After the "not complete" part of the summary, album 101 must not be named, since it saved
  // every photo.
  EXPECT_EQ(run.out.find("album 101 \"", run.out.find("not complete")), std::string::npos)
      << "the whole album is not named\n"
      << run.out;
  // The failed photo leaves no file under its name. The rest are on disk: 2 folders and 3 + 3
  // photos.
  EXPECT_FALSE(fs::exists(to / u8s(u8"春节 &amp; 元宵") / "00002.jpg")) << describe(listing(to));
  EXPECT_EQ(listing(to).size(), 2u + 3u + 3u) << describe(listing(to));
}

// A page that lists no album is not a success: the command says what an
// album list address looks like, and exits with a status of its own.
TEST_F(TerminalCommand, APageWithoutAlbumsSaysSo) {
  // Each list-side address gets a page with a title but no album link. Album pages, whose
  // addresses hold "/page", pass through.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/photos/alice/albums/") != 0 || request.target.find("/page") != std::string::npos)
      return std::nullopt;
    demo::Answer page;
    page.content_type = "text/html";
    page.body = u8s(u8"<html><head><title>林小雨的相册</title></head><body>这里没有相册</body></html>");
    return page;
  });
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"albums", list_address("alice")},
        std::vector<std::string>{"download", list_address("alice"), "--all", "--to", to.string()}}) {
    CliRun run = cli(arguments);
    // Status 4, for both commands, marks a page read without error that lists nothing.
    EXPECT_EQ(run.status, 4) << explain(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no album on this page; an album list address looks like http://" + album_host +
                           "/photos/USER/albums/\n"),
              std::string::npos)
        << explain(run);
  }
  // The target folder was made and checked before the list was asked for;
  // nothing went into it.
  EXPECT_TRUE(fs::is_empty(to));
}

// An album's own address in place of its list: nothing to list or download
// is not a success, and the message says what a list address looks like.
TEST_F(TerminalCommand, AnAlbumsOwnAddressIsNotAList) {
  // The address of album 101 itself, one segment below the list.
  const std::string album_address = list_address("alice") + "101/";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"albums", album_address},
        std::vector<std::string>{"download", album_address, "--all", "--to", to.string()}}) {
    CliRun run = cli(arguments);
    EXPECT_EQ(run.status, 4) << explain(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("an album list address looks like http://" + album_host + "/photos/USER/albums/"),
              std::string::npos)
        << explain(run);
  }
}

// A page failure after the first page: the album line's counts still add
// up, whatever failed.
TEST_F(TerminalCommand, TheCountsAddUpAfterAPageFailure) {
  // Album 104, with 12 photos, is added to the usual content, and the site is restarted to serve
  // it.
  site->stop();
  demo::SiteContent served = content();
  served.users[0].albums.push_back(make_album("alice", 104, "two pages", 12));
  start_site(std::move(served));
  // Page 2 of album 104 and its photo 3 both answer 500.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    const bool page_two = request.target.find("/albums/104/page2/") != std::string::npos;
    const bool photo_three = request.target.find("/albums/104/p3/big.jpg") != std::string::npos;
    if (!page_two && !photo_three) return std::nullopt;
    demo::Answer broken;
    broken.status = 500;
    broken.body = "broken";
    return broken;
  });
  CliRun run = cli({"download", list_address("alice"), "104", "--to", to.string()});
  EXPECT_EQ(run.status, 1) << explain(run);
  EXPECT_GE(expect_counts_add_up(run.out), 1u) << run.out;
  // The expected total of 8 counts only the photos read before page 2 failed. Photo 3 is among
  // them and fails, leaving 7 saved.
  EXPECT_NE(run.out.find("104 \"two pages\": 7 saved, 1 failed, 8 total"), std::string::npos) << run.out;
}

TEST_F(TerminalCommand, AnUnreadableAlbumPageIsAFailure) {
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/albums/101/page1/") == std::string::npos) return std::nullopt;
    demo::Answer broken;
    broken.status = 500;
    broken.body = "broken";
    return broken;
  });
  CliRun run = cli({"download", list_address("alice"), "101", "--to", to.string()});
  EXPECT_EQ(run.status, 1) << explain(run);
  // The line names the page and the HTTP status it got.
  EXPECT_NE(run.out.find(u8s(u8"album 101 \"西湖春游\": page 1 could not be read (HTTP 500)")), std::string::npos)
      << run.out;
}

// A page that stops short of its framing's end is unreadable, however
// good its status: the album page (exit 1, named in the summary) and the
// album list (exit 3, nothing listed).
TEST_F(TerminalCommand, APageCutShortIsAFailure) {
  // Album 103's page goes out in 250-byte blocks, and the connection drops after 1000 bytes,
  // before any of its HTML. The answer's status is left as it is, so only the early end makes it
  // unreadable.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/albums/103/page1/") == std::string::npos) return std::nullopt;
    demo::Answer cut;
    cut.body = std::string(2000, ' ') + "<html>the page of album 103 and its next-page link</html>";
    cut.drop_after = 1000;
    cut.block_size = 250;
    return cut;
  });
  CliRun run = cli({"download", list_address("alice"), "103", "--to", to.string()});
  EXPECT_EQ(run.status, 1) << explain(run);
  EXPECT_NE(run.out.find("page 1 could not be read (the answer broke off)"), std::string::npos) << run.out;
  // The album's summary line ends in " - incomplete".
  EXPECT_NE(run.out.find(" - incomplete\n"), std::string::npos) << run.out;

  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    // Now the list page: 3000 bytes sent with no declared length, in blocks of 500, dropped after
    // 1500.
    if (request.target.find("/photos/alice/albums/") != 0 || request.target.find("/page") != std::string::npos)
      return std::nullopt;
    demo::Answer cut;
    cut.body = std::string(3000, ' ');
    cut.declare_length = false;
    cut.drop_after = 1500;
    cut.block_size = 500;
    return cut;
  });
  run = cli({"albums", list_address("alice")});
  EXPECT_EQ(run.status, 3) << explain(run);
  EXPECT_EQ(run.out, "");
  // The message repeats the list address and the cause.
  EXPECT_NE(run.err.find("cannot read the album list at " + list_address("alice") + " (the answer broke off)"),
            std::string::npos)
      << explain(run);
}

// An album list beyond the page cap is not read past it: a failure, not an
// empty list.
TEST_F(TerminalCommand, AListOverTheSizeCapIsAFailure) {
  // With a declared length the size is known up front; without one, the body must be counted as it
  // arrives. Both ways run.
  for (const bool declare_length : {true, false}) {
    SCOPED_TRACE(declare_length ? "declared" : "chunked");
    set_fault([declare_length](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      if (request.target.find("/photos/alice/albums/") != 0 || request.target.find("/page") != std::string::npos)
        return std::nullopt;
      demo::Answer huge;
      // One byte over PageRequestLimits' max_body_bytes, sent in 1 MiB blocks.
      huge.body = std::string(PageRequestLimits{}.max_body_bytes + 1, ' ');
      huge.declare_length = declare_length;
      huge.block_size = 1 << 20;
      return huge;
    });
    CliRun run = cli({"albums", list_address("alice")});
    EXPECT_EQ(run.status, 3) << explain(run);
    EXPECT_NE(run.err.find("the page is too large"), std::string::npos) << explain(run);
    // The download reads the same list and fails the same way, with status 3.
    CliRun download = cli({"download", list_address("alice"), "--all", "--to", to.string()});
    EXPECT_EQ(download.status, 3) << explain(download);
  }
}

// A site user whose name ends in "albums": the album numbers come from the
// links' own segment, and the album downloads whole.
TEST_F(TerminalCommand, AUserNameEndingInAlbumsReadsTheRightNumbers) {
  site->stop();
  demo::SiteContent served;
  // A user whose name ends in "albums", so the list address /photos/myalbums/albums/ holds that
  // word twice.
  demo::DemoUser user{"myalbums", "m", {}};
  user.albums.push_back(make_album("myalbums", 5, "five", 2));
  served.users.push_back(std::move(user));
  start_site(std::move(served));
  CliRun listed = cli({"albums", list_address("myalbums")});
  EXPECT_EQ(listed.status, 0) << explain(listed);
  // One album: number 5, 2 photos, title "five".
  EXPECT_EQ(listed.out, "5\t2\tfive\n");
  CliRun run = cli({"download", list_address("myalbums"), "5", "--to", to.string()});
  EXPECT_EQ(run.status, 0) << explain(run);
  for (int photo = 1; photo <= 2; ++photo)
    EXPECT_TRUE(testing::read_file(to / "five" / ("0000" + std::to_string(photo) + ".jpg")) ==
                picture_bytes(5, photo, 3000))
        << "photo " << photo << " is not the album's";
}

// The target folder is checked before any request: a file in the way, a
// file where a parent would go, a folder that cannot be written. One line
// names the path and the system's reason; missing parents are made.
TEST_F(TerminalCommand, AFolderThatCannotBeWrittenIsRefusedBeforeAnyRequest) {
  // A plain file where a folder is wanted.
  testing::write_file(temp.path() / "a file", "a file, not a folder");
  struct Row {
    const char* what;
    fs::path folder;
    std::string reason;
  };
  std::vector<Row> rows = {
      {"a file in the way", temp.path() / "a file", "Not a directory"},
      {"a file where a parent goes", temp.path() / "a file" / "photos", "Not a directory"},
  };
  // Permissions do not hold root back, so the unwritable-folder row is added only for other users.
  if (geteuid() != 0) {
    fs::create_directories(temp.path() / "locked");
    // Read and enter but no write: the folder can be listed, but nothing can be made in it.
    fs::permissions(temp.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    rows.push_back({"a folder that cannot be written", temp.path() / "locked", "Permission denied"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CliRun run = cli({"download", list_address("alice"), "101", "--to", row.folder.string()});
    EXPECT_EQ(run.status, 2) << explain(run);
    // One exact line: the path, then the system's reason text.
    EXPECT_EQ(run.err, "velmora-cli: cannot write into " + row.folder.string() + ": " + row.reason + "\n")
        << explain(run);
    EXPECT_EQ(run.out, "");
  }
  // The site's record covers every row, and none may have reached the site.
  EXPECT_TRUE(site->requests().empty()) << "a request went out before the folder was checked";
  EXPECT_EQ(testing::read_file(temp.path() / "a file"), "a file, not a folder");
  if (geteuid() != 0) fs::permissions(temp.path() / "locked", fs::perms::owner_all);

  // Missing parents are made.
  CliRun made = cli({"download", list_address("alice"), "101", "--to", (to / "deep" / "er").string()});
  EXPECT_EQ(made.status, 0) << explain(made);
  // Both new levels were made: the folder holds the album folder and its three photos.
  EXPECT_EQ(listing(to / "deep" / "er").size(), 4u) << describe(listing(to / "deep" / "er"));
}

TEST_F(TerminalCommand, CtrlCFinishesThePhotosUnderWayAndLeavesNoPartialFile) {
  // Slow pictures: each takes about a second, so the signal comes while some
  // are on their way.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    // The photo number starts right after "/albums/103/p", which is 13 characters. stoi reads
    // digits up to the next "/", so ".../p3/big.jpg" gives 3.
    const std::size_t at = request.target.find("/albums/103/p");
    if (at == std::string::npos || !request.target.ends_with("/big.jpg")) return std::nullopt;
    const int photo = std::stoi(request.target.substr(at + 13));
    demo::Answer slow;
    slow.content_type = "image/jpeg";
    slow.body = picture_bytes(103, photo, 3000);
    // 3000 bytes in ten blocks of 300, with 100 ms per block, about one second a picture.
    slow.block_size = 300;
    slow.delay_each_block = 100ms;
    return slow;
  });
  pid_t pid = start({"download", list_address("alice"), "103", "101", "--to", to.string()});
  ASSERT_GT(pid, 0);
  // Once a transfer has begun, Ctrl+C.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool transferring = false;
  // Checks the site's record every 20 ms until a picture of album 103 has been requested.
  while (!transferring && std::chrono::steady_clock::now() < deadline) {
    for (const demo::RequestRecord& request : site->requests())
      if (request.target.find("/albums/103/p") != std::string::npos) transferring = true;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(transferring) << "no picture was asked for";
  // A short wait, so the transfers under way are partly sent when the signal comes.
  std::this_thread::sleep_for(300ms);
  kill(pid, SIGINT);
  CliRun run = finish(pid, 30s);
  // 130 is 128 plus SIGINT. Album 101, asked for second, counts as a not-started album, and 103's
  // photos not yet begun show as not started on its own line.
  EXPECT_EQ(run.status, 130) << explain(run);
  EXPECT_NE(run.out.find("stopping"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("not started: 1 album\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" not started\n"), std::string::npos) << "the stopped album's photos apart\n" << run.out;
  expect_counts_add_up(run.out);

  // Every photo on disk is whole; the second album was never begun.
  const fs::path folder = to / u8s(u8"春节 &amp; 元宵");
  int whole = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == album_record_file_name) continue;
    // Photo files begin with their five-digit number; the record is skipped above.
    const int photo = std::stoi(name.substr(0, 5));
    EXPECT_TRUE(testing::read_file(entry.path()) == picture_bytes(103, photo, 3000)) << name << " is not whole";
    ++whole;
  }
  // At least one transfer was allowed to finish, and at least one photo was never started.
  EXPECT_GE(whole, 1) << "the transfer under way was finished";
  EXPECT_LT(whole, 4) << "no photo was started after Ctrl+C";
  EXPECT_FALSE(fs::exists(to / u8s(u8"西湖春游")));
}

// A picture that stalls (or never ends) holds no stop: its transfer is cut a
// few seconds after Ctrl+C or SIGTERM, and its temporary goes with it.
TEST_F(TerminalCommand, AStopCutsAStalledTransferWithinSeconds) {
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    // Each picture of album 103 goes out in 1000-byte blocks an hour apart, so none completes
    // within the test.
    if (request.target.find("/albums/103/p") == std::string::npos || !request.target.ends_with("/big.jpg"))
      return std::nullopt;
    demo::Answer stalled;
    stalled.content_type = "image/jpeg";
    stalled.body = std::string(300000, '\0');  // binary, as a picture is
    stalled.block_size = 1000;
    stalled.delay_each_block = 3600s;
    return stalled;
  });
  // One signal: the stalled transfers get their grace and are cut. A second
  // one ends the run at once. The status is the last signal's, as shells
  // expect; SIGHUP stops like the first Ctrl+C.
  struct Row {
    const char* what;
    std::vector<int> signals;
    int status;
    double within;  // seconds from the last signal
  };
  // Statuses are 128 plus the last signal: SIGINT 130, SIGTERM 143, SIGHUP 129. One signal allows
  // 8 s for the grace and the cut; a second must end the run within 2 s of it.
  const Row rows[] = {
      {"Ctrl+C", {SIGINT}, 130, 8.0},
      {"SIGTERM", {SIGTERM}, 143, 8.0},
      {"SIGHUP", {SIGHUP}, 129, 8.0},
      {"Ctrl+C twice", {SIGINT, SIGINT}, 130, 2.0},
      {"Ctrl+C, then SIGTERM", {SIGINT, SIGTERM}, 143, 2.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from an empty target, so the check below sees only this run's files.
    fs::remove_all(to);
    const std::size_t asked_before = site->requests().size();
    pid_t pid = start({"download", list_address("alice"), "103", "--to", to.string()});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t pictures = 0;
    // Waits until this run has asked for all 4 pictures of album 103, so each one is stalled when
    // the signal goes.
    while (pictures < 4 && std::chrono::steady_clock::now() < deadline) {
      pictures = 0;
      const std::vector<demo::RequestRecord> requests = site->requests();
      for (std::size_t i = asked_before; i < requests.size(); ++i)
        if (requests[i].target.ends_with("/big.jpg")) ++pictures;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(pictures, 4u) << "the pictures were not all asked for";
    auto signalled = std::chrono::steady_clock::now();
    // Signals after the first wait 300 ms. signalled ends up at the last one, which the time limit
    // counts from.
    for (std::size_t i = 0; i < row.signals.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(300ms);
      signalled = std::chrono::steady_clock::now();
      kill(pid, row.signals[i]);
    }
    CliRun run = finish(pid, 30s);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_EQ(run.status, row.status) << explain(run);
    EXPECT_LT(took, row.within) << "the stop waited for the stalled transfers";
    const fs::path folder = to / u8s(u8"春节 &amp; 元宵");
    // Anything listing() reports in the album folder, the record aside, fails this check.
    EXPECT_TRUE(listing(folder).empty()) << "a temporary or partial photo was left:\n" << describe(listing(folder));
    EXPECT_NE(run.out.find("not started"), std::string::npos) << "the summary counts them apart\n" << run.out;
  }
}

// A reader that goes away (a pipe into `head -1`) never kills the run: the
// output stops, the run stops as after Ctrl+C, every photo on disk is whole
// and nothing partial stays; the status says the output went away.
TEST_F(TerminalCommand, AClosedOutputPipeStopsTheRunCleanly) {
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    // Each picture request is held 300 ms before the normal answer, so the run is still going when
    // the reader leaves.
    if (request.target.ends_with("/big.jpg")) std::this_thread::sleep_for(300ms);
    return std::nullopt;
  });
  // Both ends close on exec: the command keeps only its standard output,
  // so that the reader going away is felt.
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  // The write end becomes the child's stdout.
  const pid_t pid = start({"download", list_address("alice"), "--all", "--to", to.string()}, pipe_fds[1]);
  ASSERT_GT(pid, 0);
  // The parent's copy of the write end is closed. Once the reader closes its end none remains, and
  // the child's next write fails.
  close(pipe_fds[1]);
  // Reads the first line, then goes away, as `head -1` does.
  std::string first;
  char c = 0;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') first += c;
  close(pipe_fds[0]);
  CliRun run = finish(pid, 30s);
  // 141 is 128 plus SIGPIPE's number on Linux, the status a shell shows for a writer whose reader
  // left. The first line must be an album line with its saved count.
  EXPECT_EQ(run.status, 141) << explain(run) << "first line: " << first;
  EXPECT_NE(first.find("saved"), std::string::npos) << first;
  for (const auto& album : fs::directory_iterator(to)) {
    for (const auto& entry : fs::directory_iterator(album.path())) {
      const std::string name = entry.path().filename().string();
      if (name == album_record_file_name) continue;
      // Names beginning with a dot count as temporaries here, and none may remain.
      ASSERT_NE(name[0], '.') << "a temporary was left: " << entry.path();
      const int photo = std::stoi(name.substr(0, 5));
      // The folder name tells which album's bytes to expect; any other folder is album 102's.
      const int number = album.path().filename() == u8s(u8"西湖春游")          ? 101
                         : album.path().filename() == u8s(u8"春节 &amp; 元宵") ? 103
                                                                               : 102;
      EXPECT_TRUE(testing::read_file(entry.path()) == picture_bytes(number, photo, 3000))
          << entry.path() << " is not whole";
    }
  }
  // A finished run leaves 12 entries: 3 folders and 9 photos. Fewer means the run stopped early.
  EXPECT_LT(listing(to).size(), 3u + 3u + 2u + 4u) << "the run did not stop:\n" << describe(listing(to));
}

// --skip-existing finishes an album: after a run that missed a photo, only
// that photo is asked for again, and nothing is saved twice. Without it, a
// second run saves every photo again beside the first (-001), as the window
// does when told 否.
TEST_F(TerminalCommand, SkipExistingFetchesOnlyTheMissingPhotos) {
  // Atomic because the hook reads it inside the site's calls, while the test turns it off between
  // runs.
  std::atomic<bool> second_fails{true};
  set_fault([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (!second_fails || request.target != "/photos/alice/albums/101/p2/big.jpg") return std::nullopt;
    demo::Answer gone;
    gone.status = 404;
    gone.body = "gone";
    return gone;
  });
  // --verbose adds an indented line for each failed photo, giving its address.
  CliRun first = cli({"download", list_address("alice"), "101", "--to", to.string(), "--verbose"});
  EXPECT_EQ(first.status, 1) << explain(first);
  EXPECT_NE(first.out.find("    photo 2: HTTP 404 (http://" + album_host + "/photos/alice/albums/101/p2/big.jpg)"),
            std::string::npos)
      << first.out;

  second_fails = false;
  // Requests are counted from here, so only the second run's pictures are compared.
  const std::size_t asked_before = site->requests().size();
  CliRun second = cli({"download", list_address("alice"), "101", "--to", to.string(), "--skip-existing"});
  EXPECT_EQ(second.status, 0) << explain(second);
  std::vector<std::string> pictures;
  const std::vector<demo::RequestRecord> requests = site->requests();
  for (std::size_t i = asked_before; i < requests.size(); ++i)
    if (requests[i].target.ends_with("/big.jpg")) pictures.push_back(requests[i].target);
  // Only the photo missing after the first run is asked for again.
  EXPECT_EQ(pictures, std::vector<std::string>{"/photos/alice/albums/101/p2/big.jpg"});
  EXPECT_NE(second.out.find("1 saved, 2 already there, 0 failed, 3 total"), std::string::npos) << second.out;
  const fs::path folder = to / u8s(u8"西湖春游");
  // Three photos, none saved twice.
  EXPECT_EQ(listing(folder).size(), 3u) << describe(listing(folder));

  CliRun again = cli({"download", list_address("alice"), "101", "--to", to.string()});
  EXPECT_EQ(again.status, 0) << explain(again);
  // Without the flag all three come again under new names, six files in all.
  EXPECT_EQ(listing(folder).size(), 6u) << "without --skip-existing every photo comes again\n"
                                        << describe(listing(folder));
}

// download --json: one result object per album on standard output, read
// back by a JSON reader; the progress goes to standard error.
TEST_F(TerminalCommand, DownloadJsonIsOneResultObjectPerAlbum) {
  // Only photo 2 of album 103 fails, with 404.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target != "/photos/alice/albums/103/p2/big.jpg") return std::nullopt;
    demo::Answer gone;
    gone.status = 404;
    gone.body = "gone";
    return gone;
  });
  CliRun run = cli({"download", list_address("alice"), "101", "103", "--to", to.string(), "--json"});
  // Status 1, as in plain mode; stdout holds only the JSON lines.
  EXPECT_EQ(run.status, 1) << explain(run);
  EXPECT_NE(run.err.find("saved"), std::string::npos) << "the progress goes to standard error\n" << explain(run);
  testing::write_file(temp.path() / "results.json", run.out);
  // Each line parsed on its own; the fields a script would read, printed.
  const std::string reader =
      "import json,sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    r = json.loads(line)\n"
      "    print(r['album'], r['title'], r['end'], r['whole'], r['pages_read'], r['total'], r['saved'],\n"
      "          r['already_there'], r['not_started'],\n"
      "          [(f['photo'], f['cause'], f['http_status'], f['address'].endswith('/p2/big.jpg')) for f in "
      "r['failed']])\n";
  testing::write_file(temp.path() / "reader.py", reader);
  // A nonzero exit of the reader means a line did not parse or lacked a field it reads.
  const pid_t pid = testing::start_program(
      {"/usr/bin/python3", (temp.path() / "reader.py").string(), (temp.path() / "results.json").string()}, {},
      {.out = temp.path() / "parsed", .err = temp.path() / "parse-errors"});
  ASSERT_GT(pid, 0) << "cannot start python3";
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "not JSON:\n"
      << run.out << testing::read_file(temp.path() / "parse-errors");
  // Album 103 shows one page read, 4 photos and 3 saved, with photo 2 failed by HTTP status 404 at
  // its own address.
  EXPECT_EQ(testing::read_file(temp.path() / "parsed"),
            u8s(u8"101 西湖春游 finished True 1 3 3 0 0 []\n"
                u8"103 春节 &amp; 元宵 finished False 1 4 3 0 0 [(2, 'http_status', 404, True)]\n"));
}

// verify after a real download: each photo missing or changed named with
// its path and its kind, a damaged record line named, the totals, and the
// exit status a script tells the outcomes apart by.
TEST_F(TerminalCommand, VerifyNamesEachPhotoMissingOrChangedAndTheTotals) {
  CliRun download = cli({"download", list_address("alice"), "101", "103", "--to", to.string()});
  ASSERT_EQ(download.status, 0) << explain(download);
  const fs::path spring = to / u8s(u8"西湖春游");
  const fs::path festival = to / u8s(u8"春节 &amp; 元宵");

  // Right after the download every photo matches its record.
  CliRun whole = cli({"verify", to.string()});
  EXPECT_EQ(whole.status, 0) << explain(whole);
  EXPECT_EQ(whole.out, "2 albums, 7 photos checked: 7 whole, 0 missing, 0 changed\n") << explain(whole);

  // Four kinds of damage follow: one photo removed, one cut to 1000 of its 3000 bytes, one changed
  // in a single byte at the same size, and an unreadable line appended to 103's record.
  fs::remove(spring / "00002.jpg");
  fs::resize_file(festival / "00001.jpg", 1000);
  std::string third = testing::read_file(festival / "00003.jpg");
  // XOR with 0x55 always changes the byte and keeps the size.
  third[10] ^= 0x55;
  testing::write_file(festival / "00003.jpg", third);
  std::string record = testing::read_file(festival / album_record_file_name);
  testing::write_file(festival / album_record_file_name, record + "photo\tnot a line\n");
  // A full listing, record included, to show verify leaves the tree as it is.
  const std::set<std::string> before = testing::listing(to);

  CliRun damaged = cli({"verify", to.string()});
  EXPECT_EQ(damaged.status, 1) << explain(damaged);
  const std::string festival_path = (festival / "").string();
  EXPECT_EQ(damaged.out, "damaged record: " + festival_path + ".velmora-album (line 7 cannot be read)\n" +
                             "changed: " + festival_path + "00001.jpg (1000 bytes, recorded 3000: cut short)\n" +
                             "changed: " + festival_path + "00003.jpg (same size, other content)\n" +
                             "missing: " + (spring / "00002.jpg").string() + "\n" +
                             "2 albums, 7 photos checked: 4 whole, 1 missing, 2 changed, 1 damaged record\n")
      << explain(damaged);
  EXPECT_EQ(testing::listing(to), before) << "verify writes nothing";
  EXPECT_EQ(testing::read_file(festival / album_record_file_name), record + "photo\tnot a line\n");

  // One album folder named on its own; the other untouched one still whole.
  CliRun one = cli({"verify", (to / u8s(u8"西湖春游")).string()});
  // The one folder holds the missing photo 2, so status 1 with its own totals.
  EXPECT_EQ(one.status, 1) << explain(one);
  EXPECT_NE(one.out.find("1 album, 3 photos checked: 2 whole, 1 missing, 0 changed\n"), std::string::npos)
      << explain(one);
}

TEST_F(TerminalCommand, VerifyOfAFolderWithoutARecordIsAnArgumentError) {
  // A real album folder under `to`, beside an empty folder with no record.
  CliRun download = cli({"download", list_address("alice"), "102", "--to", to.string()});
  ASSERT_EQ(download.status, 0) << explain(download);
  fs::create_directories(temp.path() / "empty");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a folder without a record",
       {"verify", (temp.path() / "empty").string()},
       2,
       "velmora-cli: no album record in " + (temp.path() / "empty").string() + " or below it\n"},
      {"no such folder",
       {"verify", (temp.path() / "gone").string()},
       2,
       "velmora-cli: cannot verify " + (temp.path() / "gone").string() + ": No such file or directory\n"},
      {"a whole album beside a folder without a record",
       {"verify", to.string(), (temp.path() / "empty").string()},
       2,
       "velmora-cli: no album record in " + (temp.path() / "empty").string() + " or below it\n"},
      {"no folder", {"verify"}, 2, "velmora-cli: verify needs a folder\n"},
      {"an option of download",
       {"verify", to.string(), "--all"},
       2,
       "velmora-cli: --all, --to, --skip-existing, --verbose and --limit-rate belong to download\n"},
  };
  // Only the first stderr line is compared. Every case must give status 2, even where a whole
  // album is named beside the empty folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun run = cli(c.arguments);
    EXPECT_EQ(run.status, c.status) << explain(run);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err) << explain(run);
  }
}

// verify --json: one result object per album folder on standard output, read
// back by a JSON reader; the totals go to standard error.
TEST_F(TerminalCommand, VerifyJsonIsOneResultObjectPerAlbumFolder) {
  CliRun download = cli({"download", list_address("alice"), "101", "102", "--to", to.string()});
  ASSERT_EQ(download.status, 0) << explain(download);
  const fs::path spring = to / u8s(u8"西湖春游");
  // Album 101's 00003.jpg becomes one byte longer and 00001.jpg is removed; album 102 stays whole.
  fs::resize_file(spring / "00003.jpg", 3001);
  fs::remove(spring / "00001.jpg");

  CliRun run = cli({"verify", to.string(), "--json"});
  EXPECT_EQ(run.status, 1) << explain(run);
  // With --json the totals move to stderr, and stdout holds one object per folder.
  EXPECT_EQ(run.err, "2 albums, 5 photos checked: 3 whole, 1 missing, 1 changed\n") << explain(run);
  testing::write_file(temp.path() / "results.json", run.out);
  const std::string reader =
      "import json,sys,os\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    r = json.loads(line)\n"
      "    print(os.path.basename(r['folder']), r['record'], r['site_user'], r['album'], r['whole'], r['checked'],\n"
      "          r['intact'], r['missing'], r['changed'], r['damaged_lines'],\n"
      "          [(p['file'], p['state'], p['recorded_size'], p['size'], p['path'] == os.path.join(r['folder'], "
      "p['file'])) for p in r['problems']])\n";
  testing::write_file(temp.path() / "reader.py", reader);
  const pid_t pid = testing::start_program(
      {"/usr/bin/python3", (temp.path() / "reader.py").string(), (temp.path() / "results.json").string()}, {},
      {.out = temp.path() / "parsed", .err = temp.path() / "parse-errors"});
  ASSERT_GT(pid, 0) << "cannot start python3";
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "not JSON:\n"
      << run.out << testing::read_file(temp.path() / "parse-errors");
  // The folders in the order of their paths, as bytes; the album folder's name
  // holds "_" for the title's tab and backslash.
  EXPECT_EQ(testing::read_file(temp.path() / "parsed"),
            u8s(u8"猫_狗 _ 路 sound alice 102 True 2 2 0 0 [] []\n"
                u8"西湖春游 sound alice 101 False 3 1 1 1 [] [('00001.jpg', 'missing', 3000, None, True), "
                u8"('00003.jpg', 'size_differs', 3000, 3001, True)]\n"));
}

// photos: every photo of the albums off their pages, with the file name a
// download gives it, and not one picture asked for.
TEST_F(TerminalCommand, PhotosListsEveryPhotoWithoutFetchingAny) {
  // Albums come in the order given. Each line holds album, photo, the file name a download would
  // give, and the picture's address.
  CliRun run = cli({"photos", list_address("alice"), "102", "101"});
  EXPECT_EQ(run.status, 0) << explain(run);
  const std::string base = "http://" + album_host + "/photos/alice/albums/";
  EXPECT_EQ(run.out, "102\t1\t00001.jpg\t" + base + "102/p1/big.jpg\n" + "102\t2\t00002.jpg\t" + base +
                         "102/p2/big.jpg\n" + "101\t1\t00001.jpg\t" + base + "101/p1/big.jpg\n" +
                         "101\t2\t00002.jpg\t" + base + "101/p2/big.jpg\n" + "101\t3\t00003.jpg\t" + base +
                         "101/p3/big.jpg\n")
      << explain(run);
  std::vector<std::string> asked;
  for (const demo::RequestRecord& request : site->requests()) asked.push_back(request.target);
  // The only requests are the album pages with ?style=thumbnail, in the order given; the list page
  // is not among them.
  EXPECT_EQ(asked, (std::vector<std::string>{"/photos/alice/albums/102/page1/?style=thumbnail",
                                             "/photos/alice/albums/101/page1/?style=thumbnail"}))
      << "only the album pages are asked for";
  // Nothing is written to the working directory.
  EXPECT_TRUE(testing::listing(work).empty()) << "nothing is written";

  CliRun json = cli({"photos", list_address("alice"), "103", "--json"});
  EXPECT_EQ(json.status, 0) << explain(json);
  EXPECT_EQ(json.out.substr(0, json.out.find('\n') + 1),
            "{\"album\": 103, \"photo\": 1, \"file\": \"00001.jpg\", \"address\": \"" + base + "103/p1/big.jpg\"}\n")
      << explain(json);
  // Album 103 has 4 photos: one JSON object and one newline each.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 4) << explain(json);
}

TEST_F(TerminalCommand, PhotosOfAnAlbumWhosePageFailsIsAFailure) {
  // Every address under album 102 answers 404, its page included.
  set_fault([](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
    if (request.target.find("/albums/102/") == std::string::npos) return std::nullopt;
    demo::Answer gone;
    gone.status = 404;
    gone.body = "gone";
    return gone;
  });
  CliRun run = cli({"photos", list_address("alice"), "102", "101"});
  EXPECT_EQ(run.status, 1) << explain(run);
  EXPECT_NE(run.err.find("album 102: "), std::string::npos) << explain(run);
  EXPECT_NE(run.err.find("404"), std::string::npos) << explain(run);
  // Album 101's 3 photos are still listed despite 102's failure.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << "album 101 is still listed\n" << explain(run);

  // An address that is not an album list gives status 2.
  CliRun wrong = cli({"photos", "http://" + album_host + "/nowhere", "101"});
  EXPECT_EQ(wrong.status, 2) << explain(wrong);
}

// Builds its own site on the same port, without the fixture. The 10000 albums have no photos and a
// listed count of i % 7, so album 1 shows 1 and album 10000 shows 4 (10000 = 7 × 1428 + 4).
TEST(TerminalCommandLargeList, ListsTenThousandAlbums) {
  testing::TempDir temp;
  demo::SiteContent content;
  demo::DemoUser many{"many", u8s(u8"多"), {}};
  for (int i = 1; i <= 10000; ++i) {
    demo::DemoAlbum album;
    album.number = i;
    album.title_html = u8s(u8"相册") + std::to_string(i);
    album.cover_path = "/c.jpg";
    album.cover_jpeg = "c";
    album.listed_count = i % 7;
    many.albums.push_back(std::move(album));
  }
  content.users.push_back(std::move(many));
  demo::DemoSite site(std::move(content), built_in_port());
  ASSERT_TRUE(site.start()) << "the demo site cannot listen on " << album_host;

  const fs::path out = temp.path() / "out";
  // Runs through the shell, with redirections into the temporary folder. The single quotes keep
  // any spaces in the paths together.
  const std::string command = std::string("cd '") + temp.path().string() + "' && '" + VELMORA_CLI_BIN + "' albums " +
                              list_address("many") + " > out 2> err";
  // std::system returns a wait status here, read with WIFEXITED and WEXITSTATUS.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << testing::read_file(temp.path() / "err");
  const std::string listed = testing::read_file(out);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 10000);
  EXPECT_TRUE(listed.starts_with(u8s(u8"1\t1\t相册1\n"))) << listed.substr(0, 100);
  EXPECT_TRUE(listed.ends_with(u8s(u8"10000\t4\t相册10000\n"))) << listed.substr(listed.size() - 100);
}

}  // namespace
}  // namespace velmora
