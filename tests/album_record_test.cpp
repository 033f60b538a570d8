// The album record: its text written and read back, what the reader keeps of
// a damaged or torn record, and the record file on a real disk.
#include "download/album_record.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/test_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::read_file;
using testing::u8s;
using testing::write_file;

// A sound digest of the xxh128 kind: the kind, a colon and 32 lowercase hex digits; the cases
// below drop a line whose digest has one digit fewer or more.
const std::string digest_a = "xxh128:" + std::string(32, 'a');
// A photo recorded by version 1, whose SHA-256 a rewrite keeps.
const std::string sha256_digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The SHA-256 kind needs its 64 digits after the "sha256:" tag in version 2; bare digits are
// accepted only in a version 1 record.
const std::string digest_b = "sha256:" + sha256_digits;

// Defaults let each test spell out only the fields it checks; every photo made without a digest
// carries digest_a.
RecordedPhoto photo(std::string file_name, std::string address = "http://p.example/1/big.jpg",
                    std::uint64_t size = 1234, std::string digest = digest_a) {
  return RecordedPhoto{
      .address = std::move(address), .file_name = std::move(file_name), .size = size, .digest = std::move(digest)};
}

// The album identity that most records below are written for and looked up with.
const AlbumIdentity bob_7{.site_user = "bob", .album_number = 7};

// File names in record order, which shows both which lines the reader kept and where it placed
// them.
std::vector<std::string> file_names(const AlbumRecord& record) {
  std::vector<std::string> names;
  for (const RecordedPhoto& p : record.photos) names.push_back(p.file_name);
  return names;
}

// The address's blank and percent sign come out escaped as %20 and %25, so the line keeps no bare
// blank and the escape itself cannot be misread.
TEST(AlbumRecordText, IsTheHeaderTheAlbumAndOneAppendableLineAPhoto) {
  const AlbumRecord record{.album = {.site_user = "bob", .album_number = 7},
                           .photos = {photo("00001.jpg", "http://p.example/a b%/big.jpg", 5)}};
  EXPECT_EQ(album_record_text(record),
            "velmora album record 2\n"
            "album\tbob\t7\n"
            "photo\thttp://p.example/a%20b%25/big.jpg\t00001.jpg\t5\t" +
                digest_a + "\n");
  // The text of a record is that of its album followed by its photos' lines,
  // so appending lines one by one makes the same file as writing them whole.
  AlbumRecord two = record;
  two.photos.push_back(photo("00002.jpg"));
  // A photo-less record's text is the header and album line alone, so each photo adds exactly its
  // own line after them.
  EXPECT_EQ(album_record_text(two), album_record_text({.album = record.album}) + recorded_photo_line(two.photos[0]) +
                                        recorded_photo_line(two.photos[1]));
}

TEST(AlbumRecordText, EveryByteOfEveryFieldComesBackExactly) {
  // Byte 0 is needed here for the site user, which must carry any byte at all.
  std::string every_byte;  // 0x00 to 0xff
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  // Addresses may not hold a NUL (an escaped one makes the line damaged below), so the address
  // uses every byte but that one.
  const std::string no_nul = every_byte.substr(1);
  // A file name must be one path component, so this one also leaves out '/'.
  std::string no_slash_or_nul;
  for (const char c : no_nul) {
    if (c != '/') no_slash_or_nul += c;
  }
  // The records reach the ends of every range: both 32-bit album-number limits, sizes 0 and
  // UINT64_MAX, an empty user and address, both digest kinds, GBK and UTF-8 bytes, and names that
  // look like escapes or temporaries.
  const AlbumRecord records[] = {
      {.album = {.site_user = "bob", .album_number = 1}},
      {.album = {.site_user = every_byte, .album_number = INT32_MIN}},
      {.album = {.site_user = "张三", .album_number = INT32_MAX},  // GBK program text
       .photos = {photo("00001.jpg", "http://p.example/照片/big.jpg"), photo(u8s(u8"00002-001.相册.jpg"))}},
      {.album = {.site_user = "a\tb\nc\rd%e f", .album_number = 0},
       .photos = {photo("00001.jpg", no_nul, 0), photo(no_slash_or_nul, "", UINT64_MAX, digest_b),
                  photo("...", "%%%", 1), photo("%41", "%zz", 2), photo(".00003.jpg.k3x9q2ab.part", "\t\n\r", 3)}},
      {.album = {.site_user = "", .album_number = -1}, .photos = {photo("\x7f\x80\xff")}},
  };
  for (const AlbumRecord& record : records) {
    SCOPED_TRACE(record.album.site_user);
    const std::string text = album_record_text(record);
    // After the header, only the field separators and line ends are tabs
    // and line breaks, and no other control byte or blank stands bare.
    const std::string header = "velmora album record 2\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    // Counts the header just skipped; each later line end adds one, so the record with five photos
    // must end with 7.
    std::size_t lines = 1;
    for (const char c : text.substr(header.size())) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\n') ++lines;
      // Bytes from 0x80 to 0xff pass this check, so GBK and UTF-8 text may stand unescaped;
      // blanks, DEL and the other control bytes may not.
      EXPECT_TRUE(c == '\t' || c == '\n' || (byte > 0x20 && byte != 0x7f)) << "bare byte " << int{byte};
    }
    EXPECT_EQ(lines, 2 + record.photos.size());
    // Ending on a line end lets an appended line start on a line of its own.
    EXPECT_EQ(text.back(), '\n');

    const std::optional<AlbumRecord> read = parse_album_record(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->album, record.album);
    EXPECT_EQ(read->photos, record.photos);
  }
}

