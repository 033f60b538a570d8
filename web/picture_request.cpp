#include "web/picture_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <optional>
#include <vector>

#include "text/gbk_text.h"
#include "web/content_decoding.h"
#include "web/decimal_number.h"
#include "web/http_limits.h"
#include "web/http_transfer.h"
#include "web/request_handle.h"
#include "web/retry_after.h"
#include "web/url.h"
#include "web/whole_writes.h"

namespace velmora {

namespace {

constexpr const char* header_block =
    "Accept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";
// Progress is reported per block of this size at most, whatever the size of
// the reads underneath.
constexpr std::size_t block_size = 5120;
// Reads this large keep the transfer as fast as a plain download to disk; the
// blocks above are cut out of them.
constexpr long receive_buffer_size = 256 * 1024;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// The leading decimal number of a header value, after its blanks, in full;
// nullopt when there is none or it is too large for 64 bits. The declared
// length is read this way for the check that the body is whole.
std::optional<std::uint64_t> read_full_length(std::string_view value) {
  const std::size_t start = value.find_first_not_of(" \t");
  const LeadingDecimal number = read_leading_decimal(value.substr(std::min(start, value.size())));
  if (number.digits == 0 || number.too_large) return std::nullopt;
  return number.value;
}

// The same number as a 32-bit number; 0 when it is missing or too large for
// one.
std::int32_t read_header_number(std::string_view value) {
  const std::optional<std::uint64_t> number = read_full_length(value);
  return number && *number <= INT32_MAX ? static_cast<std::int32_t>(*number) : 0;
}

// Where the picture goes: a file opened by its path once the answer has
// come, or the caller's open file, written as it is.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(&path) {}
  explicit OutputFile(const PictureFile& file) : fd_(file.fd), written_(&file.written) {}
  ~OutputFile() { close(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Ready for the picture's first byte. A file named by its path is opened
  // for writing and emptied now: a link at the path is not followed, and
  // anything but a regular file of its own (a pipe, a device, a folder, a
  // file with a second name elsewhere) is refused before a byte is written
  // or truncated. The caller's file is the caller's to have made safely: it
  // was created for this picture, so there is nothing to check or empty.
  bool open() {
    if (path_ == nullptr) {
      if (fd_ >= 0) return true;
      error_ = EBADF;
      return false;
    }
    fd_ = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = errno;
      return false;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
      error_ = errno;
    } else if (!S_ISREG(status.st_mode) || status.st_nlink > 1) {
      error_ = EINVAL;  // not a regular file of its own: the system has no word for that
    } else if (::ftruncate(fd_, 0) != 0) {
      error_ = errno;
    } else {
      return true;
    }
    close();
    return false;
  }
  // Plain writes reach the system at once, so a process that is killed leaves
  // every block written so far in the file. False when a byte could not be
  // written; the rest is not tried again. Only bytes that reached the file
  // are told to the caller's listener.
  bool write_all(const char* data, std::size_t size) {
    if (!velmora::write_all(fd_, std::string_view(data, size))) {
      error_ = errno;
      return false;
    }
    if (written_ == nullptr || !*written_) return true;
    try {
      (*written_)(std::string_view(data, size));
      return true;
    } catch (...) {
      // The listener could not take them (out of memory): what it made of
      // the file so far is of no use, so the file is not either.
      error_ = ENOMEM;
      return false;
    }
  }
  // The system's error number of the last failed open or write.
  int error() const { return error_; }
  // Done with the file: one opened here is closed; the caller's stays open.
  void close() {
    if (path_ != nullptr && fd_ >= 0) ::close(fd_);
    if (path_ != nullptr) fd_ = -1;
  }

 private:
  const std::string* path_ = nullptr;  // null: the caller's file
  int fd_ = -1;
  const std::function<void(std::string_view)>* written_ = nullptr;
  int error_ = 0;
};

// Ends a transfer whose body comes slower than a floor, on average over a
// sliding window: a trickle is never silent, so the idle timer never ends it.
// Only body bytes count, so a header sent a byte at a time is caught too.
class SpeedFloor {
 public:
  SpeedFloor(std::uint64_t bytes_per_second, std::chrono::milliseconds window)
      : bytes_per_second_(bytes_per_second), window_(window) {}
  // A request goes out: the window starts afresh.
  void restart() {
    samples_.clear();
    samples_.push_back({std::chrono::steady_clock::now(), 0});
  }
  // `received` body bytes so far in this request; true once the floor is broken.
  bool broken(std::uint64_t received) {
    if (bytes_per_second_ == 0 || window_.count() <= 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (samples_.empty()) samples_.push_back({now, received});
    // A sample every eighth of the window keeps the window sliding.
    if (now - samples_.back().at >= window_ / 8) samples_.push_back({now, received});
    while (samples_.size() >= 2 && now - samples_[1].at >= window_) samples_.pop_front();
    const Sample& oldest = samples_.front();
    if (now - oldest.at < window_) return false;
    const double seconds = std::chrono::duration<double>(now - oldest.at).count();
    fired_ = static_cast<double>(received - oldest.received) < static_cast<double>(bytes_per_second_) * seconds;
    return fired_;
  }
  bool fired() const { return fired_; }

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t received;
  };
  std::uint64_t bytes_per_second_;
  std::chrono::milliseconds window_;
  std::deque<Sample> samples_;
  bool fired_ = false;
};

struct PictureTransfer {
  PictureTransfer(const std::vector<curl_socket_t>* sockets, OutputFile& output, std::int32_t value,
                  const ProgressCallback& callback, const PictureRequestLimits& limits, const CutCheck& cut_check)
      : acknowledged(sockets),
        file(output),
        user_value(value),
        progress(callback),
        idle(limits.idle),
        speed(limits.minimum_bytes_per_second, limits.speed_window),
        max_bytes(limits.max_bytes),
        deadline(std::chrono::steady_clock::now() + limits.total),
        cut(cut_check) {}

