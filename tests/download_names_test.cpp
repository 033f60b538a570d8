// The album download's rules on text and names: album folder names, photo
// file names, page addresses and photo entries; and the free-name choice on a
// real disk.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "download/album_download.h"
#include "download/album_pages.h"
#include "download/download_state.h"
#include "download/photo_files.h"
#include "download/photo_names.h"
#include "shell/window_words/window_texts.h"
#include "shell/window_words/window_views.h"
#include "support/recording_window.h"
#include "support/test_text.h"

namespace velmora {
namespace {

using testing::u8s;

struct FolderNameCase {
  std::string title;     // program text (GBK)
  std::string expected;  // UTF-8
};

TEST(AlbumFolderName, KeepsSoundTitlesAndMendsUnsafeOnes) {
  const std::string fallback = u8s(u8"相册12");  // "album" + the album number
  const std::vector<FolderNameCase> cases = {
      {"Summer", "Summer"},
      {"夏天 2019 (海边)", u8s(u8"夏天 2019 (海边)")},
      {" leading blank", " leading blank"},
      {"a.b", "a.b"},
      // The second byte of 乗 is "\", of 亅 "|": whole characters, not separators.
      {"乗亅", u8s(u8"乗亅")},
      // Ways out of the chosen folder.
      {"../../x", ".._.._x"},
      {"/etc/cron.d", "_etc_cron.d"},
      {"C:\\Windows\\System32", "C__Windows_System32"},
      {"\\\\server\\share", "__server_share"},
      {"..\\..\\x", ".._.._x"},
      // Characters Windows forbids and control characters.
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"tab\there\nline\x7F", "tab_here_line_"},
      // Trailing dots and blanks, "." and "..".
      {"name. . ", "name"},
      {".hidden", ".hidden"},
      {".", fallback},
      {"..", fallback},
      {"...", fallback},
      {" . ", fallback},
      {"", fallback},
      // Reserved device names, with or without an extension, in any case.
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul .x", "_Nul .x"},
      {"aux.", "_aux"},
      {"prn", "_prn"},
      {"COM1", "_COM1"},
      {"lpt9.tar.gz", "_lpt9.tar.gz"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"xcon", "xcon"},
      // A broken double-byte character becomes a replacement character.
      {"ab\x81", u8s(u8"ab\uFFFD")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(album_folder_name_utf8(c.title, 12), c.expected) << "title: " << c.title;
  }
}

TEST(AlbumFolderName, LongTitlesAreCutOnACharacterBoundary) {
  // 129 two-byte characters and one more byte: the most a list row holds,
  // 387 bytes in UTF-8.
  std::string title;
  for (int i = 0; i < 129; ++i) title += "图";
  title += "x";
  std::string name = album_folder_name_utf8(title, 1);
  EXPECT_LE(name.size(), album_folder_name_max_bytes);
  EXPECT_EQ(name.size() % 3, 0u) << "a character was cut";
  EXPECT_EQ(name.substr(0, 3), u8s(u8"图"));

  // A cut that lands right after blanks and dots drops them too.
  std::string padded(album_folder_name_max_bytes - 2, 'a');
  padded += " .图图";
  std::string cut = album_folder_name_utf8(padded, 1);
  EXPECT_EQ(cut, std::string(album_folder_name_max_bytes - 2, 'a'));
}

// Whatever the title, the name is one component that stays in its folder.
TEST(AlbumFolderName, IsAlwaysOneComponentInsideTheFolder) {
  const std::string alphabet[] = {"/", "\\", ".", " ", ":", "*",  "?",  "\"",   "<",    ">",    "|", "\t", "\x01",
                                  "a", "C",  "O", "N", "1", "图", "乗", "\x81", "\xFE", "\x80", "~", "$"};
  std::mt19937 random(20240607);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 140);
  const std::filesystem::path folder = "/chosen";
  for (int round = 0; round < 3000; ++round) {
    std::string title;
    for (int n = length(random); n > 0; --n) title += alphabet[pick(random)];
    std::string name = album_folder_name_utf8(title, 7);
    SCOPED_TRACE("title: " + title);
    ASSERT_FALSE(name.empty());
    ASSERT_NE(name, ".");
    ASSERT_NE(name, "..");
    ASSERT_EQ(name.find_first_of(std::string("/\\:*?\"<>|\0", 10)), std::string::npos) << name;
    ASSERT_LE(name.size(), album_folder_name_max_bytes);
    ASSERT_NE(name.back(), '.');
    ASSERT_NE(name.back(), ' ');
    ASSERT_EQ((folder / name).lexically_normal().parent_path(), folder) << name;
  }
}

TEST(PhotoNames, ExtensionKeepsOnlySafeCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h/photos/a/big.jpg", ".jpg"},
      {"http://h/photos/a/big.PNG", ".PNG"},
      {"http://h/photos/a/b.jpeg", "jpeg"},  // the last four characters, no dot
      {"", ""},
      {"ab", "ab"},
      {"http://h/a/..", "a"},
      {"http://h/../", ""},
      {"http://h/a\\..", "a"},
      {"http://h/x:*?", "x"},
      {"http://h/a<>|", "a"},
      {"http://h/ab\"\t", "ab"},
      {"http://h/图片", ""},
      {"http://h/x图", "x"},  // last four bytes start inside the path
      {"http://h/a.g-_", ".g-_"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(picture_extension(address), expected) << address;
}

TEST(PhotoNames, BaseNamesAndSuffixes) {
  const std::vector<std::pair<std::int32_t, std::string>> bases = {
      {1, "00001"}, {7, "00007"}, {1234, "01234"}, {99999, "99999"}, {100000, "00000"}, {100007, "00007"}};
  for (const auto& [index, expected] : bases) EXPECT_EQ(photo_base_name(index), expected) << index;
  EXPECT_EQ(suffixed_photo_name("00007", 1), "00007-001");
  EXPECT_EQ(suffixed_photo_name("00007", 12), "00007-012");
  EXPECT_EQ(suffixed_photo_name("00007", 999), "00007-999");
}

TEST(AlbumPages, Addresses) {
  EXPECT_EQ(album_page_address("http://", "localhost:47180", "alice", 123, 1),
            "http://localhost:47180/photos/alice/albums/123/page1/?style=thumbnail");
  EXPECT_EQ(album_page_address("http://", "album.example.com", "bob", -5, 12),
            "http://album.example.com/photos/bob/albums/-5/page12/?style=thumbnail");
  EXPECT_EQ(album_page_address("https://", "album.example.com", "bob", 7, 2),
            "https://album.example.com/photos/bob/albums/7/page2/?style=thumbnail");
}

TEST(AlbumPages, NextPageMarkerIsExact) {
  EXPECT_TRUE(has_next_page("<a href=\"/page2/?style=thumbnail\">下一页</a>"));
  EXPECT_FALSE(has_next_page("<a href=\"/page2/?style=Thumbnail\">下一页</a>"));
  EXPECT_FALSE(has_next_page("<a href=\"/page2/?style=THUMBNAIL\">下一页</A>"));
  EXPECT_FALSE(has_next_page(""));
}

TEST(AlbumPages, PhotoChunksFromPages) {
  const std::string marker = "lightbox lb[album] ListPhoto";
  std::string pages = "head" + marker + "<img src=\"http://h/p/1/square.jpg\">" + marker +
                      "<img src=\"http://h/p/2/SQUARE.JPG\">" + marker + "<img src=\"http://h/p/3/Square.Jpg\">";
  auto chunks = photo_chunks_from_pages(pages);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0], "head");
  EXPECT_EQ(picture_address(chunks[1]), "http://h/p/1/big.jpg");
  EXPECT_EQ(picture_address(chunks[2]), "http://h/p/2/big.jpg");
  EXPECT_EQ(picture_address(chunks[3]), "http://h/p/3/big.jpg");