TEST(ParseAlbumRecord, TakesOnlyItsOwnHeaderAndASoundAlbumLine) {
  const std::string album_line = "album\tbob\t7\n";
  struct Case {
    const char* name;
    std::string text;
  };
  // The header must match to the byte, version digits and bare "\n" included, and the album line
  // must come straight after it with exactly two fields and a signless number inside 32 bits.
  const Case not_records[] = {
      {"empty", ""},
      {"header only", "velmora album record 2\n"},
      {"header without its line end", "velmora album record 2"},
      {"a later version", "velmora album record 3\n" + album_line},
      {"version 0", "velmora album record 0\n" + album_line},
      {"a version that starts alike", "velmora album record 20\n" + album_line},
      {"header with a carriage return", "velmora album record 2\r\n" + album_line},
      {"blank line first", "\nvelmora album record 2\n" + album_line},
      {"some other file", "[Settings]\nfolder=/home/bob\n"},
      {"album line without its line end", "velmora album record 2\nalbum\tbob\t7"},
      {"a photo line where the album goes", "velmora album record 2\nphoto\ta\t00001.jpg\t1\t" + digest_a + "\n"},
      {"album number missing", "velmora album record 2\nalbum\tbob\n"},
      {"album number not a number", "velmora album record 2\nalbum\tbob\tseven\n"},
      {"album number with a plus", "velmora album record 2\nalbum\tbob\t+7\n"},
      {"album number beyond 32 bits", "velmora album record 2\nalbum\tbob\t2147483648\n"},
      {"album number below 32 bits", "velmora album record 2\nalbum\tbob\t-2147483649\n"},
      {"a bare minus", "velmora album record 2\nalbum\tbob\t-\n"},
      {"broken escape in the user", "velmora album record 2\nalbum\tb%4\t7\n"},
      {"a bare blank in the user", "velmora album record 2\nalbum\tb b\t7\n"},
      {"a field too many", "velmora album record 2\nalbum\tbob\t7\tx\n"},
  };
  // Each of these is no record at all, unlike a damaged photo line, which costs only that line.
  for (const Case& c : not_records) EXPECT_FALSE(parse_album_record(c.text).has_value()) << c.name;

  // The header and a sound album line are enough: a record of an album with no photos yet.
  const std::optional<AlbumRecord> empty = parse_album_record("velmora album record 2\n" + album_line);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->album, bob_7);
  EXPECT_TRUE(empty->photos.empty());
}