  AcknowledgedReads acknowledged;  // on a kept handle's connections
  OutputFile& file;                // opened for the final answer alone
  std::int32_t user_value;
  const ProgressCallback& progress;
  http::IdleTimer idle;
  SpeedFloor speed;
  std::uint64_t max_bytes;
  std::chrono::steady_clock::time_point deadline;  // of the whole attempt
  const CutCheck& cut;
  // Why the transfer was ended from here, besides the idle and speed limits.
  bool too_large = false;
  bool timed_out = false;
  bool stopped = false;

  // The answer being read.
  long status = 0;
  bool has_location = false;
  std::int32_t declared_length = 0;
  std::optional<std::uint64_t> full_length;
  bool declared_length_seen = false;
  bool chunked = false;
  std::string content_encoding;
  bool redirecting = false;
  // The first Retry-After and Date values, for a refusing answer.
  std::optional<std::string> retry_after;
  std::optional<std::string> date;

  // The final answer.
  bool answered = false;
  bool file_failed = false;
  long final_status = 0;
  std::int32_t total = 0;
  // Set when the answer is compressed; the file gets what it decodes to.
  std::optional<http::BodyDecoder> decoder;
  bool undecodable = false;  // a coding not offered, or a body that does not decode
  bool write_failed = false;
  std::uint64_t stored = 0;    // bytes of picture written to the file
  std::uint64_t received = 0;  // bytes of body as they crossed the wire, in the blocks reported
  std::uint64_t arrived = 0;   // the same, counted as they arrive (the block under way included)
  std::size_t unreported = 0;  // bytes handed to the file, short of a block to report
  std::chrono::steady_clock::time_point start;
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Ends one header block: an interim answer is skipped, a redirect is noted
// for the loop below, anything else is the answer, and only now is the file
// opened, so that an address that cannot be reached leaves it untouched.
bool finish_header_block(PictureTransfer& transfer) {
  if (transfer.status >= 100 && transfer.status < 200) return true;
  if (is_followed_redirect(transfer.status) && transfer.has_location) {
    transfer.redirecting = true;
    return true;
  }
  if (!transfer.file.open()) {
    transfer.file_failed = true;
    return false;
  }
  transfer.answered = true;
  transfer.final_status = transfer.status;
  transfer.total = transfer.declared_length;
  transfer.start = std::chrono::steady_clock::now();
  if (transfer.full_length && *transfer.full_length > transfer.max_bytes) {
    // Not worth a byte: the file stays empty.
    transfer.too_large = true;
    return false;
  }
  const std::optional<http::ContentCoding> coding = http::content_coding(transfer.content_encoding);
  if (!coding) {
    // Kept as it came, but it is not the picture.
    transfer.undecodable = true;
  } else if (*coding != http::ContentCoding::identity) {
    transfer.decoder.emplace(*coding, [&transfer](const char* data, std::size_t size) {
      // Counted on what the body decodes to: a few MB of gzip can inflate
      // to many GB.
      if (size > transfer.max_bytes - transfer.stored) {
        transfer.too_large = true;
        return false;
      }
      if (!transfer.file.write_all(data, size)) transfer.write_failed = true;
      transfer.stored += size;
      return !transfer.write_failed;
    });
  }
  return true;
}

// A header line's value without its line end.
std::string header_value(std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return std::string(value);
}

bool header_names_chunked(std::string_view value) { return ascii_lower(value).find("chunked") != std::string::npos; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  transfer->idle.note_activity();
  const std::string_view line(data, size * count);
  // Lines after the answer's header (trailers of a chunked body) change nothing.
  if (transfer->answered) return size * count;
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    transfer->acknowledged.head();
    // "HTTP/1.1 200 OK": the status is the number after the first blank.
    const std::size_t blank = line.find(' ');
    transfer->status = blank == std::string_view::npos ? 0 : read_header_number(line.substr(blank + 1));
    transfer->has_location = false;
    transfer->declared_length = 0;
    transfer->full_length.reset();
    transfer->declared_length_seen = false;
    transfer->chunked = false;
    transfer->content_encoding.clear();
    transfer->redirecting = false;
    transfer->retry_after.reset();
    transfer->date.reset();
  } else if (line == "\r\n" || line == "\n") {
    if (!finish_header_block(*transfer)) return 0;
  } else if (starts_with_ignoring_case(line, "location:")) {
    transfer->has_location = true;
  } else if (starts_with_ignoring_case(line, "content-length:") && !transfer->declared_length_seen) {
    transfer->declared_length_seen = true;
    transfer->declared_length = read_header_number(line.substr(15));
    transfer->full_length = read_full_length(line.substr(15));
  } else if (starts_with_ignoring_case(line, "transfer-encoding:")) {
    transfer->chunked = transfer->chunked || header_names_chunked(line.substr(18));
  } else if (starts_with_ignoring_case(line, "content-encoding:")) {
    // Several lines make one list, which is more than this request offered.
    if (!transfer->content_encoding.empty()) transfer->content_encoding += ",";
    transfer->content_encoding += line.substr(17);
  } else if (starts_with_ignoring_case(line, "retry-after:") && !transfer->retry_after) {
    transfer->retry_after = header_value(line.substr(12));
  } else if (starts_with_ignoring_case(line, "date:") && !transfer->date) {
    transfer->date = header_value(line.substr(5));
  }
  return size * count;
}

// Reports the blocks received so far to the progress callback.
void report_progress(PictureTransfer& transfer) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer.start);
  std::int32_t elapsed_ms = static_cast<std::int32_t>(std::min<std::int64_t>(elapsed.count(), INT32_MAX));
  if (elapsed_ms == 0) elapsed_ms = 10;
  if (!transfer.progress) return;
  try {
    transfer.progress(transfer.total, static_cast<std::int32_t>(static_cast<std::uint32_t>(transfer.received)),
                      elapsed_ms, transfer.user_value);
  } catch (...) {
    // The callback's result is ignored; so is its failure.
  }
}

