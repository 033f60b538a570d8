// The check of album folders against their records, on real folders whose
// records the real record writer made from the real photo files, damaged
// case by case afterwards.
#include "download/record_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/album_record.h"
#include "download/photo_digest.h"
#include "support/test_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::picture_bytes;
using testing::read_file;
using testing::write_file;

// Every photo the helper writes is this many bytes, so the sizes expected below follow from it:
// half is 2500 and one byte more is 5001.
constexpr std::size_t photo_size = 5000;

// An album folder of `photos` photos ("00001.jpg", ...) and the record the
// program would keep of them, made by the record writer from the files.
void make_album_folder(const fs::path& folder, std::int32_t number, int photos) {
  fs::create_directories(folder);
  // The record gets one entry per photo from recorded_photo_of_file, so its sizes and digests are
  // those of the bytes just written.
  AlbumRecord record{.album = {.site_user = "alice", .album_number = number}};
  for (int i = 1; i <= photos; ++i) {
    // "0000" plus the index gives the five-digit name only while the index stays below 10; the
    // tests ask for at most three photos.
    const fs::path file = folder / ("0000" + std::to_string(i) + ".jpg");
    // picture_bytes takes the album number and the index, so photos differ between albums and
    // between positions.
    write_file(file, picture_bytes(number, i, photo_size));
    std::optional<RecordedPhoto> photo =
        recorded_photo_of_file(file, "http://site/" + std::to_string(number) + "/p" + std::to_string(i));
    // A fatal assertion here leaves only this helper; the calling test goes on with a partial
    // folder and fails at its own checks.
    ASSERT_TRUE(photo) << "cannot digest " << file;
    record.photos.push_back(*photo);
  }
  int error = 0;
  // write_album_record reports errno through the out parameter, which strerror turns into text for
  // the message.
  ASSERT_TRUE(write_album_record(folder, record, &error)) << "cannot write the record: " << std::strerror(error);
}

// The tree-wide result of one run, plus every album the callback was given, in the order given.
struct TreeResult {
  TreeCheck tree;
  std::vector<AlbumCheck> albums;
};

// keep_going defaults to a function that always answers true, so a check runs to its end unless a
// test passes its own.
TreeResult check(
    const fs::path& folder, std::function<bool()> keep_going = [] { return true; }) {
  TreeResult result;
  result.tree = check_album_tree(
      folder, [&](const AlbumCheck& album) { result.albums.push_back(album); }, keep_going);
  return result;
}

// The album's problems in brief: "00002.jpg missing", "00003.jpg size_differs 2500".
std::vector<std::string> problems(const AlbumCheck& album) {
  std::vector<std::string> lines;
  for (const PhotoProblem& problem : album.problems) {
    std::string line = problem.file_name + " ";
    // Only size_differs and unreadable carry a number, the size found and the errno; the other
    // states print their name alone.
    switch (problem.found.state) {
      case PhotoFileState::intact: line += "intact"; break;
      case PhotoFileState::missing: line += "missing"; break;
      case PhotoFileState::size_differs: line += "size_differs " + std::to_string(problem.found.size); break;
      case PhotoFileState::content_differs: line += "content_differs"; break;
      case PhotoFileState::not_a_file: line += "not_a_file"; break;
      case PhotoFileState::unreadable: line += "unreadable " + std::to_string(problem.found.error_number); break;
    }
    lines.push_back(line);
  }
  return lines;
}

class RecordCheck : public ::testing::Test {
 protected:
  testing::TempDir temp;
};