TEST(ParseAlbumRecord, DropsADamagedPhotoLineAndKeepsTheLinesAfterIt) {
  const std::string head = "velmora album record 2\nalbum\tbob\t7\n";
  const std::string before = "photo\ta\t00001.jpg\t10\t" + digest_a + "\n";
  const std::string after = "photo\tb\t00003.jpg\t30\t" + digest_b + "\n";
  // Builds a photo line from raw field text, without escaping, so any field can be given exactly
  // the damage a case needs.
  const auto line = [](std::string_view address, std::string_view name, std::string_view size,
                       std::string_view digest) {
    return "photo\t" + std::string(address) + "\t" + std::string(name) + "\t" + std::string(size) + "\t" +
           std::string(digest) + "\n";
  };
  struct Case {
    const char* name;
    std::string damaged;
  };
  // Each case damages one thing only: the field count, the case-sensitive tag, percent escapes,
  // bare bytes, the size's form and 64-bit range, the digest's kind, case and length, or a file
  // name that, even once unescaped, is not one path component.
  const Case cases[] = {
      {"empty line", "\n"},
      {"a field short", "photo\tx\t00002.jpg\t20\n"},
      {"a field too many", line("x", "00002.jpg", "20", digest_a + "\textra")},
      {"unknown tag", "Photo\tx\t00002.jpg\t20\t" + digest_a + "\n"},
      {"a second album line", "album\tbob\t7\n"},
      {"% at the end", line("x%", "00002.jpg", "20", digest_a)},
      {"% with one digit", line("x%4", "00002.jpg", "20", digest_a)},
      {"% with a non-hex digit", line("x%4g", "00002.jpg", "20", digest_a)},
      {"a bare blank", line("x y", "00002.jpg", "20", digest_a)},
      {"a bare carriage return", line("x\r", "00002.jpg", "20", digest_a)},
      {"a bare DEL", line("x\x7f", "00002.jpg", "20", digest_a)},
      {"an escaped NUL in the address", line("x%00", "00002.jpg", "20", digest_a)},
      {"size empty", line("x", "00002.jpg", "", digest_a)},
      {"size with a sign", line("x", "00002.jpg", "+20", digest_a)},
      {"size negative", line("x", "00002.jpg", "-20", digest_a)},
      {"size with a blank", line("x", "00002.jpg", "20%20", digest_a)},
      {"size with a letter", line("x", "00002.jpg", "20k", digest_a)},
      {"size beyond 64 bits", line("x", "00002.jpg", "18446744073709551616", digest_a)},
      {"digest a digit short", line("x", "00002.jpg", "20", digest_a.substr(0, digest_a.size() - 1))},
      {"digest a digit more", line("x", "00002.jpg", "20", digest_a + "a")},
      {"SHA-256 a digit short", line("x", "00002.jpg", "20", digest_b.substr(0, digest_b.size() - 1))},
      {"digest in upper case", line("x", "00002.jpg", "20", "xxh128:" + std::string(32, 'A'))},
      {"digest not hex", line("x", "00002.jpg", "20", "xxh128:" + std::string(31, 'a') + "g")},
      {"digest without its kind", line("x", "00002.jpg", "20", std::string(32, 'a'))},
      {"SHA-256 without its kind", line("x", "00002.jpg", "20", sha256_digits)},
      {"an unknown kind", line("x", "00002.jpg", "20", "md5:" + std::string(32, 'a'))},
      {"a kind in upper case", line("x", "00002.jpg", "20", "XXH128:" + std::string(32, 'a'))},
      {"one kind with the other's length", line("x", "00002.jpg", "20", "xxh128:" + sha256_digits)},
      {"file name empty", line("x", "", "20", digest_a)},
      {"file name .", line("x", ".", "20", digest_a)},
      {"file name ..", line("x", "..", "20", digest_a)},
      {"file name with a separator", line("x", "a/b", "20", digest_a)},
      {"file name with an escaped separator", line("x", "..%2Fetc", "20", digest_a)},
      {"file name with an escaped NUL", line("x", "00002%00.jpg", "20", digest_a)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The damaged line sits between two sound ones, so the check shows both neighbours survive it.
    const std::optional<AlbumRecord> record = parse_album_record(head + before + c.damaged + after);
    ASSERT_TRUE(record.has_value());
    // 00002.jpg is the damaged line's name, so its absence shows the line was dropped rather than
    // read some other way.
    EXPECT_EQ(file_names(*record), (std::vector<std::string>{"00001.jpg", "00003.jpg"}));
  }
  // The largest size still fits.
  const std::optional<AlbumRecord> largest =
      parse_album_record(head + line("x", "00002.jpg", "18446744073709551615", digest_a));
  ASSERT_TRUE(largest.has_value());
  ASSERT_EQ(largest->photos.size(), 1u);
  EXPECT_EQ(largest->photos[0].size, UINT64_MAX);
}

// Records written before photos were recorded with XXH3: bare SHA-256 digits,
// read as "sha256:" digests and written again, as version 2, unchanged.
TEST(ParseAlbumRecord, ReadsAVersion1RecordAndKeepsItsSha256Digests) {
  // Only lines a and d are sound in version 1: b and c carry a kind tag, which that version never
  // wrote, so both are dropped.
  const std::string version_1 =
      "velmora album record 1\n"
      "album\tbob\t7\n"
      "photo\ta\t00001.jpg\t10\t" +
      sha256_digits +
      "\n"
      // Version 1 wrote no kind: a line with one is damaged there.
      "photo\tb\t00002.jpg\t20\t" +
      digest_a + "\nphoto\tc\t00003.jpg\t30\t" + digest_b + "\nphoto\td\t00004.jpg\t40\t" + sha256_digits + "\n";
  const std::optional<AlbumRecord> read = parse_album_record(version_1);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->album, bob_7);
  // Bare digits are read as the sha256 kind, so line a's digest becomes digest_b, the same as line
  // d's.
  EXPECT_EQ(read->photos,
            (std::vector<RecordedPhoto>{photo("00001.jpg", "a", 10, digest_b), photo("00004.jpg", "d", 40, digest_b)}));
  const std::string again = album_record_text(*read);
  // Writing a record read from version 1 always gives a version 2 header.
  EXPECT_EQ(again.substr(0, again.find('\n')), "velmora album record 2");
  const std::optional<AlbumRecord> reread = parse_album_record(again);
  ASSERT_TRUE(reread.has_value());
  // The rewritten record reads back with the same photos, so the converted digests survive a round
  // trip.
  EXPECT_EQ(reread->photos, read->photos);
}

