#include "download/photo_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string sha256;
  std::uint64_t size = 0;  // the bytes that went into it
};

// 64 lower-case hex digits of the digest `context` has made so far; nullopt
// when the library fails.
std::optional<std::string> finish_hex(EVP_MD_CTX* context) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, value, &length) != 1) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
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

std::unique_ptr<EVP_MD_CTX, MdCtxFree> new_sha256() {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (context && (sha256_method() == nullptr || EVP_DigestInit_ex(context.get(), sha256_method(), nullptr) != 1))
    context.reset();
  return context;
}

// The SHA-256 of everything read from `fd` up to its end, read a block at a
// time; nullopt on a read error.
std::optional<FileDigest> digest_of(int fd) {
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context = new_sha256();
  if (!context) return std::nullopt;
  FileDigest digest;
  const std::unique_ptr<unsigned char[]> block(new unsigned char[digest_block_bytes]);
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), digest_block_bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), block.get(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
    digest.size += static_cast<std::uint64_t>(got);
  }
  std::optional<std::string> sha256 = finish_hex(context.get());
  if (!sha256) return std::nullopt;
  digest.sha256 = std::move(*sha256);
  return digest;
}

}  // namespace

std::optional<std::string> file_sha256(const std::filesystem::path& file) {
  struct stat status {};
  const OpenFile opened(open_regular_file(file, status));
  if (opened.fd() < 0) return std::nullopt;
  std::optional<FileDigest> digest = digest_of(opened.fd());
  if (!digest) return std::nullopt;
  return std::move(digest->sha256);
}

bool photo_still_intact(const std::filesystem::path& album_folder, const RecordedPhoto& photo) {
  if (!recordable_file_name(photo.file_name)) return false;
  struct stat status {};
  const OpenFile opened(open_regular_file(album_folder / photo.file_name, status));
  if (opened.fd() < 0 || static_cast<std::uint64_t>(status.st_size) != photo.size) return false;
  // Size and digest come from the same open file, and the size is counted
  // again on the bytes read: a file that grows or shrinks meanwhile fails.
  const std::optional<FileDigest> digest = digest_of(opened.fd());
  return digest && digest->size == photo.size && digest->sha256 == photo.sha256;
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
  std::optional<FileDigest> digest = digest_of(opened.fd());
  if (!digest) return std::nullopt;
  return RecordedPhoto{.address = std::move(address),
                       .file_name = photo_file.filename().string(),
                       .size = digest->size,
                       .sha256 = std::move(digest->sha256)};
}

struct WrittenPhotoDigest::Context {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha256 = new_sha256();
  std::uint64_t size = 0;
  bool failed = false;  // the library failed: no digest to give
};

WrittenPhotoDigest::WrittenPhotoDigest() : context_(std::make_unique<Context>()) {
  context_->failed = !context_->sha256;
}

WrittenPhotoDigest::~WrittenPhotoDigest() = default;

void WrittenPhotoDigest::add(std::string_view bytes) {
  if (context_->failed) return;
  context_->failed = EVP_DigestUpdate(context_->sha256.get(), bytes.data(), bytes.size()) != 1;
  context_->size += bytes.size();
}

std::optional<RecordedPhoto> WrittenPhotoDigest::recorded_photo(std::string address, std::string file_name) {
  if (context_->failed) return std::nullopt;
  context_->failed = true;  // a digest is finished once
  std::optional<std::string> sha256 = finish_hex(context_->sha256.get());
  if (!sha256) return std::nullopt;
  return RecordedPhoto{.address = std::move(address),
                       .file_name = std::move(file_name),
                       .size = context_->size,
                       .sha256 = std::move(*sha256)};
}

}  // namespace velmora