  EXPECT_TRUE(photo_chunks_from_pages("").empty());
  EXPECT_EQ(photo_chunks_from_pages("no photos here").size(), 1u);
  // Empty pieces count, a trailing empty piece does not.
  auto edges = photo_chunks_from_pages(marker + marker + "x" + marker);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], "");
  EXPECT_EQ(edges[1], "");
  EXPECT_EQ(edges[2], "x");
  EXPECT_EQ(picture_address("<img src=\"unclosed"), "");
  EXPECT_EQ(picture_address("<img SRC=\"http://h/x.jpg\">"), "");
}

// The job reads an album page by page, taking the photo entries out of each
// page as it comes. Whatever falls on a page boundary (half a marker, half a
// thumbnail address, half a double-byte character, an empty page), the
// entries must be those of the whole album's text read at once.
std::vector<std::string> chunks_page_by_page(const std::vector<std::string>& pages) {
  PhotoChunkReader reader;
  for (const auto& page : pages) add_album_page(reader, page);
  return finish_photo_chunks(reader);
}

std::string joined(const std::vector<std::string>& pages) {
  std::string all;
  for (const auto& page : pages) all += page;
  return all;
}

TEST(AlbumPages, PageByPageGivesTheEntriesOfTheWholeText) {
  const std::string marker = "lightbox lb[album] ListPhoto";
  const std::string photo = "<img src=\"http://h/p/1/square.jpg\">";
  struct Case {
    const char* what;
    std::vector<std::string> pages;
  };
  const std::vector<Case> cases = {
      {"no pages", {}},
      {"empty pages only", {"", ""}},
      {"pages without markers", {"head", "", "more"}},
      {"entries on both pages", {"h" + marker + photo + marker + photo, "tail" + marker + photo}},
      {"an entry runs on into the next page", {marker + "<img src=\"http://h/p/1/", "square.jpg\">", "end"}},
      {"marker cut in two", {"h" + marker.substr(0, 9), marker.substr(9) + photo}},
      {"thumbnail ending cut in two", {marker + "<img src=\"http://h/1/squa", "re.JPG\">"}},
      {"last page ends on a marker", {"h" + marker, marker}},
      {"first page is only a marker", {marker, "", photo}},
      // A lead byte at the end of a page takes the next page's first byte: the
      // marker right after it is not a marker.
      {"double-byte character across pages", {"h\xB0", marker + photo, "\xB0" + marker.substr(0, 4), marker.substr(4)}},
      {"double-byte characters before a marker", {"\xD5\xC5\xB0", "\xA1" + marker + photo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chunks_page_by_page(c.pages), photo_chunks_from_pages(joined(c.pages)));
  }

  // Random texts made of the pieces that matter, cut at random places.
  const std::vector<std::string> pieces = {marker, "/square.jpg", "/SQUARE.JPG", "src=\"", "\"", "x",
                                           "\xB0", "\xA1",        "\xD5\xC5",    "l",      "/",  "thumbnail\">"};
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    std::vector<std::string> pages;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t length = std::min<std::size_t>(text.size() - at, random() % 30);
      pages.push_back(text.substr(at, length));
      at += length;
    }
    ASSERT_EQ(chunks_page_by_page(pages), photo_chunks_from_pages(text)) << "round " << round;
  }
}