TEST(ParseAlbumRecord, DropsALastLineCutAnywhereShortOfItsLineEnd) {
  const std::string kept = "velmora album record 2\nalbum\tbob\t7\nphoto\ta\t00001.jpg\t10\t" + digest_a + "\n";
  const std::string last = "photo\tb\t00002.jpg\t20\t" + digest_b + "\n";
  // The last cut leaves a line sound in all but its line end: only the
  // missing "\n" can drop that one.
  for (std::size_t cut = 0; cut < last.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::optional<AlbumRecord> record = parse_album_record(kept + last.substr(0, cut));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(file_names(*record), std::vector<std::string>{"00001.jpg"});
  }
  // With its line end present the same line is kept.
  EXPECT_EQ(file_names(*parse_album_record(kept + last)), (std::vector<std::string>{"00001.jpg", "00002.jpg"}));
}

TEST(ParseAlbumRecord, ALaterLineForAFileNameReplacesTheEarlierAtItsOwnPlace) {
  AlbumRecord written{.album = bob_7,
                      .photos = {photo("00001.jpg", "a", 1), photo("00002.jpg", "b", 2), photo("00003.jpg", "c", 3),
                                 photo("00001.jpg", "a2", 11), photo("00004.jpg", "d", 4), photo("00002.jpg", "b2", 22),
                                 photo("00002.jpg", "b3", 33)}};
  const std::optional<AlbumRecord> read = parse_album_record(album_record_text(written));
  ASSERT_TRUE(read.has_value());
  // 00001 moves to the place of its second line (a2, index 3), and 00002 to that of its last (b3,
  // index 6), giving c, a2, d, b3.
  EXPECT_EQ(read->photos, (std::vector<RecordedPhoto>{photo("00003.jpg", "c", 3), photo("00001.jpg", "a2", 11),
                                                      photo("00004.jpg", "d", 4), photo("00002.jpg", "b3", 33)}));
}

TEST(RecordedPhotoCount, CountsDistinctAddresses) {
  EXPECT_EQ(recorded_photo_count({.album = bob_7}), 0);
  // The same picture saved twice under two names (two runs that did not
  // trust each other) is still one photo of the album.
  const AlbumRecord record{.album = bob_7,
                           .photos = {photo("00001.jpg", "a"), photo("00002.jpg", "b"), photo("00001-001.jpg", "a"),
                                      photo("00003.jpg", "")}};
  // The addresses are a, b, a and an empty one: three distinct values, since the empty address
  // counts as one too.
  EXPECT_EQ(recorded_photo_count(record), 3);
}

