#include "web/picture_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "text/gbk_text.h"
#include "web/content_decoding.h"
#include "web/http_limits.h"
#include "web/http_transfer.h"
#include "web/picture_body.h"
#include "web/request_handle.h"
#include "web/response_head.h"
#include "web/retry_after.h"
#include "web/speed_floor.h"
#include "web/tls_trust.h"
#include "web/url.h"

namespace velmora {

namespace {

constexpr const char* header_block =
    "Accept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";
// Reads this large keep the transfer as fast as a plain download to disk; the
// progress blocks (web/picture_body.cpp) are cut out of them.
constexpr long receive_buffer_size = 256 * 1024;
// Under a rate cap, a read takes at most a quarter second of the whole cap
// (never less than the library's smallest buffer): a transfer then waits
// for each read about as long as it took, and with a low cap shared by
// five the server still sees its bytes taken every few seconds rather than
// a large read's worth a minute apart, which a server's own send time-out
// would end.
constexpr long smallest_receive_buffer = 1024;
constexpr auto rate_cap_check = std::chrono::milliseconds(250);

long receive_buffer_for(const RateCap* cap) {
  if (cap == nullptr) return receive_buffer_size;
  const std::uint64_t quarter_second = cap->bytes_per_second() / 4;
  return static_cast<long>(std::clamp<std::uint64_t>(quarter_second, smallest_receive_buffer,
                                                     static_cast<std::uint64_t>(receive_buffer_size)));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

struct PictureTransfer {
  PictureTransfer(const std::vector<curl_socket_t>* sockets, const PictureRequest& request, const PictureResume* resume)
      : resume(resume),
        acknowledged(sockets),
        body(request.file, request.progress, request.user_value, request.limits.max_bytes),
        idle(request.limits.idle),
        speed(request.limits.minimum_bytes_per_second, request.limits.speed_window),
        deadline(std::chrono::steady_clock::now() + request.limits.total),
        cut(request.cut),
        rate_cap(request.rate_cap) {}

  // The picture the file holds the start of, when the rest alone is asked.
  const PictureResume* resume;
  bool continued = false;          // the answer is that rest
  bool range_refused = false;      // the answer is another range, or none (416)
  bool file_kept = false;          // an error answer, whose body is left unread
  AcknowledgedReads acknowledged;  // on a kept handle's connections
  PictureBody body;                // of the final answer alone
  http::IdleTimer idle;
  SpeedFloor speed;
  std::chrono::steady_clock::time_point deadline;  // of the whole attempt, on transfer_clock()
  const std::function<bool()>& cut;
  RateCap* rate_cap;
  // How long the rate cap has held the transfer so far.
  std::chrono::steady_clock::duration held_by_cap{};
  // Why the transfer was ended from here, besides the idle and speed limits
  // and the body's own caps.
  bool timed_out = false;
  bool stopped = false;
  bool downgraded = false;  // a redirect from https down to http was refused

  // The header block of the answer being read, from its status line on.
  std::string head_block;
  bool redirecting = false;
  // The final answer's head, once it has come.
  bool answered = false;
  ResponseHead head;

  // The time the limits read: the wall clock less the waits for the rate
  // cap, which are the program's own doing and no sign of a slow server.
  std::chrono::steady_clock::time_point transfer_clock() const {
    return std::chrono::steady_clock::now() - held_by_cap;
  }
};

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Whether `head` is exactly the rest of the picture `resume` describes
// (is_the_rest), not compressed either.
bool continues(const ResponseHead& head, const PictureResume& resume) {
  return is_the_rest(head, resume) && http::content_coding(head.content_encoding) == http::ContentCoding::identity;
}

// Ends one header block, read by the one reader of answer heads: an interim
// answer is skipped, a redirect is noted for the loop below, anything else
// is the final answer, and only now is the file touched, so that an address
// that cannot be reached leaves it as it was.
bool finish_header_block(PictureTransfer& transfer) {
  const ResponseHead head = parse_response_head(transfer.head_block);
  if (head.status >= 100 && head.status < 200) return true;
  if (is_followed_redirect(head.status) && head.has_location) {
    transfer.redirecting = true;
    return true;
  }
  transfer.answered = true;
  transfer.head = head;
  if (transfer.resume) {
    if (continues(head, *transfer.resume)) {
      transfer.continued = true;
      transfer.body.continue_from(transfer.resume->offset, transfer.resume->length);
    } else if (head.status == 206 || head.status == 416 || head.content_range) {
      // A range, or none, but not the rest of this picture (a 200 that names
      // a range is no whole picture either): nothing of its body is read.
      transfer.range_refused = true;
      return false;
    } else if (!is_success(head.status)) {
      // An error, or a refusal for now: the file keeps the picture's start
      // for a later request, and nothing of this body is read.
      transfer.file_kept = true;
      return false;
    } else {
      // A whole answer (the range ignored, or the picture changed since) or
      // an error: nothing of it belongs after the bytes in the file.
      transfer.body.empty_first();
    }
  }
  return transfer.body.begin(head);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  transfer->idle.note_activity();
  const std::string_view line(data, size * count);
  // Lines after the answer's header (trailers of a chunked body) change nothing.
  if (transfer->answered) return size * count;
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer begins: what the earlier one said no longer counts.
    transfer->acknowledged.head();
    transfer->head_block.clear();
    transfer->redirecting = false;
  }
  transfer->head_block += line;
  if ((line == "\r\n" || line == "\n") && !finish_header_block(*transfer)) return 0;
  return size * count;
}

// Asks the cut from the transferring thread; a cut that throws cuts.
bool cut_now(PictureTransfer& transfer) {
  if (!transfer.cut) return false;
  try {
    transfer.stopped = transfer.stopped || transfer.cut();
  } catch (...) {
    transfer.stopped = true;
  }
  return transfer.stopped;
}

// Pays for `length` bytes of the body out of the run's rate cap: while it is
// spent, the transferring thread waits, asking the cut every quarter second
// (the library asks nothing while its callback runs). False when cut.
bool wait_for_rate_cap(PictureTransfer& transfer, std::size_t length) {
  if (transfer.rate_cap == nullptr) return true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point from = Clock::now();
  const Clock::time_point ready = transfer.rate_cap->take(length, from);
  bool cut = false;
  for (Clock::time_point now = from; now < ready && !cut; now = Clock::now()) {
    std::this_thread::sleep_until(std::min(ready, now + rate_cap_check));
    cut = cut_now(transfer);
  }
  transfer.held_by_cap += Clock::now() - from;
  transfer.idle.note_activity();
  return !cut;
}

// Takes whatever the library delivers, at most 16 KB a call however large
// its reads, straight to the body; no byte is copied on the way. Page
// requests are not capped: a few small pages a job beside its pictures.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  transfer->idle.note_activity();
  const std::size_t length = size * count;
  if (!transfer->answered) return length;  // the body of a redirect
  if (!wait_for_rate_cap(*transfer, length)) return 0;
  transfer->acknowledged.body(data, length);
  return transfer->body.take(data, length) ? length : 0;
}

// Called by the library about once a second even while nothing arrives, so
// every limit here ends a silent transfer too.
int on_transfer_info(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  cut_now(*transfer);
  const auto now = transfer->transfer_clock();
  if (now >= transfer->deadline) transfer->timed_out = true;
  const bool idle = transfer->idle.expired(received, sent);
  const bool slow = transfer->speed.broken(static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0)), now);
  return transfer->stopped || transfer->timed_out || idle || slow ? 1 : 0;
}