TEST(AlbumPages, ManyThumbnailPagesGiveTheirEntriesInOrder) {
  std::vector<std::string> pages;
  for (int page = 1; page <= 300; ++page) {
    std::string text = "<html><head><title>album</title></head><body><ul>";
    for (int photo = 1; photo <= 8; ++photo)
      text += "<li><a class=\"lightbox lb[album] ListPhoto\" href=\"#\"><img src=\"http://h/" +
              std::to_string((page - 1) * 8 + photo) + (photo % 2 ? "/square.jpg" : "/Square.JPG") + "\"></a></li>";
    text += "</ul><a href=\"/page" + std::to_string(page + 1) + "/?style=thumbnail\">next</a></body></html>";
    pages.push_back(text);
  }
  const auto chunks = chunks_page_by_page(pages);
  EXPECT_EQ(chunks, photo_chunks_from_pages(joined(pages)));
  ASSERT_EQ(chunks.size(), 2401u);
  for (int photo = 1; photo <= 2400; ++photo)
    ASSERT_EQ(picture_address(chunks[static_cast<std::size_t>(photo)]),
              "http://h/" + std::to_string(photo) + "/big.jpg");
}

TEST(CompletionText, ShownOnlyAtAHundredPercent) {
  EXPECT_EQ(completion_text(12), "第 12 张下载完成");
  struct Case {
    std::int32_t total, received;
    bool shown;
  };
  const Case cases[] = {
      {1000, 1000, true},  {1000, 999, false}, {1000, 1009, true},  // 100.9 % still counts
      {1000, 1010, false}, {0, 0, false},      {0, 5000, false},    // no declared length
      {-1, 10, false},     {1, 0, false},
  };
  for (const Case& c : cases) {
    testing::RecordingWindow window;
    WindowViews views(window);
    report_picture_progress(views, c.total, c.received, 10, 12);
    EXPECT_EQ(window.status_history().size(), c.shown ? 1u : 0u) << c.total << " " << c.received;
    if (c.shown) {
      EXPECT_EQ(window.status_text(), "第 12 张下载完成");
    }
  }
}

