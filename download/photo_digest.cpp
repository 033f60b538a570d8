#include "download/photo_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace velmora {
namespace {

// A quarter of a megabyte a read: few calls for a photo of several MB, and
// little memory for each worker that checks one.
constexpr std::size_t digest_block_bytes = std::size_t{256} << 10;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Closes a descriptor when it goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The regular file at `path`, opened for reading without following a link;
// -1 for anything else. O_NONBLOCK: a pipe at the name would otherwise hold
// the open until something writes to it; it changes nothing for a file.
int open_regular_file(const std::filesystem::path& path, struct stat& status) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FileDigest {
  std::string text;        // as the record holds it
  std::uint64_t size = 0;  // the bytes that went into it
};

std::string lower_hex(const unsigned char* value, std::size_t length) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    text += hex[value[i] >> 4];
    text += hex[value[i] & 0xf];
  }
  return text;
}

// OpenSSL's SHA-256, looked up once for the process: with EVP_sha256() the
// library searches its providers again for every digest begun, a tenth of
// the cost of hashing a 200 KB photo. Kept until the process ends; nullptr
// when the library has none.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

struct Xxh3StateFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// One digest of either kind being made, fed bytes in file order.
class Digester {
 public:
  explicit Digester(DigestKind kind) : kind_(kind) {
    switch (kind) {
      case DigestKind::xxh128:
        xxh3_.reset(XXH3_createState());
        failed_ = !xxh3_ || XXH3_128bits_reset(xxh3_.get()) != XXH_OK;
        break;
      case DigestKind::sha256:
        sha256_.reset(EVP_MD_CTX_new());
        failed_ =
            !sha256_ || sha256_method() == nullptr || EVP_DigestInit_ex(sha256_.get(), sha256_method(), nullptr) != 1;
        break;
    }
  }

  void add(const void* bytes, std::size_t count) {
    if (failed_) return;
    switch (kind_) {
      case DigestKind::xxh128: failed_ = XXH3_128bits_update(xxh3_.get(), bytes, count) != XXH_OK; break;
      case DigestKind::sha256: failed_ = EVP_DigestUpdate(sha256_.get(), bytes, count) != 1; break;
    }
    size_ += count;
  }

  std::uint64_t size() const { return size_; }

  // The digest as the record holds it; nullopt when the library failed at
  // some point. Once only.
  std::optional<std::string> finish() {
    if (failed_) return std::nullopt;
    failed_ = true;
    switch (kind_) {
      case DigestKind::xxh128: {
        XXH128_canonical_t canonical;  // high half first, as the reference tool prints it
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(xxh3_.get()));
        return recorded_digest(DigestKind::xxh128, lower_hex(canonical.digest, sizeof canonical.digest));
      }
      case DigestKind::sha256: {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(sha256_.get(), value, &length) != 1) return std::nullopt;
        return recorded_digest(DigestKind::sha256, lower_hex(value, length));
      }
    }
    return std::nullopt;
  }

 private:
  DigestKind kind_;
  std::unique_ptr<XXH3_state_t, Xxh3StateFree> xxh3_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha256_;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// The digest of kind `kind` of everything read from `fd` up to its end, read
// a block at a time; nullopt on a read error.
std::optional<FileDigest> digest_of(int fd, DigestKind kind) {
  Digester digester(kind);
  const std::unique_ptr<unsigned char[]> block(new unsigned char[digest_block_bytes]);
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), digest_block_bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    digester.add(block.get(), static_cast<std::size_t>(got));
  }
  std::optional<std::string> text = digester.finish();
  if (!text) return std::nullopt;
  return FileDigest{.text = std::move(*text), .size = digester.size()};
}

}  // namespace

std::optional<std::string> file_digest(const std::filesystem::path& file, DigestKind kind) {
  struct stat status {};
  const OpenFile opened(open_regular_file(file, status));
  if (opened.fd() < 0) return std::nullopt;
  std::optional<FileDigest> digest = digest_of(opened.fd(), kind);
  if (!digest) return std::nullopt;
  return std::move(digest->text);
}

PhotoFileCheck check_photo_file(const std::filesystem::path& album_folder, const RecordedPhoto& photo) {
  PhotoFileCheck check;
  const std::optional<DigestKind> kind = recorded_digest_kind(photo.digest);
  if (!kind || !recordable_file_name(photo.file_name)) {
    check.state = PhotoFileState::unreadable;
    return check;
  }
  const int fd = ::open((album_folder / photo.file_name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW fails a link with ELOOP; a folder opens, and fails below.
    check.state = error == ENOENT  ? PhotoFileState::missing
                  : error == ELOOP ? PhotoFileState::not_a_file
                                   : PhotoFileState::unreadable;
    check.error_number = error == ENOENT || error == ELOOP ? 0 : error;
    return check;
  }
  const OpenFile opened(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    check.state = PhotoFileState::unreadable;
    check.error_number = errno;
    return check;
  }
  if (!S_ISREG(status.st_mode)) {
    check.state = PhotoFileState::not_a_file;
    return check;
  }
  check.size = static_cast<std::uint64_t>(status.st_size);
  if (check.size != photo.size) {
    check.state = PhotoFileState::size_differs;
    return check;
  }
  // Size and digest come from the same open file, and the size is counted
  // again on the bytes read: a file that grows or shrinks meanwhile fails.
  const std::optional<FileDigest> digest = digest_of(fd, *kind);
  if (!digest) {
    check.state = PhotoFileState::unreadable;
    check.error_number = errno;
    return check;
  }
  check.size = digest->size;
  check.state = digest->size != photo.size     ? PhotoFileState::size_differs
                : digest->text != photo.digest ? PhotoFileState::content_differs
                                               : PhotoFileState::intact;
  return check;
}

bool photo_still_intact(const std::filesystem::path& album_folder, const RecordedPhoto& photo) {
  return check_photo_file(album_folder, photo).state == PhotoFileState::intact;
}

std::optional<RecordedPhoto> intact_photo_for(const std::filesystem::path& album_folder, const AlbumRecord& record,
                                              std::string_view address) {
  for (auto photo = record.photos.rbegin(); photo != record.photos.rend(); ++photo) {
    if (photo->address == address && photo_still_intact(album_folder, *photo)) return *photo;
  }
  return std::nullopt;
}

std::optional<RecordedPhoto> recorded_photo_of_file(const std::filesystem::path& photo_file, std::string address) {
  struct stat status {};
  const OpenFile opened(open_regular_file(photo_file, status));
  if (opened.fd() < 0) return std::nullopt;
  std::optional<FileDigest> digest = digest_of(opened.fd(), DigestKind::xxh128);
  if (!digest) return std::nullopt;
  return RecordedPhoto{.address = std::move(address),
                       .file_name = photo_file.filename().string(),
                       .size = digest->size,
                       .digest = std::move(digest->text)};
}

struct WrittenPhotoDigest::Context {
  Digester digester{DigestKind::xxh128};
};

WrittenPhotoDigest::WrittenPhotoDigest() : context_(std::make_unique<Context>()) {}

WrittenPhotoDigest::~WrittenPhotoDigest() = default;

void WrittenPhotoDigest::add(std::string_view bytes) { context_->digester.add(bytes.data(), bytes.size()); }

std::optional<RecordedPhoto> WrittenPhotoDigest::recorded_photo(std::string address, std::string file_name) {
  std::optional<std::string> digest = context_->digester.finish();
  if (!digest) return std::nullopt;
  return RecordedPhoto{.address = std::move(address),
                       .file_name = std::move(file_name),
                       .size = context_->digester.size(),
                       .digest = std::move(*digest)};
}

}  // namespace velmora
