// The digests of photo files (XXH3 for new records, SHA-256 for records of
// version 1), and which recorded photos still count as saved: only a file the
// program made, unchanged since.
#include "download/photo_digest.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "download/album_record.h"
#include "support/test_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::picture_bytes;
using testing::write_file;

class PhotoDigest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, std::string_view bytes) {
    const fs::path path = dir_.path() / name;
    write_file(path, bytes);
    return path;
  }

  testing::TempDir dir_;
};

TEST_F(PhotoDigest, IsTheStandardXxh3OrSha256OfTheWholeFile) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* xxh128;  // as xxhsum -H2 prints it
    const char* sha256;
  };
  const Case cases[] = {
      {"empty", "", "99aa06d3014798d86001c324468d497f",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "06b05ab6733a618578af5f94892f3950",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"a million a", std::string(1000000, 'a'), "a545df8e384a9579b1fd6fae5285c4eb",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Some 3 MB of bytes that differ from block to block, not a whole
      // number of blocks: a block read twice, skipped or cut shows. The
      // digests were made with the reference command-line tools.
      {"3 MB of picture bytes", picture_bytes(1, 1, 3000017), "026fb21dfeadf7c0b89f6ca87a5a4955",
       "5faf8997e0151552c6af93543eef1f6ca5655093575650b798cef83a6c0ab1d0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file("00001.jpg", c.bytes);
    const std::string xxh128 = std::string("xxh128:") + c.xxh128;
    EXPECT_EQ(file_digest(path, DigestKind::xxh128), xxh128);
    EXPECT_EQ(file_digest(path, DigestKind::sha256), std::string("sha256:") + c.sha256);
    // A photo is recorded with XXH3.
    const std::optional<RecordedPhoto> entry = recorded_photo_of_file(path, "http://p.example/1/big.jpg");
    ASSERT_TRUE(entry.has_value());
    const RecordedPhoto expected{
        .address = "http://p.example/1/big.jpg", .file_name = "00001.jpg", .size = c.bytes.size(), .digest = xxh128};
    EXPECT_EQ(*entry, expected);
    // The same bytes told as they are written, in runs of uneven sizes (an
    // empty one too), give the same entry without the file.
    WrittenPhotoDigest written;
    const std::size_t runs[] = {0, 1, 63, 5120, 7777, 65536};
    for (std::size_t at = 0, run = 0; at < c.bytes.size(); at += runs[run % 6], ++run)
      written.add(std::string_view(c.bytes).substr(at, runs[run % 6]));
    EXPECT_EQ(written.recorded_photo("http://p.example/1/big.jpg", "00001.jpg"), expected);
  }
}

TEST_F(PhotoDigest, OnlyARegularFileHasOne) {
  const fs::path real = file("00001.jpg", "abc");
  fs::create_symlink(real, dir_.path() / "link.jpg");
  fs::create_symlink("gone", dir_.path() / "dangling.jpg");
  fs::create_directory(dir_.path() / "folder.jpg");
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.jpg").c_str(), 0600), 0);  // must not hold the call
  for (const char* name : {"link.jpg", "dangling.jpg", "folder.jpg", "pipe.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(file_digest(dir_.path() / name, DigestKind::xxh128).has_value());
    EXPECT_FALSE(file_digest(dir_.path() / name, DigestKind::sha256).has_value());
    EXPECT_FALSE(recorded_photo_of_file(dir_.path() / name, "a").has_value());
  }
}

// A photo saved and recorded, then whatever befell its file before the next
// download of the album looked for it. `sha256_entry_` is the same photo as a
// record of version 1 names it.
class IntactPhoto : public PhotoDigest {
 protected:
  void SetUp() override {
    file(name_, bytes_);
    const std::optional<RecordedPhoto> entry = recorded_photo_of_file(dir_.path() / name_, address_);
    ASSERT_TRUE(entry.has_value());
    entry_ = *entry;
    record_ = AlbumRecord{.album = {.site_user = "bob", .album_number = 7}, .photos = {entry_}};
    sha256_entry_ = entry_;
    sha256_entry_.digest = file_digest(dir_.path() / name_, DigestKind::sha256).value_or("");
  }

  std::optional<RecordedPhoto> found() const { return intact_photo_for(dir_.path(), record_, address_); }

  const std::string name_ = "00001.jpg";
  const std::string address_ = "http://p.example/1/big.jpg";
  const std::string bytes_ = picture_bytes(7, 1, 300000);
  RecordedPhoto entry_;
  RecordedPhoto sha256_entry_;
  AlbumRecord record_;
};

TEST_F(IntactPhoto, AnUnchangedFileIsFoundUnderItsAddressOnly) {
  EXPECT_TRUE(photo_still_intact(dir_.path(), entry_));
  EXPECT_TRUE(photo_still_intact(dir_.path(), sha256_entry_));
  EXPECT_EQ(found(), entry_);
  EXPECT_FALSE(intact_photo_for(dir_.path(), record_, "http://p.example/2/big.jpg").has_value());
  EXPECT_FALSE(intact_photo_for(dir_.path(), record_, address_ + " ").has_value());
}

TEST_F(IntactPhoto, AFileChangedOrReplacedSinceIsNot) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& photo, const std::string& bytes);
  };
  const Case cases[] = {
      {"a byte changed, same size",
       [](const fs::path& p, const std::string& b) {
         std::string changed = b;
         changed[changed.size() / 2] ^= 1;
         write_file(p, changed);
       }},
      {"the last byte changed",
       [](const fs::path& p, const std::string& b) {
         std::string changed = b;
         changed.back() ^= 0x80;
         write_file(p, changed);
       }},
      {"a byte added", [](const fs::path& p, const std::string& b) { write_file(p, b + "x"); }},
      {"cut short", [](const fs::path& p, const std::string& b) { write_file(p, b.substr(0, b.size() - 1)); }},
      {"emptied", [](const fs::path& p, const std::string&) { write_file(p, ""); }},
      {"removed", [](const fs::path& p, const std::string&) { fs::remove(p); }},
      {"another picture of the same size under the name",
       [](const fs::path& p, const std::string& b) { write_file(p, picture_bytes(8, 1, b.size())); }},
      {"a folder at the name",
       [](const fs::path& p, const std::string&) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      // The very bytes, but behind a link: a link is never followed, so the
      // download cannot be led to count a file outside the folder.
      {"a link to an identical copy",
       [](const fs::path& p, const std::string& b) {
         fs::remove(p);
         write_file(p.parent_path() / "copy", b);
         fs::create_symlink(p.parent_path() / "copy", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(dir_.path() / name_, bytes_);
    EXPECT_FALSE(photo_still_intact(dir_.path(), entry_));
    EXPECT_FALSE(photo_still_intact(dir_.path(), sha256_entry_));
    EXPECT_FALSE(found().has_value());
    // Back as it was, for the next case.
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    file(name_, bytes_);
    ASSERT_EQ(found(), entry_);
  }
}

TEST_F(IntactPhoto, ADigestOfNoKnownKindNeverMatches) {
  const std::string xxh128_digits = entry_.digest.substr(7);
  std::string upper_digits = xxh128_digits;
  for (char& c : upper_digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string digest;
  };
  const Case cases[] = {
      {"no kind", xxh128_digits},
      {"an unknown kind", "xxh64:" + xxh128_digits},
      {"upper-case digits", "xxh128:" + upper_digits},
      {"the value of one kind named as the other", "sha256:" + xxh128_digits},
      {"a digit short", entry_.digest.substr(0, entry_.digest.size() - 1)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedPhoto photo = entry_;
    photo.digest = c.digest;
    EXPECT_FALSE(photo_still_intact(dir_.path(), photo));
  }
}

TEST_F(IntactPhoto, AFileNameOutsideTheFolderIsNeverLookedUp) {
  // The very bytes one folder up, and a record entry that names them there.
  const fs::path album_folder = dir_.path() / "album";
  fs::create_directory(album_folder);
  RecordedPhoto outside = entry_;
  outside.file_name = "../" + name_;
  EXPECT_FALSE(photo_still_intact(album_folder, outside));
  outside.file_name = (dir_.path() / name_).string();  // an absolute path
  EXPECT_FALSE(photo_still_intact(album_folder, outside));
}

TEST_F(IntactPhoto, TheLatestIntactEntryForTheAddressWins) {
  // The same picture saved again by a later run under another name.
  file("00001-001.jpg", bytes_);
  RecordedPhoto later = entry_;
  later.file_name = "00001-001.jpg";
  record_.photos.push_back(later);
  record_.photos.push_back(*recorded_photo_of_file(file("00002.jpg", "other photo"), "http://p.example/2/big.jpg"));
  EXPECT_EQ(found(), later);

  // The later file gone: the earlier one still serves.
  fs::remove(dir_.path() / "00001-001.jpg");
  EXPECT_EQ(found(), entry_);

  // The later file back but changed: the earlier intact one still serves,
  // and with that gone too nothing does.
  file("00001-001.jpg", "something else");
  EXPECT_EQ(found(), entry_);
  fs::remove(dir_.path() / name_);
  EXPECT_FALSE(found().has_value());
}

}  // namespace
}  // namespace velmora