// Each case damages a fresh three-photo album in one way and gives the record outcome, damaged
// record lines, intact count and problems expected.
TEST_F(RecordCheck, NamesEachKindOfDamage) {
  struct Case {
    const char* name;
    // outside is a sibling of the album folder, so a file put there is no part of the album.
    std::function<void(const fs::path& album, const fs::path& outside)> damage;
    RecordFound record;
    std::vector<int> damaged_lines;
    long long intact;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, RecordFound::same_album, {}, 3, {}},
      {"a photo removed",
       [](const fs::path& album, const fs::path&) { fs::remove(album / "00002.jpg"); },
       RecordFound::same_album,
       {},
       2,
       {"00002.jpg missing"}},
      {"a photo cut short",
       [](const fs::path& album, const fs::path&) { fs::resize_file(album / "00003.jpg", photo_size / 2); },
       RecordFound::same_album,
       {},
       2,
       {"00003.jpg size_differs 2500"}},
      {"a photo grown",
       [](const fs::path& album, const fs::path&) {
         // Album 7's bytes plus one byte: 5001 against the recorded 5000, so the size alone shows
         // the change.
         write_file(album / "00001.jpg", picture_bytes(7, 1, photo_size) + "x");
       },
       RecordFound::same_album,
       {},
       2,
       {"00001.jpg size_differs 5001"}},
      {"one byte changed, same size",
       [](const fs::path& album, const fs::path&) {
         std::string bytes = read_file(album / "00002.jpg");
         // Flipping the lowest bit of the last byte keeps the size at 5000, so only the digest can
         // find the change.
         bytes[photo_size - 1] ^= 1;
         write_file(album / "00002.jpg", bytes);
       },
       RecordFound::same_album,
       {},
       2,
       {"00002.jpg content_differs"}},
      {"a photo replaced by a link to the same bytes",
       [](const fs::path& album, const fs::path& outside) {
         // The link's target has the recorded bytes, so not_a_file shows the check judges the
         // entry itself and does not follow the link.
         fs::copy_file(album / "00001.jpg", outside / "copy.jpg");
         fs::remove(album / "00001.jpg");
         fs::create_symlink(outside / "copy.jpg", album / "00001.jpg");
       },
       RecordFound::same_album,
       {},
       2,
       {"00001.jpg not_a_file"}},
      {"a folder at a photo's name",
       [](const fs::path& album, const fs::path&) {
         fs::remove(album / "00003.jpg");
         // A directory under the photo's name is not_a_file, not missing.
         fs::create_directory(album / "00003.jpg");
       },
       RecordFound::same_album,
       {},
       2,
       {"00003.jpg not_a_file"}},
      {"a photo that cannot be read",
       [](const fs::path& album, const fs::path&) { fs::permissions(album / "00002.jpg", fs::perms::none); },
       RecordFound::same_album,
       {},
       2,
       {"00002.jpg unreadable " + std::to_string(EACCES)}},
      {"a damaged line among sound ones",
       [](const fs::path& album, const fs::path&) {
         std::string record = read_file(album / album_record_file_name);
         // The inner find meets the newline before the first photo line; searching from one past
         // it finds the newline before the second.
         const std::size_t second_photo = record.find("\nphoto\t", record.find("\nphoto\t") + 1);
         record.insert(second_photo + 1, "photo\tbroken line\n");
         write_file(album / album_record_file_name, record + "photo\t%zz\tx\t1\txxh128:00\n");
       },
       RecordFound::same_album,
       {4, 7},
       3,
       {}},
      {"a torn last line",
       [](const fs::path& album, const fs::path&) {
         write_file(album / album_record_file_name, read_file(album / album_record_file_name) + "photo\thttp://site/");
       },
       RecordFound::same_album,
       {6},
       3,
       {}},
      {"a record that is no record",
       [](const fs::path& album, const fs::path&) { write_file(album / album_record_file_name, "not a record\n"); },
       RecordFound::unreadable,
       {},
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case keeps one case's damage out of the next.
    testing::TempDir dir;
    const fs::path album = dir.path() / "album";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    make_album_folder(album, 101, 3);
    c.damage(album, outside);
    // Root reads every file whatever its mode: that case says nothing then.
    if (::geteuid() == 0 && std::string(c.name) == "a photo that cannot be read") continue;

    // Checking the album folder itself walks it as a tree holding one album.
    const TreeResult result = check(album);
    EXPECT_EQ(result.tree.end, TreeEnd::checked);
    ASSERT_EQ(result.albums.size(), 1u);
    const AlbumCheck& checked = result.albums[0];
    EXPECT_EQ(checked.folder, album);
    EXPECT_EQ(checked.record, c.record);
    EXPECT_EQ(checked.damaged_lines, c.damaged_lines);
    EXPECT_EQ(checked.intact, c.intact);
    // Photos are checked only once the record is read as the same album; an unreadable record
    // leaves every count at zero.
    EXPECT_EQ(checked.checked, c.record == RecordFound::same_album ? 3 : 0);
    EXPECT_EQ(problems(checked), c.problems);
    // Only the untouched album is whole: the torn-line case has no photo problem, so damaged
    // record lines alone count against it.
    EXPECT_EQ(checked.whole(), std::string(c.name) == "untouched");
    if (c.record == RecordFound::same_album) {
      EXPECT_EQ(checked.album, (AlbumIdentity{.site_user = "alice", .album_number = 101}));
      // Every checked photo lands in exactly one of these four counts.
      EXPECT_EQ(checked.intact + checked.missing + checked.changed + checked.unreadable, checked.checked);
    }
    std::error_code ec;
    // Gives 00002.jpg its owner bits back so the folder can be removed; the error code takes the
    // failure where a case removed that file.
    fs::permissions(album / "00002.jpg", fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

// A record of version 1 names SHA-256 digests: its photos are checked with
// SHA-256, and a changed one still shows.
TEST_F(RecordCheck, ChecksAFirstVersionRecordWithItsOwnDigest) {
  const fs::path album = temp.path() / "old";
  fs::create_directories(album);
  // The version 1 record is written by hand: header, album line with user and number, then photo
  // lines of link, name, size and digest.
  std::string record = "velmora album record 1\nalbum\talice\t7\n";
  for (int i = 1; i <= 2; ++i) {
    const std::string name = "0000" + std::to_string(i) + ".jpg";
    write_file(album / name, picture_bytes(7, i, photo_size));
    const std::optional<std::string> digest = file_digest(album / name, DigestKind::sha256);
    ASSERT_TRUE(digest);
    // file_digest returns the digest with a "sha256:" prefix; the version 1 line holds it bare, so
    // the prefix is cut off.
    record += "photo\thttp://site/p" + std::to_string(i) + "\t" + name + "\t" + std::to_string(photo_size) + "\t" +
              digest->substr(std::string_view("sha256:").size()) + "\n";
  }
  write_file(album / album_record_file_name, record);
  std::string second = read_file(album / "00002.jpg");
  // Flipping one bit of the first byte keeps the size, so only the SHA-256 digest can tell; photo
  // 1 stays intact.
  second[0] ^= 1;
  write_file(album / "00002.jpg", second);

  const TreeResult result = check(album);
  ASSERT_EQ(result.albums.size(), 1u);
  EXPECT_TRUE(result.albums[0].damaged_lines.empty());
  EXPECT_EQ(result.albums[0].intact, 1);
  EXPECT_EQ(problems(result.albums[0]), std::vector<std::string>{"00002.jpg content_differs"});
}

// Album folders are found at any depth, the folder named included, in the
// order of their paths; a link to a folder outside the tree is not entered.
TEST_F(RecordCheck, FindsNestedAlbumFoldersAndFollowsNoLinkOut) {
  const fs::path root = temp.path() / "photos";
  // The root itself is an album, and albums sit below it at one, two and three levels, one inside
  // another album's folder.
  make_album_folder(root, 1, 1);
  make_album_folder(root / "b" / "deep" / "album", 3, 2);
  make_album_folder(root / "a", 2, 1);
  make_album_folder(root / "a" / "inner", 4, 1);
  // A folder with no record anywhere under it yields no album.
  fs::create_directories(root / "plain folder" / "nothing");
  make_album_folder(temp.path() / "elsewhere" / "album", 9, 1);
  // Album 9 is reachable only through this link, so it must not appear among the four found.
  fs::create_directory_symlink(temp.path() / "elsewhere", root / "link out");

  const TreeResult result = check(root);
  EXPECT_EQ(result.tree.end, TreeEnd::checked);
  EXPECT_EQ(result.tree.albums, 4);
  std::vector<std::string> found;
  for (const AlbumCheck& album : result.albums)
    found.push_back(fs::relative(album.folder, temp.path()).string() + " " + std::to_string(album.album.album_number) +
                    " " + std::to_string(album.intact));
  EXPECT_EQ(found,
            (std::vector<std::string>{"photos 1 1", "photos/a 2 1", "photos/a/inner 4 1", "photos/b/deep/album 3 2"}));
}

TEST_F(RecordCheck, AFolderWithoutARecordOrWithoutAFolderIsSaid) {
  // A photo without a record does not make its folder an album: the check still ends with
  // no_record.
  fs::create_directories(temp.path() / "empty" / "sub");
  write_file(temp.path() / "empty" / "sub" / "00001.jpg", "a photo without a record");
  write_file(temp.path() / "a file", "x");
  struct Case {
    const char* name;
    fs::path folder;
    TreeEnd end;
    int error_number;
  };
  // A folder that exists but holds no record ends with error number 0; a missing path or a file
  // ends not_found with ENOENT or ENOTDIR.
  const Case cases[] = {
      {"no record in it or below", temp.path() / "empty", TreeEnd::no_record, 0},
      {"no such folder", temp.path() / "missing", TreeEnd::not_found, ENOENT},
      {"a file, not a folder", temp.path() / "a file", TreeEnd::not_found, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeResult result = check(c.folder);
    EXPECT_EQ(result.tree.end, c.end);
    EXPECT_EQ(result.tree.error_number, c.error_number);
    // No case reaches an album, so the callback is never called.
    EXPECT_TRUE(result.albums.empty());
  }
}

// The check reads and nothing else: a torn record stays torn, a killed run's
// temporary stays, and no file's bytes or times change.
TEST_F(RecordCheck, WritesNothing) {
  const fs::path album = temp.path() / "album";
  make_album_folder(album, 5, 2);
  // The appended line has no newline; the check must leave it torn.
  write_file(album / album_record_file_name, read_file(album / album_record_file_name) + "photo\ttorn");
  // A leftover temporary file must be neither removed nor taken as a record.
  write_file(album / ".velmora-album.abcd1234.new", "left by a killed run");
  fs::remove(album / "00001.jpg");
  // The listing is taken after all damage, so any file the check created or removed shows as a
  // difference.
  const std::set<std::string> before = testing::listing(temp.path());
  const std::string record_before = read_file(album / album_record_file_name);
  const auto modified_before = fs::last_write_time(album / album_record_file_name);

  // The check starts one level up, so the album is found as a subfolder.
  const TreeResult result = check(temp.path());
  ASSERT_EQ(result.albums.size(), 1u);
  EXPECT_EQ(result.albums[0].missing, 1);
  EXPECT_EQ(testing::listing(temp.path()), before);
  EXPECT_EQ(read_file(album / album_record_file_name), record_before);
  // An unchanged write time shows the record was not rewritten even with equal bytes.
  EXPECT_EQ(fs::last_write_time(album / album_record_file_name), modified_before);
}

// A stop asked for between photos ends the check: the album under way is not
// reported as checked.
TEST_F(RecordCheck, AStopEndsTheCheckBetweenPhotos) {
  make_album_folder(temp.path() / "a", 1, 3);
  make_album_folder(temp.path() / "b", 2, 3);
  int asked = 0;
  // The stop answers true to the first four asks and false from the fifth on; the test expects
  // that to fall while "b" is under way, so only "a" is reported.
  const TreeResult result = check(temp.path(), [&] { return ++asked <= 4; });
  EXPECT_EQ(result.tree.end, TreeEnd::stopped);
  ASSERT_EQ(result.albums.size(), 1u);
  EXPECT_EQ(result.albums[0].folder, temp.path() / "a");
}

}  // namespace
}  // namespace velmora