TEST(RecordableFileName, IsExactlyOnePathComponent) {
  // A backslash, a blank and names made only of dots (other than . and ..) are all ordinary names
  // in a Linux path.
  const std::string sound[] = {"00001.jpg", "00001-001.jpeg", "...", ".a", "a..b", "\\", "x y"};
  for (const std::string& name : sound) EXPECT_TRUE(recordable_file_name(name)) << name;
  // The last name is built with its length, 3, so the NUL stays inside the string instead of
  // ending it after "a".
  const std::string refused[] = {"", ".", "..", "a/b", "/", "../00001.jpg", "00001.jpg/", std::string("a\0b", 3)};
  for (const std::string& name : refused) EXPECT_FALSE(recordable_file_name(name)) << name;
}

// The record file in an album folder on a real disk.
class AlbumRecordOnDisk : public ::testing::Test {
 protected:
  fs::path record_path() const { return dir_.path() / album_record_file_name; }
  // In the expected listings below, a file shows as its name and size, and a folder with a
  // trailing slash followed by its entries.
  std::set<std::string> folder_listing() const { return listing(dir_.path()); }

  testing::TempDir dir_;
  // Its photos hold a non-ASCII address, a UTF-8 file name, a tab inside an address and both
  // digest kinds.
  const AlbumRecord record_{.album = bob_7,
                            .photos = {photo("00001.jpg", "http://p.example/照片/1.jpg", 10),
                                       photo(u8s(u8"00002.相册.jpg"), "a\tb", 20, digest_b)}};
};

TEST_F(AlbumRecordOnDisk, WrittenRecordReadsBackForItsAlbumOnly) {
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  // The file on disk holds exactly album_record_text, with nothing added or left out.
  EXPECT_EQ(read_file(record_path()), album_record_text(record_));

  const RecordOnDisk same = read_album_record(dir_.path(), bob_7);
  EXPECT_EQ(same.found, RecordFound::same_album);
  EXPECT_EQ(same.record.album, bob_7);
  EXPECT_EQ(same.record.photos, record_.photos);
  EXPECT_EQ(same.error_number, 0);

  // Album identities compare exactly: another number, another letter case or a trailing blank each
  // make the folder another album's.
  for (const AlbumIdentity& other : {AlbumIdentity{"bob", 8}, AlbumIdentity{"Bob", 7}, AlbumIdentity{"bob ", 7}}) {
    SCOPED_TRACE(other.site_user + " " + std::to_string(other.album_number));
    const RecordOnDisk read = read_album_record(dir_.path(), other);
    EXPECT_EQ(read.found, RecordFound::other_album);
    // Even for another album, the answer still carries the album the folder holds.
    EXPECT_EQ(read.record.album, bob_7);  // which album the folder holds
  }
}

TEST_F(AlbumRecordOnDisk, NoRecordOrNoFolderIsNone) {
  EXPECT_EQ(read_album_record(dir_.path(), bob_7).found, RecordFound::none);
  // A missing file and a missing folder are both none, never unreadable.
  EXPECT_EQ(read_album_record(dir_.path() / "no such folder", bob_7).found, RecordFound::none);
}