class ClaimPhotoFile : public ::testing::Test {
 protected:
  testing::TempDir temp;
  DownloadState state;
  std::optional<std::filesystem::path> claim(std::string_view base = "00007", std::string_view ext = ".jpg") {
    return claim_photo_file(state, temp.path(), base, ext);
  }
};

TEST_F(ClaimPhotoFile, TakesTheFirstFreeNameAndHoldsItUntilReleased) {
  testing::write_file(temp.path() / "00007.jpg", "first");
  std::filesystem::create_directory(temp.path() / "00007-001.jpg");                         // a folder counts as taken
  std::filesystem::create_symlink(temp.path() / "missing", temp.path() / "00007-002.jpg");  // so does a dangling link
  auto first = claim();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "00007-003.jpg");
  EXPECT_FALSE(std::filesystem::exists(*first)) << "the download creates the file, not the name choice";
  // Held, though not on disk yet.
  auto second = claim();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "00007-004.jpg");
  release_photo_file(state, *first);
  auto again = claim();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->filename(), "00007-003.jpg");
  EXPECT_EQ(testing::read_file(temp.path() / "00007.jpg"), "first");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "missing"));
  auto other = claim("00008", "");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->filename(), "00008");
}

TEST_F(ClaimPhotoFile, GivesUpWhenEverySuffixIsTaken) {
  testing::write_file(temp.path() / "00007.jpg", "");
  for (int n = 1; n <= last_photo_suffix; ++n)
    testing::write_file(temp.path() / (suffixed_photo_name("00007", n) + ".jpg"), "");
  EXPECT_FALSE(claim());
  // Another photo's names are not affected.
  EXPECT_TRUE(claim("00008"));
}

TEST_F(ClaimPhotoFile, GivesUpAtOnceWithoutAFolder) {
  EXPECT_FALSE(claim_photo_file(state, temp.path() / "not-there", "00007", ".jpg"));
  testing::write_file(temp.path() / "a-file", "");
  EXPECT_FALSE(claim_photo_file(state, temp.path() / "a-file", "00007", ".jpg"));
}

TEST_F(ClaimPhotoFile, WorkersRacingForOneNameGetDifferentFiles) {
  constexpr int workers = 8;
  std::vector<std::optional<std::filesystem::path>> claimed(workers);
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back([&, i] { claimed[i] = claim(); });
  for (auto& t : threads) t.join();
  std::set<std::filesystem::path> names;
  for (const auto& path : claimed) {
    ASSERT_TRUE(path);
    names.insert(*path);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(workers));
}