// Hands bytes of the body to the file as they came, all of them at once:
// decoded on the way when the answer is compressed, else in one write, which
// keeps the transfer as fast as a plain download. False once the body cannot
// be decoded or passes the size cap: nothing more is worth receiving.
bool store(PictureTransfer& transfer, const char* data, std::size_t size) {
  if (transfer.decoder) {
    if (!transfer.decoder->feed(std::string_view(data, size)) && !transfer.write_failed && !transfer.too_large)
      transfer.undecodable = true;
  } else if (size > transfer.max_bytes - transfer.stored) {
    transfer.too_large = true;
  } else {
    if (!transfer.file.write_all(data, size)) transfer.write_failed = true;
    transfer.stored += size;
  }
  return !transfer.undecodable && !transfer.too_large;
}

// Reports the body in whole blocks, as a reader that waits for a full block
// would see them: `size` more bytes have been handed to the file, and each
// block they complete is reported; bytes short of a block wait for the next
// ones or for the end (report_last_block), so only the last block of a
// transfer may be shorter. The bytes are stored before they are reported: an
// uncompressed file always holds at least the bytes reported.
void report_whole_blocks(PictureTransfer& transfer, std::size_t size) {
  transfer.unreported += size;
  while (transfer.unreported >= block_size) {
    transfer.unreported -= block_size;
    transfer.received += block_size;
    report_progress(transfer);
  }
}

// The end of the body, or the end of what arrived of it: its short last
// block.
void report_last_block(PictureTransfer& transfer) {
  if (transfer.unreported == 0) return;
  transfer.received += transfer.unreported;
  transfer.unreported = 0;
  report_progress(transfer);
}