TEST_F(AlbumRecordOnDisk, WhatIsNoRegularRecordFileIsUnreadable) {
  struct Case {
    const char* name;
    int error_number;
    void (*make)(const fs::path& record);
  };
  // Text that is no record, an empty file and a later version give error 0; a link, even a
  // dangling one, gives ELOOP, as the next test shows for a link to a sound record.
  const Case cases[] = {
      {"some other text", 0, [](const fs::path& p) { write_file(p, "[Settings]\nfolder=/x\n"); }},
      {"an empty file", 0, [](const fs::path& p) { write_file(p, ""); }},
      {"a later version", 0, [](const fs::path& p) { write_file(p, "velmora album record 3\nalbum\tbob\t7\n"); }},
      {"a folder", 0, [](const fs::path& p) { fs::create_directory(p); }},
      // A pipe must not hold the read until something writes to it.
      {"a pipe", 0, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a dangling link", ELOOP, [](const fs::path& p) { fs::create_symlink("gone", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(record_path());
    const RecordOnDisk read = read_album_record(dir_.path(), bob_7);
    EXPECT_EQ(read.found, RecordFound::unreadable);
    EXPECT_EQ(read.error_number, c.error_number);
    EXPECT_TRUE(read.record.photos.empty());
    // Cleared after each case so the next one starts with nothing at the record's name; the folder
    // case leaves an empty folder, which remove takes.
    fs::remove(record_path());
  }
}

TEST_F(AlbumRecordOnDisk, ALinkAtTheRecordsNameIsNeverFollowed) {
  // A sound record of the same album elsewhere, linked in.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  ASSERT_TRUE(write_album_record(elsewhere, record_));
  const std::string target_text = read_file(elsewhere / album_record_file_name);
  fs::create_symlink(elsewhere / album_record_file_name, record_path());

  const RecordOnDisk read = read_album_record(dir_.path(), bob_7);
  // The linked file is a sound record of this very album, yet it is still reported as unreadable.
  EXPECT_EQ(read.found, RecordFound::unreadable);
  EXPECT_EQ(read.error_number, ELOOP);

  int error_number = 0;
  EXPECT_FALSE(RecordAppender(dir_.path()).append(photo("00009.jpg"), &error_number));
  EXPECT_EQ(error_number, ELOOP);
  // The refused append left the linked file's bytes unchanged.
  EXPECT_EQ(read_file(elsewhere / album_record_file_name), target_text);

  // Writing replaces the link itself; the file it named stays as it was.
  const AlbumRecord fresh{.album = bob_7};
  ASSERT_TRUE(write_album_record(dir_.path(), fresh));
  EXPECT_FALSE(fs::is_symlink(record_path()));
  EXPECT_EQ(read_file(record_path()), album_record_text(fresh));
  EXPECT_EQ(read_file(elsewhere / album_record_file_name), target_text);
}

TEST_F(AlbumRecordOnDisk, AppendedLinesFollowTheWrittenOnesInOrder) {
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  const RecordedPhoto third = photo("00003.jpg", "c", 30);
  const RecordedPhoto first_again = photo("00001.jpg", "a again", 11);
  RecordAppender appender(dir_.path());
  ASSERT_TRUE(appender.append(third));
  ASSERT_TRUE(appender.append(first_again));
  ASSERT_TRUE(appender.close());

  const RecordOnDisk read = read_album_record(dir_.path(), bob_7);
  ASSERT_EQ(read.found, RecordFound::same_album);
  // first_again replaces record_.photos[0] and takes its own later place, so the written 00001
  // line no longer leads.
  EXPECT_EQ(read.record.photos, (std::vector<RecordedPhoto>{record_.photos[1], third, first_again}));
}

TEST_F(AlbumRecordOnDisk, AppendNeedsARecordAndMakesNone) {
  int error_number = 0;
  RecordAppender appender(dir_.path());
  EXPECT_FALSE(appender.append(photo("00001.jpg"), &error_number));
  EXPECT_EQ(error_number, ENOENT);
  // A refused append creates no record and leaves nothing else behind in the folder.
  EXPECT_TRUE(folder_listing().empty());

  fs::create_directory(record_path());
  EXPECT_FALSE(appender.append(photo("00001.jpg"), &error_number));
  // A folder at the record's name is also refused; only a nonzero error number is expected.
  EXPECT_NE(error_number, 0);
}

// A job whose last append was cut short leaves a torn line; the next job's
// appender finds it and closes it off.
TEST_F(AlbumRecordOnDisk, AnAppendCutShortFailsAndTheNextAppendStillCounts) {
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  const auto size_before = static_cast<rlim_t>(fs::file_size(record_path()));

  // A file-size limit a few bytes past the record's end stands in for a full
  // disk: the line's write stops part-way.
  int error_number = 0;
  bool appended = false;
  {
    // The limit allows exactly 12 bytes beyond the record, so the append writes 12 bytes of its
    // line and stops there.
    const testing::FileSizeLimit full_disk(size_before + 12);
    ASSERT_TRUE(full_disk.set());
    appended = RecordAppender(dir_.path()).append(photo("00003.jpg", "c", 30), &error_number);
  }
  EXPECT_FALSE(appended);
  EXPECT_EQ(error_number, ENOSPC);
  // Those 12 bytes remain: a line with no end, which the next read drops.
  ASSERT_EQ(fs::file_size(record_path()), size_before + 12);  // a torn line at the end

  // A read taken right away shows only the two written photos, the torn line being dropped.
  EXPECT_EQ(read_album_record(dir_.path(), bob_7).record.photos, record_.photos);
  // The torn line is closed off, so the next line stands on its own.
  const RecordedPhoto fourth = photo("00004.jpg", "d", 40);
  ASSERT_TRUE(RecordAppender(dir_.path()).append(fourth));
  const RecordOnDisk read = read_album_record(dir_.path(), bob_7);
  EXPECT_EQ(read.found, RecordFound::same_album);
  // The torn 00003 line is still gone, while fourth follows the written photos as a line of its
  // own.
  EXPECT_EQ(read.record.photos, (std::vector<RecordedPhoto>{record_.photos[0], record_.photos[1], fourth}));
}

// A job's appender keeps the record open between photos; a write cut short
// on the way closes it, and the next append reads the torn end afresh.
TEST_F(AlbumRecordOnDisk, AnAppenderAddsLineAfterLineAndGetsOverACutShortWrite) {
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  RecordAppender appender(dir_.path());
  const RecordedPhoto third = photo("00003.jpg", "c", 30);
  ASSERT_TRUE(appender.append(third));
  // Measured after third was appended, so the limit applies to the next line only.
  const auto size_before = static_cast<rlim_t>(fs::file_size(record_path()));

  int error_number = 0;
  bool appended = false;
  {
    const testing::FileSizeLimit full_disk(size_before + 12);
    ASSERT_TRUE(full_disk.set());
    // The same open appender meets the cut-short write.
    appended = appender.append(photo("00004.jpg", "d", 40), &error_number);
  }
  EXPECT_FALSE(appended);
  EXPECT_EQ(error_number, ENOSPC);

  const RecordedPhoto fifth = photo("00005.jpg", "e", 50);
  const RecordedPhoto sixth = photo("00006.jpg", "f", 60);
  ASSERT_TRUE(appender.append(fifth));
  ASSERT_TRUE(appender.append(sixth));
  ASSERT_TRUE(appender.close());
  const RecordOnDisk read = read_album_record(dir_.path(), bob_7);
  EXPECT_EQ(read.found, RecordFound::same_album);
  EXPECT_EQ(read.record.photos,
            (std::vector<RecordedPhoto>{record_.photos[0], record_.photos[1], third, fifth, sixth}));
}

TEST_F(AlbumRecordOnDisk, AppendAfterAKilledRunsTornLineKeepsTheNewLine) {
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  // The first 20 bytes of a photo line with no line end, like those a run killed mid-write would
  // leave.
  const std::string torn = recorded_photo_line(photo("00003.jpg")).substr(0, 20);
  {
    // Written around the appender, straight onto the file's end.
    const int fd = ::open(record_path().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, torn.data(), torn.size()), static_cast<ssize_t>(torn.size()));
    ::close(fd);
  }
  const RecordedPhoto fourth = photo("00004.jpg", "d", 40);
  ASSERT_TRUE(RecordAppender(dir_.path()).append(fourth));
  // The fresh appender's line follows the torn one's remains, and only the torn line is dropped.
  EXPECT_EQ(read_album_record(dir_.path(), bob_7).record.photos,
            (std::vector<RecordedPhoto>{record_.photos[0], record_.photos[1], fourth}));
}