// A connection stands and a request is about to go out: the wait for the
// connection is not the transfer's.
int on_request_ready(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<PictureTransfer*>(user);
  transfer->idle.note_activity();
  transfer->speed.restart(transfer->transfer_clock());
  return CURL_PREREQFUNC_OK;
}

// Whether the body came whole by its framing: exactly its declared length,
// or a chunked body (the library reports one that broke off before its
// final chunk). A body without either ends only with the connection and
// could have been cut anywhere, unless it is a compressed stream that
// reached its own checked end (gzip's CRC-32 and size, zlib's Adler-32)
// with nothing after it: the decoder refuses trailing bytes. A length that
// cannot be read frames nothing.
bool came_whole(const PictureTransfer& transfer) {
  const ResponseHead& head = transfer.head;
  if (head.chunked) return true;
  if (head.length_unreadable) return false;
  if (head.declared_length) return *head.declared_length == transfer.body.received();
  return transfer.body.decoded_to_its_checked_end();
}

// Whether the file holds the whole picture (see PictureAnswer::whole).
bool is_whole_picture(const PictureTransfer& transfer, CURLcode result) {
  const PictureBody& body = transfer.body;
  if (result != CURLE_OK || !is_success(transfer.head.status)) return false;
  if (!came_whole(transfer) || body.undecodable() || body.write_failed() || body.stored() == 0) return false;
  if (body.not_a_picture()) return false;
  if (body.too_large() || transfer.timed_out || transfer.stopped) return false;
  return body.decoded_to_its_end();
}

// Why no answer came: the limits first, since a transfer they end also
// reports the library's abort.
FailureCause failure_before_answer(const PictureTransfer& transfer, CURL* easy, CURLcode result) {
  if (transfer.stopped) return FailureCause::stopped;
  if (transfer.timed_out) return FailureCause::timed_out;
  if (transfer.idle.fired()) return FailureCause::stalled;
  if (transfer.speed.fired()) return FailureCause::too_slow;
  if (transfer.downgraded) return FailureCause::insecure_redirect;
  if (const std::optional<FailureCause> certificate = http::certificate_failure(easy, result)) return *certificate;
  if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) return FailureCause::bad_address;
  return FailureCause::no_answer;
}