// Takes whatever the library delivers, at most 16 KB a call however large
// its reads, straight to the file; no byte is copied on the way.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  transfer->idle.note_activity();
  const std::size_t length = size * count;
  if (!transfer->answered) return length;  // the body of a redirect
  // The bytes on the wire have the cap too: a compressed body may be larger
  // than what it decodes to.
  transfer->arrived += length;
  if (transfer->arrived > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->acknowledged.body(data, length);
  const bool go_on = store(*transfer, data, length);
  report_whole_blocks(*transfer, length);
  return go_on ? length : 0;
}

// Called by the library about once a second even while nothing arrives, so
// every limit here ends a silent transfer too.
int on_transfer_info(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  if (transfer->cut) {
    try {
      transfer->stopped = transfer->stopped || transfer->cut();
    } catch (...) {
      transfer->stopped = true;
    }
  }
  if (std::chrono::steady_clock::now() >= transfer->deadline) transfer->timed_out = true;
  const bool idle = transfer->idle.expired(received, sent);
  const bool slow = transfer->speed.broken(static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0)));
  return transfer->stopped || transfer->timed_out || idle || slow ? 1 : 0;
}

// A connection stands and a request is about to go out: the wait for the
// connection is not the transfer's.
int on_request_ready(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  transfer->idle.note_activity();
  transfer->speed.restart();
  return CURL_PREREQFUNC_OK;
}

// Whether the body came whole by its framing: exactly its declared length,
// or a chunked body (the library reports one that broke off before its
// final chunk). A body without either ends only with the connection and
// could have been cut anywhere, unless it is a compressed stream that
// reached its own checked end (gzip's CRC-32 and size, zlib's Adler-32)
// with nothing after it: the decoder refuses trailing bytes.
bool came_whole(const PictureTransfer& transfer) {
  if (transfer.chunked || (transfer.full_length && *transfer.full_length == transfer.received)) return true;
  return !transfer.full_length && transfer.decoder && transfer.decoder->complete_and_checked();
}

// Whether the file holds the whole picture (see PictureOutcome::whole).
bool is_whole_picture(const PictureTransfer& transfer, CURLcode result) {
  if (result != CURLE_OK || transfer.final_status < 200 || transfer.final_status > 299) return false;
  if (!came_whole(transfer) || transfer.undecodable || transfer.write_failed || transfer.stored == 0) return false;
  if (transfer.too_large || transfer.timed_out || transfer.stopped) return false;
  return !transfer.decoder || transfer.decoder->complete();
}

// Why no answer came: the limits first, since a transfer they end also
// reports the library's abort.
PictureFailure failure_before_answer(const PictureTransfer& transfer, CURLcode result) {
  if (transfer.stopped) return PictureFailure::stopped;
  if (transfer.timed_out) return PictureFailure::timed_out;
  if (transfer.idle.fired()) return PictureFailure::stalled;
  if (transfer.speed.fired()) return PictureFailure::too_slow;
  if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) return PictureFailure::bad_address;
  return PictureFailure::no_answer;
}

// Why an answer did not leave the whole picture in the file, in the order
// that names the first thing that went wrong.
PictureFailure failure_of_answer(const PictureTransfer& transfer, CURLcode result) {
  if (transfer.stopped) return PictureFailure::stopped;
  if (transfer.final_status < 200 || transfer.final_status > 299) return PictureFailure::error_status;
  if (transfer.too_large) return PictureFailure::too_large;
  if (transfer.timed_out) return PictureFailure::timed_out;
  if (transfer.write_failed) return PictureFailure::file_error;
  if (transfer.undecodable) return PictureFailure::undecodable;
  if (transfer.idle.fired()) return PictureFailure::stalled;
  if (transfer.speed.fired()) return PictureFailure::too_slow;
  if (result == CURLE_OK && came_whole(transfer)) {
    // Framed and ended: either nothing of a picture came, or the compressed
    // stream inside did not reach its own end.
    return transfer.stored == 0 ? PictureFailure::empty_body : PictureFailure::undecodable;
  }
  return PictureFailure::length_mismatch;
}