TEST_F(AlbumRecordOnDisk, AFileOverTheCapIsUnreadableAndOneAtTheCapIsRead) {
  // Padded with NULs after the last line: they make one line without its
  // line end, which the reader drops; the file stays sparse.
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  // Extends the file to exactly the cap with zeros, which form the one unended line the comment
  // above describes.
  ASSERT_EQ(::truncate(record_path().c_str(), static_cast<off_t>(album_record_max_bytes)), 0);
  const RecordOnDisk at_cap = read_album_record(dir_.path(), bob_7);
  EXPECT_EQ(at_cap.found, RecordFound::same_album);
  EXPECT_EQ(at_cap.record.photos, record_.photos);

  ASSERT_EQ(::truncate(record_path().c_str(), static_cast<off_t>(album_record_max_bytes + 1)), 0);
  const RecordOnDisk over = read_album_record(dir_.path(), bob_7);
  EXPECT_EQ(over.found, RecordFound::unreadable);
  // One byte more and the file is refused whole with EFBIG, without any of its photos.
  EXPECT_EQ(over.error_number, EFBIG);
}

TEST_F(AlbumRecordOnDisk, WritingOverARecordReplacesItWholeAndLeavesNoTemporary) {
  // A photo beside the record, to show that a rewrite touches no other file.
  write_file(dir_.path() / "00001.jpg", "photo");
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  const AlbumRecord other{.album = {.site_user = "alice", .album_number = 3}, .photos = {photo("00001.jpg")}};
  ASSERT_TRUE(write_album_record(dir_.path(), other));
  EXPECT_EQ(read_file(record_path()), album_record_text(other));
  // The record's expected entry: its name and the size of the new text.
  const std::string record_entry = ".velmora-album " + std::to_string(album_record_text(other).size());
  // Only the photo and the new record remain, so no temporary of the rewrite stays behind.
  EXPECT_EQ(folder_listing(), (std::set<std::string>{"00001.jpg 5", record_entry}));
}