// Why an answer did not leave the whole picture in the file, in the order
// that names the first thing that went wrong.
FailureCause failure_of_answer(const PictureTransfer& transfer, CURLcode result) {
  const PictureBody& body = transfer.body;
  if (body.file_failed()) return FailureCause::file_error;
  if (transfer.stopped) return FailureCause::stopped;
  if (!is_success(transfer.head.status)) return FailureCause::error_status;
  if (body.not_a_picture()) return FailureCause::not_a_picture;
  if (body.too_large()) return FailureCause::too_large;
  if (transfer.timed_out) return FailureCause::timed_out;
  if (body.write_failed()) return FailureCause::file_error;
  if (body.undecodable()) return FailureCause::undecodable;
  if (transfer.idle.fired()) return FailureCause::stalled;
  if (transfer.speed.fired()) return FailureCause::too_slow;
  if (result == CURLE_OK && came_whole(transfer)) {
    // Framed and ended: either nothing of a picture came, or the compressed
    // stream inside did not reach its own end.
    return body.stored() == 0 ? FailureCause::empty_body : FailureCause::undecodable;
  }
  return FailureCause::broken_off;
}

bool is_https(std::string_view url) { return starts_with_ignoring_case(url, "https://"); }

// The Referer a request sends unless told otherwise: the scheme of the
// address and its host, without the port.
std::string default_referer(const std::string& url) {
  if (is_https(url)) return "https://" + host_from_url("http://" + url.substr(8));
  return "http://" + host_from_url(url);
}

// Points the handle at the request's first address: an "http" address goes
// to the host and port its text names (a port of 0 is the default port); an
// "https" address is handed on as it is. False when it is neither.
bool aim_at(CURL* h, const std::string& url, http::UrlHandle& http_target, std::string& https_target) {
  if (starts_with_ignoring_case(url, "http://")) {
    const SplitUrl parts = split_url(url);
    http_target = http::http_url(parts.host, parts.port, parts.path);
    if (!http_target) return false;
    curl_easy_setopt(h, CURLOPT_CURLU, http_target.get());
    return true;
  }
  if (is_https(url)) {
    https_target = http::request_target(url);
    curl_easy_setopt(h, CURLOPT_URL, https_target.c_str());
    return true;
  }
  return false;
}

// Where a later request may continue the picture (PictureAnswer::resume_point).
std::optional<PictureResume> resume_point(const PictureTransfer& transfer, FailureCause failure) {
  switch (failure) {
    case FailureCause::broken_off:
    case FailureCause::stalled:
    case FailureCause::too_slow:
    case FailureCause::timed_out: break;
    default: return std::nullopt;
  }
  const PictureBody& body = transfer.body;
  // A compressed body's file offset is not its offset on the wire.
  if (body.compressed() || body.stored() == 0) return std::nullopt;
  if (transfer.continued) {
    PictureResume next = *transfer.resume;
    next.offset += body.stored();
    if (next.offset >= next.length) return std::nullopt;
    return next;
  }
  return resume_after_cut(transfer.head, body.stored());
}

// The picture the request may continue: its resume, when the file's
// descriptor stands where that picture broke off.
const PictureResume* usable_resume(const PictureRequest& request) {
  const std::optional<PictureResume>& resume = request.resume;
  if (!resume || resume->offset == 0 || resume->offset >= resume->length || request.file.fd < 0) return nullptr;
  const off_t position = ::lseek(request.file.fd, 0, SEEK_CUR);
  return position >= 0 && static_cast<std::uint64_t>(position) == resume->offset ? &*resume : nullptr;
}