std::int32_t run_picture_request(const std::string& url, OutputFile& file, std::int32_t user_value,
                                 const ProgressCallback& progress, const std::optional<std::string>& referer,
                                 PictureOutcome* outcome, const PictureRequestLimits& limits, const CutCheck& cut,
                                 KeptConnections* connections) {
  // Declared first, so that it is given back only once everything the
  // request set on it is done with.
  const RequestHandle easy(connections);
  if (!easy.get()) return -1;
  CURL* h = easy.get();

  // An "http" address goes to the host and port its text names (a port of 0
  // is the default port); an "https" address is handed on as it is.
  http::UrlHandle first_url;
  std::string https_url;
  if (starts_with_ignoring_case(url, "http://")) {
    const SplitUrl parts = split_url(url);
    first_url = http::http_url(parts.host, parts.port, parts.path);
    if (!first_url) {
      if (outcome != nullptr) outcome->failure = PictureFailure::bad_address;
      return -1;
    }
    curl_easy_setopt(h, CURLOPT_CURLU, first_url.get());
  } else if (starts_with_ignoring_case(url, "https://")) {
    https_url = http::request_target(url);
    curl_easy_setopt(h, CURLOPT_URL, https_url.c_str());
  } else {
    if (outcome != nullptr) outcome->failure = PictureFailure::bad_address;
    return -1;
  }

  const std::string referer_value = http::without_line_breaks(referer ? *referer : "http://" + host_from_url(url));
  http::HeaderList headers;
  if (!http::append_header_lines(headers, header_block) ||
      // "Name;" is how an empty value is sent; "Name:" alone would drop it.
      !headers.append(referer_value.empty() ? "Referer;" : "Referer: " + referer_value) ||
      // A fresh copy from the origin server, not from any cache on the way.
      !headers.append("Cache-Control: no-cache") || !headers.append("Pragma: no-cache")) {
    return -1;
  }

  PictureTransfer transfer(easy.kept_sockets(), file, user_value, progress, limits, cut);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer_size);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  http::watch_idle_time(h, transfer.idle);
  // Both limits are watched from here; the idle timer still learns of every
  // request that goes out through the library's own hook.
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_ready);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);

  // Redirects are followed here rather than by the library, so that the file
  // is created for the final answer alone.
  std::string next_url;
  CURLcode result = CURLE_OK;
  for (int hop = 0; hop <= max_redirects; ++hop) {
    result = curl_easy_perform(h);
    if (transfer.answered || transfer.file_failed || !transfer.redirecting || transfer.idle.fired() ||
        transfer.speed.fired() || transfer.stopped || transfer.timed_out) {
      break;
    }
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) break;
    next_url = location;
    curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(h, CURLOPT_URL, next_url.c_str());
  }
  if (!transfer.answered) {
    if (outcome != nullptr) {
      outcome->failure = transfer.file_failed ? PictureFailure::file_error : failure_before_answer(transfer, result);
      outcome->file_error = transfer.file.error();
    }
    return -1;
  }
  if (!transfer.too_large) report_last_block(transfer);
  transfer.file.close();
  if (outcome != nullptr) {
    outcome->http_status = static_cast<int>(transfer.final_status);
    outcome->whole = is_whole_picture(transfer, result);
    outcome->failure = outcome->whole ? PictureFailure::none : failure_of_answer(transfer, result);
    outcome->file_error = transfer.write_failed ? transfer.file.error() : 0;
    outcome->received = transfer.received;
    outcome->declared_length = transfer.full_length;
    if (transfer.final_status == 429 || transfer.final_status == 503) {
      outcome->retry_after = retry_after_wait(transfer.retry_after.value_or(""), transfer.date.value_or(""),
                                              std::chrono::system_clock::now());
    }
  }
  return transfer.total;
}

}  // namespace

std::int32_t fetch_picture_with_limits(const std::string& url, const std::string& file_path, std::int32_t user_value,
                                       const ProgressCallback& progress, const std::optional<std::string>& referer,
                                       PictureOutcome* outcome, const PictureRequestLimits& limits,
                                       const CutCheck& cut) {
  if (outcome != nullptr) *outcome = PictureOutcome{};
  try {
    OutputFile file(file_path);
    return run_picture_request(url, file, user_value, progress, referer, outcome, limits, cut, nullptr);
  } catch (...) {
    return -1;
  }
}

std::int32_t fetch_picture_into(const std::string& url, const PictureFile& file, std::int32_t user_value,
                                const ProgressCallback& progress, const std::optional<std::string>& referer,
                                PictureOutcome* outcome, const PictureRequestLimits& limits, const CutCheck& cut,
                                KeptConnections* connections) {
  if (outcome != nullptr) *outcome = PictureOutcome{};
  try {
    OutputFile output(file);
    return run_picture_request(url, output, user_value, progress, referer, outcome, limits, cut, connections);
  } catch (...) {
    return -1;
  }
}

std::int32_t fetch_picture(const std::string& url, const std::string& file_path, std::int32_t user_value,
                           const ProgressCallback& progress, std::optional<std::string> referer,
                           PictureOutcome* outcome) {
  return fetch_picture_with_limits(url, file_path, user_value, progress, referer, outcome, PictureRequestLimits{});
}

}  // namespace velmora
