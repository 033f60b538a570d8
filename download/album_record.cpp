/*
 * Turns an album record into text and back, and keeps the record file in an album folder.
 * album_record_text and recorded_photo_line write lines whose text fields are escaped by
 * append_escaped, and parse_album_record reverses this through tab_fields, unescaped and the
 * strict field readers, rejecting damaged lines one by one. read_album_record reads the file
 * whole, with a size cap, into parse_album_record. write_album_record replaces the file through an
 * exclusive temporary, fsync and rename. RecordAppender keeps one descriptor open across appends
 * and remembers in torn_ whether the file's last byte is a line end; remove_record_temporaries
 * deletes temporaries left behind, by name only.
 */
#include "download/album_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "download/photo_files.h"
#include "download/photo_names.h"
#include "web/decimal_number.h"
#include "web/whole_writes.h"

namespace velmora {
namespace {

// Every record is written with this header; parse_album_record also accepts the version 1 line,
// and any other first line means the text is no record.
constexpr std::string_view header_line = "velmora album record 2";
// Read only: its digests are bare SHA-256 hex digits.
constexpr std::string_view first_version_header_line = "velmora album record 1";
constexpr std::string_view album_tag = "album";
constexpr std::string_view photo_tag = "photo";
// recorded_digest_kind checks a prefix and then exactly that many lower-case hex digits after it,
// so a full xxh128 digest is 7 + 32 = 39 bytes long.
constexpr std::string_view xxh128_prefix = "xxh128:";
constexpr std::string_view sha256_prefix = "sha256:";
constexpr std::size_t xxh128_hex_length = 32;
constexpr std::size_t sha256_hex_length = 64;

// Bytes 0x80 and above are not escaped, so GBK and UTF-8 pass through unchanged; unescaped uses
// the same test to reject such a byte standing bare.
bool escaped_byte(unsigned char byte) { return byte < 0x21 || byte == 0x7f || byte == '%'; }

void append_escaped(std::string& out, std::string_view field) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (escaped_byte(byte)) {
      out += '%';
      // High nibble, then low: a tab (0x09) becomes "%09", and "%" (0x25) becomes "%25".
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

// Accepts both cases even though the writer only emits upper-case digits; -1 marks a byte that is
// not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an escaped field; nullopt for a "%" without two hex digits
// after it, or a byte the writer always escapes standing bare.
std::optional<std::string> unescaped(std::string_view field) {
  std::string bytes;
  bytes.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte != '%') {
      if (escaped_byte(byte)) return std::nullopt;
      bytes += field[i];
      continue;
    }
    // A "%" needs two more bytes after it: in "ab%4", i is 2 and only 2 bytes remain, so the field
    // is rejected.
    if (field.size() - i < 3) return std::nullopt;
    const int high = hex_value(field[i + 1]);
    const int low = hex_value(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "%2F" gives 2 * 16 + 15 = 47, which is "/"; recordable_file_name then rejects
    // that name.
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

// Splits at every tab and keeps empty fields: "a\t\tb" gives three fields, and a line with no tab
// gives one. A stray tab therefore changes the field count, and the line is dropped.
std::vector<std::string_view> tab_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::optional<std::uint64_t> plain_decimal(std::string_view text) {
  const LeadingDecimal number = read_leading_decimal(text);
  // read_leading_decimal must consume the whole text as digits without flagging it too large;
  // empty text is rejected outright.
  if (text.empty() || number.digits != text.size() || number.too_large) return std::nullopt;
  return number.value;
}

std::optional<std::int32_t> album_number_from(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::optional<std::uint64_t> magnitude = plain_decimal(text);
  // A negative number may reach 2^31, so "-2147483648" is accepted but "2147483648" is not.
  const std::uint64_t most = negative ? std::uint64_t{INT32_MAX} + 1 : std::uint64_t{INT32_MAX};
  if (!magnitude || *magnitude > most) return std::nullopt;
  // The negation happens in 64 bits, so -(2^31) does not overflow before it is narrowed to 32
  // bits.
  const auto value = static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool lower_hex_digits(std::string_view digits, std::size_t count) {
  if (digits.size() != count) return false;
  for (const char c : digits) {
    // Upper-case hex digits are refused, because the writer only emits lower-case ones.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A photo line's digest field as RecordedPhoto holds it; nullopt when it is
// not one that `version` writes.
std::optional<std::string> digest_from_field(std::string_view field, int version) {
  // Version 1 holds 64 bare digits and gets the "sha256:" prefix added here; in version 2 the
  // field is kept as written once its kind checks out, so a prefixed digest on a version 1 line is
  // rejected.
  if (version == 1) {
    if (!lower_hex_digits(field, sha256_hex_length)) return std::nullopt;
    return recorded_digest(DigestKind::sha256, field);
  }
  if (!recorded_digest_kind(field)) return std::nullopt;
  return std::string(field);
}

std::optional<AlbumIdentity> album_from_line(std::string_view line) {
  const std::vector<std::string_view> fields = tab_fields(line);
  if (fields.size() != 3 || fields[0] != album_tag) return std::nullopt;
  std::optional<std::string> site_user = unescaped(fields[1]);
  const std::optional<std::int32_t> number = album_number_from(fields[2]);
  if (!site_user || !number) return std::nullopt;
  return AlbumIdentity{.site_user = std::move(*site_user), .album_number = *number};
}

std::optional<RecordedPhoto> photo_from_line(std::string_view line, int version) {
  const std::vector<std::string_view> fields = tab_fields(line);
  if (fields.size() != 5 || fields[0] != photo_tag) return std::nullopt;
  std::optional<std::string> address = unescaped(fields[1]);
  std::optional<std::string> file_name = unescaped(fields[2]);
  const std::optional<std::uint64_t> size = plain_decimal(fields[3]);
  std::optional<std::string> digest = digest_from_field(fields[4], version);
  // The NUL check comes after unescaping, since "%00" yields a NUL.
  if (!address || address->find('\0') != std::string::npos || !file_name || !recordable_file_name(*file_name) ||
      !size || !digest) {
    return std::nullopt;
  }
  return RecordedPhoto{
      .address = std::move(*address), .file_name = std::move(*file_name), .size = *size, .digest = std::move(*digest)};
}

// Takes the next line, without its "\n", off the front of `text`; nullopt
// when no whole line is left (a torn last line counts as none).
std::optional<std::string_view> take_line(std::string_view& text) {
  // Text after the last "\n" stays in `text`, and parse_album_record reports it as a torn line.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

std::filesystem::path record_path(const std::filesystem::path& album_folder) {
  return album_folder / album_record_file_name;
}

void set_error(int* error_number, int value) {
  if (error_number != nullptr) *error_number = value;
}

// The whole regular file open at `fd`, or nullopt with the reason in
// `error_number`: 0 when it is not a regular file, EFBIG when it holds more
// than album_record_max_bytes (checked on the bytes read, not only on the
// size the file claimed when it was opened).
std::optional<std::string> read_capped(int fd, int& error_number) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error_number = errno;
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error_number = 0;
    return std::nullopt;
  }
  // Rejects a file that is too large before reading any of it; the check inside the loop also
  // catches a file that grows while it is being read.
  if (static_cast<std::uint64_t>(status.st_size) > album_record_max_bytes) {
    error_number = EFBIG;
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_number = errno;
      return std::nullopt;
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > album_record_max_bytes) {
      error_number = EFBIG;
      return std::nullopt;
    }
  }
}

// Enough tries that only a folder that refuses new files ends the search.
constexpr int create_tries = 100;

// A new, empty temporary file for the record in `album_folder`, made
// exclusively (never an existing file, never through a link) and open for
// writing; -1 with errno when none can be made.
int create_temporary(const std::filesystem::path& album_folder, std::filesystem::path& path) {
  for (int attempt = 0; attempt < create_tries; ++attempt) {
    path = album_folder / (std::string(album_record_file_name) + "." + random_name_part() + ".new");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name collision leads to another random name; any other failure returns at once with
    // its errno. The 0666 mode is reduced by the process umask.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // After create_tries collisions the caller sees EEXIST.
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<DigestKind> recorded_digest_kind(std::string_view digest) {
  if (digest.starts_with(xxh128_prefix) && lower_hex_digits(digest.substr(xxh128_prefix.size()), xxh128_hex_length))
    return DigestKind::xxh128;
  if (digest.starts_with(sha256_prefix) && lower_hex_digits(digest.substr(sha256_prefix.size()), sha256_hex_length))
    return DigestKind::sha256;
  return std::nullopt;
}

std::string recorded_digest(DigestKind kind, std::string_view hex_digits) {
  // hex_digits is not checked here; the value reads back only if recorded_digest_kind accepts it.
  std::string digest(kind == DigestKind::xxh128 ? xxh128_prefix : sha256_prefix);
  digest += hex_digits;
  return digest;
}

bool recordable_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string recorded_photo_line(const RecordedPhoto& photo) {
  // The digest is appended unescaped; only a digest with a recorded_digest_kind reads back.
  std::string line(photo_tag);
  line += '\t';
  append_escaped(line, photo.address);
  line += '\t';
  append_escaped(line, photo.file_name);
  line += '\t';
  line += std::to_string(photo.size);
  line += '\t';
  line += photo.digest;
  line += '\n';
  return line;
}

std::string album_record_text(const AlbumRecord& record) {
  // Always the version 2 header, so rewriting a version 1 record upgrades it while keeping its
  // "sha256:" digests.
  std::string text(header_line);
  text += '\n';
  text += album_tag;
  text += '\t';
  append_escaped(text, record.album.site_user);
  text += '\t';
  text += std::to_string(record.album.album_number);
  text += '\n';
  for (const RecordedPhoto& photo : record.photos) text += recorded_photo_line(photo);
  return text;
}

std::optional<AlbumRecord> parse_album_record(std::string_view text, std::vector<int>* damaged_lines) {
  const std::optional<std::string_view> header = take_line(text);
  if (!header || (*header != header_line && *header != first_version_header_line)) return std::nullopt;
  const int version = *header == header_line ? 2 : 1;
  const std::optional<std::string_view> album_line = take_line(text);
  if (!album_line) return std::nullopt;
  std::optional<AlbumIdentity> album = album_from_line(*album_line);
  if (!album) return std::nullopt;

  // Every sound line in order, with a line that a later one replaces left
  // empty and dropped at the end: a record downloaded again many times stays
  // linear to read.
  std::vector<std::optional<RecordedPhoto>> lines;
  std::unordered_map<std::string, std::size_t> line_of_name;
  int line_number = 2;
  while (const std::optional<std::string_view> line = take_line(text)) {
    ++line_number;
    std::optional<RecordedPhoto> photo = photo_from_line(*line, version);
    if (!photo) {
      if (damaged_lines != nullptr) damaged_lines->push_back(line_number);
      continue;
    }
    // With file names a, b, a, the first slot is reset and the map points at index 2, so the
    // photos come out as b, a.
    const auto [known, added] = line_of_name.try_emplace(photo->file_name, lines.size());
    if (!added) {
      lines[known->second].reset();
      known->second = lines.size();
    }
    lines.push_back(std::move(photo));
  }
  // Unread text left after the loop is a last line with no "\n", numbered one past the last whole
  // line.
  if (!text.empty() && damaged_lines != nullptr) damaged_lines->push_back(line_number + 1);
  AlbumRecord record{.album = std::move(*album)};
  // Each surviving photo has exactly one map entry, so this is the exact final count.
  record.photos.reserve(line_of_name.size());
  for (std::optional<RecordedPhoto>& photo : lines) {
    if (photo) record.photos.push_back(std::move(*photo));
  }
  return record;
}

int recorded_photo_count(const AlbumRecord& record) {
  // The views point into record.photos, which outlives the set; two files from the same address
  // count once.
  std::unordered_set<std::string_view> addresses;
  for (const RecordedPhoto& photo : record.photos) addresses.insert(photo.address);
  return static_cast<int>(addresses.size());
}

RecordOnDisk read_album_record(const std::filesystem::path& album_folder, const AlbumIdentity& album) {
  RecordOnDisk on_disk;
  // O_NONBLOCK: a pipe at the record's name would otherwise hold the open
  // until something writes to it. It changes nothing for a regular file.
  const int fd = ::open(record_path(album_folder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file leaves found as none. A link at the record's name fails with ELOOP under
    // O_NOFOLLOW and ends up unreadable.
    if (errno == ENOENT) return on_disk;
    on_disk.found = RecordFound::unreadable;
    on_disk.error_number = errno;
    return on_disk;
  }
  std::optional<std::string> text = read_capped(fd, on_disk.error_number);
  ::close(fd);
  std::optional<AlbumRecord> record;
  // Once the album line parses, the parser always returns a record, so damaged_lines is only
  // filled for same_album and other_album; when parsing fails, error_number keeps its 0.
  if (text) record = parse_album_record(*text, &on_disk.damaged_lines);
  if (!record) {
    on_disk.found = RecordFound::unreadable;
    return on_disk;
  }
  on_disk.found = record->album == album ? RecordFound::same_album : RecordFound::other_album;
  on_disk.record = std::move(*record);
  return on_disk;
}

bool write_album_record(const std::filesystem::path& album_folder, const AlbumRecord& record, int* error_number) {
  std::filesystem::path temporary;
  const int fd = create_temporary(album_folder, temporary);
  if (fd < 0) {
    set_error(error_number, errno);
    return false;
  }
  // The data is flushed before the rename, so the record's name never points at unwritten bytes.
  bool ok = write_all(fd, album_record_text(record)) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  // A close error counts only if nothing failed before it, so the first error is the one reported.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // rename atomically replaces whatever sits at the record's name, a symlink included.
  if (ok && ::rename(temporary.c_str(), record_path(album_folder).c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    set_error(error_number, error);
    return false;
  }
  // The rename lasts through a crash only once the folder itself is flushed.
  const int folder = ::open(album_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

RecordAppender::~RecordAppender() { close(); }

bool RecordAppender::close(int* error_number) {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // fd_ is cleared before the close, so a second call, or the destructor after close, returns true
  // without closing again.
  fd_ = -1;
  if (::close(fd) == 0) return true;
  set_error(error_number, errno);
  return false;
}

bool RecordAppender::append(const RecordedPhoto& photo, int* error_number) {
  // Closing on failure makes the next append reopen the file and check its last byte again.
  const auto failed = [this, error_number](int error) {
    close();
    set_error(error_number, error);
    return false;
  };
  if (fd_ < 0) {
    // Read as well as append: the last byte tells whether a torn line is left.
    fd_ = ::open(record_path(album_folder_).c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return failed(errno);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return failed(errno);
    if (!S_ISREG(status.st_mode)) return failed(EINVAL);
    torn_ = false;
    if (status.st_size > 0) {
      char last = '\n';
      ssize_t got;
      do {
        // Reads only the last byte. A result of 0, meaning the file has shrunk since fstat, counts
        // as not torn.
        got = ::pread(fd_, &last, 1, status.st_size - 1);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return failed(errno);
      torn_ = got == 1 && last != '\n';
    }
  }
  std::string bytes;
  // The newline that closes a torn line goes out in the same write as the new line.
  if (torn_) bytes += '\n';
  bytes += recorded_photo_line(photo);
  ssize_t written;
  do {
    written = ::write(fd_, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return failed(errno);
  // Cut short, the line is torn; reopened, the record is read again for it.
  if (static_cast<std::size_t>(written) != bytes.size()) return failed(ENOSPC);
  torn_ = false;
  return true;
}

bool is_record_temporary(std::string_view name) {
  const std::string prefix = std::string(album_record_file_name) + ".";
  constexpr std::string_view suffix = ".new";
  // ".velmora-album." is 15 bytes, followed by the random part and ".new"; any other length cannot
  // be a temporary.
  if (name.size() != prefix.size() + temporary_random_length + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), temporary_random_length))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

void remove_record_temporaries(const std::filesystem::path& album_folder) {
  std::error_code ec;
  // The error_code overloads do not throw; a missing or unreadable folder just ends the cleanup.
  std::filesystem::directory_iterator entries(album_folder, ec);
  if (ec) return;
  std::vector<std::filesystem::path> stale;
  for (const auto& entry : entries)
    if (is_record_temporary(entry.path().filename().string())) stale.push_back(entry.path());
  // Paths are collected first so the directory is not changed during iteration; remove deletes a
  // symlink itself, and its errors are ignored.
  for (const auto& path : stale) std::filesystem::remove(path, ec);
}

}  // namespace velmora