TEST_F(AlbumRecordOnDisk, AFailedWriteLeavesTheOldRecordAndNoTemporary) {
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  const std::set<std::string> before = folder_listing();
  // A full disk, stood in for by a file-size limit.
  {
    int error_number = 0;
    bool written = false;
    {
      // 16 bytes cannot hold even the new record's 23-byte header line, so the write has to fail
      // part-way.
      const testing::FileSizeLimit full_disk(16);
      ASSERT_TRUE(full_disk.set());
      written = write_album_record(dir_.path(), {.album = bob_7}, &error_number);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error_number, EFBIG);
    // The failed write's temporary is gone, so the listing matches the one taken before.
    EXPECT_EQ(folder_listing(), before);
    // The old record still holds its old text.
    EXPECT_EQ(read_file(record_path()), album_record_text(record_));
  }
  // A folder at the record's name: the rename fails.
  fs::remove(record_path());
  fs::create_directory(record_path());
  write_file(record_path() / "keep", "x");
  int error_number = 0;
  EXPECT_FALSE(write_album_record(dir_.path(), record_, &error_number));
  EXPECT_NE(error_number, 0);
  // The folder and its file are left as they were, and no temporary remains beside them.
  EXPECT_EQ(folder_listing(), (std::set<std::string>{".velmora-album/", ".velmora-album/keep 1"}));
}

TEST_F(AlbumRecordOnDisk, AReadOnlyFolderRefusesTheWriteAndKeepsTheOldRecord) {
  // Root ignores the folder's permission bits, so the refusal could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  ASSERT_TRUE(write_album_record(dir_.path(), record_));
  const std::set<std::string> before = folder_listing();
  fs::permissions(dir_.path(), fs::perms(0555));
  int error_number = 0;
  const bool written = write_album_record(dir_.path(), {.album = bob_7}, &error_number);
  // Restored before any check, so whatever the checks find, the temporary folder can still be
  // written to and removed.
  fs::permissions(dir_.path(), fs::perms(0755));
  EXPECT_FALSE(written);
  EXPECT_EQ(error_number, EACCES);
  EXPECT_EQ(folder_listing(), before);
  EXPECT_EQ(read_file(record_path()), album_record_text(record_));
}

// A killed run's leftover temporaries go; nothing else in the folder does,
// whatever its name looks like.
TEST_F(AlbumRecordOnDisk, LeftoverTemporariesGoAndNothingElse) {
  // Only a name of exactly ".velmora-album.", eight characters with no dash, then ".new" counts as
  // a temporary: a shorter middle, ".old", a dash, a missing leading dot and photo temporaries all
  // stay.
  const std::string kept[] = {
      ".velmora-album", ".velmora-album.abc.new",   ".velmora-album.abcdefgh.old", ".velmora-album.abcd-fgh.new",
      "00001.jpg",      ".00001.jpg.k3x9q2ab.part", "velmora-album.abcdefgh.new"};
  for (const std::string& name : kept) write_file(dir_.path() / name, "kept");
  write_file(dir_.path() / ".velmora-album.k3x9q2ab.new", "left by a killed run");
  // A link with a temporary's name: the link goes, and the photo it points to must stay as it was.
  fs::create_symlink(dir_.path() / "00001.jpg", dir_.path() / ".velmora-album.zzzzzzzz.new");
  EXPECT_TRUE(is_record_temporary(".velmora-album.k3x9q2ab.new"));
  remove_record_temporaries(dir_.path());
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>(std::begin(kept), std::end(kept)));
  EXPECT_EQ(read_file(dir_.path() / "00001.jpg"), "kept") << "the link was followed";
  // A folder that does not exist gives nothing to remove and must throw nothing.
  remove_record_temporaries(dir_.path() / "no such folder");  // nothing to do, nothing thrown
}

}  // namespace
}  // namespace velmora