// What is in `folder`, by name.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// An attempt's file is written through the descriptor it was created with,
// and only that file ever reaches the photo's name or is removed: whatever
// is put at its name meanwhile is neither moved nor removed.
TEST(AttemptFile, OnlyTheFileItCreatedIsMovedOrRemoved) {
  testing::TempDir temp;
  const std::filesystem::path photo = temp.path() / "00007.jpg";
  enum class Then { nothing, moved, swapped, name_taken };
  for (const Then then : {Then::nothing, Then::moved, Then::swapped, Then::name_taken}) {
    SCOPED_TRACE(static_cast<int>(then));
    std::filesystem::remove(photo);
    std::string temporary;
    {
      std::optional<AttemptFile> attempt = AttemptFile::create(photo);
      ASSERT_TRUE(attempt);
      temporary = attempt->path().filename().string();
      EXPECT_TRUE(temporary.starts_with(".00007.jpg.") && temporary.ends_with(".part")) << temporary;
      EXPECT_EQ(attempt->path().parent_path(), temp.path());
      ASSERT_EQ(::write(attempt->fd(), "picture", 7), 7);
      EXPECT_EQ(testing::read_file(attempt->path()), "picture");
      int error = 0;
      switch (then) {
        case Then::nothing: break;
        case Then::moved:
          EXPECT_EQ(attempt->move_to(photo, &error), PhotoMove::moved);
          EXPECT_EQ(testing::read_file(photo), "picture");
          break;
        case Then::swapped:
          std::filesystem::remove(attempt->path());
          testing::write_file(attempt->path(), "put here meanwhile");
          EXPECT_EQ(attempt->move_to(photo, &error), PhotoMove::failed);
          EXPECT_EQ(error, ENOENT);
          EXPECT_FALSE(std::filesystem::exists(photo));
          break;
        case Then::name_taken:
          testing::write_file(photo, "there before");
          EXPECT_EQ(attempt->move_to(photo, &error), PhotoMove::name_taken);
          EXPECT_EQ(testing::read_file(photo), "there before");
          break;
      }
    }
    switch (then) {
      case Then::nothing: EXPECT_EQ(names_in(temp.path()), std::set<std::string>{}); break;
      case Then::moved:
      case Then::name_taken: EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"00007.jpg"}); break;
      case Then::swapped:
        EXPECT_EQ(names_in(temp.path()), std::set<std::string>{temporary});
        EXPECT_EQ(testing::read_file(temp.path() / temporary), "put here meanwhile");
        std::filesystem::remove(temp.path() / temporary);
        break;
    }
  }
}

// Each attempt has a file of its own, and none is created through a link or
// over anything already there.
TEST(AttemptFile, EachIsNewAndOfItsOwn) {
  testing::TempDir temp;
  const std::filesystem::path photo = temp.path() / "00007.jpg";
  std::optional<AttemptFile> first = AttemptFile::create(photo);
  std::optional<AttemptFile> second = AttemptFile::create(photo);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  int error = 0;
  EXPECT_FALSE(AttemptFile::create(temp.path() / "no folder" / "00007.jpg", &error));
  EXPECT_EQ(error, ENOENT);
}