// One request as the caller asked it. `range_refused` is set when the rest of
// a picture was asked and the server answered with other bytes or none
// (PictureRequest::resume): the answer is then of no use.
PictureAnswer run_picture_request(const PictureRequest& request, bool& range_refused) {
  PictureAnswer answer;
  // Declared first, so that it is given back only once everything the
  // request set on it is done with.
  const RequestHandle easy(request.connections);
  if (!easy.get()) return answer;
  CURL* h = easy.get();

  http::UrlHandle http_target;
  std::string https_target;
  if (!aim_at(h, request.url, http_target, https_target)) {
    answer.failure = FailureCause::bad_address;
    return answer;
  }

  const std::string referer_value =
      http::without_line_breaks(request.referer ? *request.referer : default_referer(request.url));
  http::HeaderList headers;
  if (!http::append_header_lines(headers, header_block) ||
      // "Name;" is how an empty value is sent; "Name:" alone would drop it.
      !headers.append(referer_value.empty() ? "Referer;" : "Referer: " + referer_value) ||
      // A fresh copy from the origin server, not from any cache on the way.
      !headers.append("Cache-Control: no-cache") || !headers.append("Pragma: no-cache")) {
    return answer;
  }
  // The rest alone, and only of the same picture: lines added after the
  // usual ones, which stay as they are.
  const PictureResume* resume = usable_resume(request);
  if (resume && (!headers.append("Range: bytes=" + std::to_string(resume->offset) + "-") ||
                 !headers.append("If-Range: " + http::without_line_breaks(resume->validator)))) {
    return answer;
  }

  PictureTransfer transfer(easy.kept_sockets(), request, resume);
  // What the file holds cannot be continued: it goes once the answer comes.
  if (request.resume && !resume) transfer.body.empty_first();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  http::verify_peers(h);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer_for(request.rate_cap));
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
  // is written for the final answer alone.
  std::string next_url;
  CURLcode result = CURLE_OK;
  for (int hop = 0; hop <= max_redirects; ++hop) {
    result = curl_easy_perform(h);
    if (transfer.answered || !transfer.redirecting || transfer.idle.fired() || transfer.speed.fired() ||
        transfer.stopped || transfer.timed_out) {
      break;
    }
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) break;
    // A picture asked for over https is not fetched again in the clear.
    if (is_https(next_url.empty() ? request.url : next_url) && !is_https(location)) {
      transfer.downgraded = true;
      break;
    }
    next_url = location;
    curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(h, CURLOPT_URL, next_url.c_str());
  }
  if (transfer.range_refused) {
    range_refused = true;
    return answer;
  }
  if (!transfer.answered) {
    answer.failure = failure_before_answer(transfer, h, result);
    // Nothing touched the file: what it holds may still be continued.
    if (resume) answer.resume_point = *resume;
    return answer;
  }
  transfer.body.finish();
  answer.answered = true;
  answer.status = transfer.head.status;
  answer.whole = is_whole_picture(transfer, result);
  answer.failure = answer.whole ? FailureCause::none : failure_of_answer(transfer, result);
  answer.file_error = transfer.body.file_error();
  answer.received = transfer.body.received();
  answer.declared_length = transfer.head.declared_length;
  answer.media_type = transfer.body.media_type();
  if (transfer.continued) answer.resumed_from = resume->offset;
  answer.resume_point =
      transfer.file_kept ? std::optional<PictureResume>(*resume) : resume_point(transfer, answer.failure);
  if (transfer.head.last_modified) answer.last_modified = parse_http_date(*transfer.head.last_modified);
  if (answer.status == 429 || answer.status == 503) {
    answer.retry_after = retry_after_wait(transfer.head.retry_after.value_or(""), transfer.head.date.value_or(""),
                                          std::chrono::system_clock::now());
  }
  return answer;
}

// Opens the file at `path` for writing without emptying it: a link there is
// not followed, and anything but a regular file of its own (a pipe, a
// device, a folder, a file with a second name elsewhere) is refused before a
// byte is written or truncated. -1 with `error` set when it cannot be used.
int open_picture_file(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode) || status.st_nlink > 1) {
    error = EINVAL;  // not a regular file of its own: the system has no word for that
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

PictureAnswer request_picture(const PictureRequest& request) {
  try {
    const auto started = std::chrono::steady_clock::now();
    bool range_refused = false;
    PictureAnswer answer = run_picture_request(request, range_refused);
    if (!range_refused) return answer;
    // The server holds another picture than the one the file starts, or will
    // not say which bytes it sends: the whole picture is asked for, into the
    // emptied file, in what is left of the time.
    PictureRequest whole = request;
    whole.resume.reset();
    whole.file.empty_when_answered = true;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    whole.limits.total = std::max(request.limits.total - spent, std::chrono::milliseconds(0));
    return run_picture_request(whole, range_refused);
  } catch (...) {
    return PictureAnswer{};
  }
}

std::int32_t fetch_picture(const std::string& url, const std::string& file_path, std::int32_t user_value,
                           const ProgressCallback& progress, std::optional<std::string> referer) {
  int error = 0;
  const int fd = open_picture_file(file_path, error);
  if (fd < 0) return -1;
  PictureRequest request{.url = url, .referer = std::move(referer), .progress = progress, .user_value = user_value};
  request.file = PictureFile{.fd = fd, .empty_when_answered = true};
  const PictureAnswer answer = request_picture(request);
  ::close(fd);
  if (!answer.answered) return -1;
  const std::uint64_t length = answer.declared_length.value_or(0);
  return length <= INT32_MAX ? static_cast<std::int32_t>(length) : 0;
}

}  // namespace velmora