// What a killed run left in an album folder: only regular files, right in
// the folder, named exactly as an attempt names its file, and not held by a
// running attempt, are removed. Whatever merely looks like one stays.
TEST(LeftTemporaries, OnlyTheProgramsOwnUnheldFilesGo) {
  testing::TempDir temp;
  const std::filesystem::path folder = temp.path() / "album";
  std::filesystem::create_directories(folder / "sub");
  testing::write_file(temp.path() / "outside.jpg", "outside");
  struct Entry {
    const char* what;
    std::string name;
    enum { file, folder, link, dangling_link, fifo } kind = file;
    bool removed = false;
  };
  const std::vector<Entry> entries = {
      {"a photo's temporary", ".00001.jpg.k3x9q2ab.part", Entry::file, true},
      {"a suffixed photo's", ".00012-003.jpg.0123456z.part", Entry::file, true},
      {"an extension without its dot", ".00007jpeg.abcdefgh.part", Entry::file, true},
      {"no extension at all", ".00008.aaaaaaaa.part", Entry::file, true},
      {"a user's own", ".x.jpg.part"},
      {"a random part too short", ".00001.jpg.k3x9q2a.part"},
      {"a random part too long", ".00001.jpg.k3x9q2abc.part"},
      {"capitals in the random part", ".00001.jpg.K3X9Q2AB.part"},
      {"another alphabet", ".00001.jpg.k3x9q2a_.part"},
      {"no leading dot", "00001.jpg.k3x9q2ab.part"},
      {"four digits", ".0001.jpg.k3x9q2ab.part"},
      {"letters for digits", ".0000a.jpg.k3x9q2ab.part"},
      {"an extension of five", ".00001.jpeg1.k3x9q2ab.part"},
      {"a suffix of two digits", ".00001-01.jpg.k3x9q2ab.part"},
      {"more after .part", ".00001.jpg.k3x9q2ab.part.bak"},
      {".PART", ".00001.jpg.k3x9q2ab.PART"},
      {"no dot before the random part", ".00001.jpgk3x9q2ab.part"},
      {"a folder", ".00002.jpg.abcdefgh.part", Entry::folder},
      {"a link to a file", ".00003.jpg.abcdefgh.part", Entry::link},
      {"a dangling link", ".00004.jpg.abcdefgh.part", Entry::dangling_link},
      {"a FIFO", ".00005.jpg.abcdefgh.part", Entry::fifo},
  };
  for (const Entry& e : entries) {
    const std::filesystem::path at = folder / e.name;
    switch (e.kind) {
      case Entry::file: testing::write_file(at, "left"); break;
      case Entry::folder:
        std::filesystem::create_directory(at);
        testing::write_file(at / ".00001.jpg.abcdefgh.part", "inside");
        break;
      case Entry::link: std::filesystem::create_symlink(temp.path() / "outside.jpg", at); break;
      case Entry::dangling_link: std::filesystem::create_symlink(temp.path() / "nothing", at); break;
      case Entry::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << std::strerror(errno); break;
    }
  }
  testing::write_file(folder / "sub" / ".00001.jpg.abcdefgh.part", "in a subfolder");
  // Files being written: an attempt's own, and one another process would
  // hold (a lock of another open file counts the same).
  std::optional<AttemptFile> running = AttemptFile::create(folder / "00009.jpg");
  ASSERT_TRUE(running);
  ASSERT_EQ(::write(running->fd(), "under way", 9), 9);
  testing::write_file(folder / ".00010.jpg.zzzzzzzz.part", "held");
  const int held = ::open((folder / ".00010.jpg.zzzzzzzz.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  remove_left_temporaries(folder);

  for (const Entry& e : entries) {
    std::error_code ec;
    const bool there =
        std::filesystem::symlink_status(folder / e.name, ec).type() != std::filesystem::file_type::not_found;
    EXPECT_EQ(there, !e.removed) << e.what << ": " << e.name;
  }
  EXPECT_EQ(testing::read_file(folder / ".00002.jpg.abcdefgh.part" / ".00001.jpg.abcdefgh.part"), "inside");
  EXPECT_EQ(testing::read_file(temp.path() / "outside.jpg"), "outside");
  EXPECT_EQ(testing::read_file(folder / "sub" / ".00001.jpg.abcdefgh.part"), "in a subfolder");
  EXPECT_EQ(testing::read_file(folder / ".00010.jpg.zzzzzzzz.part"), "held");
  ::close(held);
  // The running attempt goes on to its photo's name undisturbed.
  EXPECT_EQ(testing::read_file(running->path()), "under way");
  EXPECT_EQ(running->move_to(folder / "00009.jpg"), PhotoMove::moved);
  EXPECT_EQ(testing::read_file(folder / "00009.jpg"), "under way");
}

// Every name an attempt gives its file is one the clean-up knows.
TEST(LeftTemporaries, EveryAttemptNameIsKnown) {
  for (const std::string photo : {"00001.jpg", "00001-999.jpg", "12345jpeg", "00002", "00004-001"}) {
    const std::string name = temporary_photo_name(photo, random_name_part());
    EXPECT_TRUE(is_temporary_photo_name(name)) << name;
  }
}

}  // namespace
}  // namespace velmora
