#include "demo/demo_site.h"

#include <sys/socket.h>

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "demo/site_pages.h"

namespace velmora::demo {
namespace {

using Clock = std::chrono::steady_clock;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Answer page_answer(int status, std::string body, std::string content_type = "text/html; charset=utf-8") {
  Answer answer;
  answer.status = status;
  answer.content_type = std::move(content_type);
  answer.body = std::move(body);
  answer.block_size = 64 * 1024;
  return answer;
}

// One request, from its arrival to the end of its answer. Shared by the
// handler and the body's writer, which may outlive the handler.
struct Exchange {
  std::size_t record = 0;
  bool picture = false;
  std::atomic<bool> ended{false};
};

// The exchange whose answer this connection thread is writing, so that the
// server's logger (called on the same thread once the answer is out) can end
// it.
thread_local std::shared_ptr<Exchange> exchange_being_answered;

// Names the server library adds to a request's headers itself (the peer's
// and its own address); they never crossed the wire.
bool added_by_the_library(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// A chunk of a chunked body, framed as on the wire; the site frames chunks
// itself, since the library's chunked answers compress text for clients that
// accept it.
std::string chunk(std::string_view data) {
  char size[24];
  const auto end = std::to_chars(size, size + sizeof size, data.size(), 16).ptr;
  std::string framed(size, end);
  framed += "\r\n";
  framed.append(data);
  framed += "\r\n";
  return framed;
}

}  // namespace

struct DemoSite::Impl {
  // The site's content with lookups into it; built once, read-only afterwards.
  struct Served {
    const std::string* bytes;
    std::string content_type;
    PictureDelivery delivery = PictureDelivery::plain;
  };
  struct UserIndex {
    const DemoUser* user;
    std::unordered_map<std::int32_t, const DemoAlbum*> albums;
  };

  Impl(SiteContent site_content, int wanted_port) : content(std::move(site_content)), requested_port(wanted_port) {
    index_content();
  }

  SiteContent content;
  int requested_port;
  std::map<std::string, UserIndex, std::less<>> users;
  std::unordered_map<std::string, Served> files;
  // Thumbnails and covers that are no photo's large picture: requests for
  // them are no picture transfers.
  std::unordered_set<std::string> thumbnails;

  std::atomic<bool> stopping{false};
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int bound_port = 0;

  mutable std::mutex mutex;  // guards everything below
  Override override_answer;
  std::vector<RequestRecord> log;
  std::unordered_map<std::string, int> attempts;
  int pictures_now = 0;
  int pictures_most = 0;
  PictureWatcher picture_watcher;
  std::chrono::milliseconds picture_delay{0};
  mutable std::unordered_map<std::string, std::string> list_pages;

  void index_content() {
    for (const DemoUser& user : content.users) {
      UserIndex& entry = users[user.name];
      entry.user = &user;
      for (const DemoAlbum& album : user.albums) {
        entry.albums.emplace(album.number, &album);
        for (const DemoPhoto& photo : album.photos) {
          files.emplace(photo.picture_path, Served{&photo.jpeg, "image/jpeg", photo.delivery});
          files.emplace(thumbnail_path_of(photo),
                        Served{photo.thumbnail_jpeg.empty() ? &photo.jpeg : &photo.thumbnail_jpeg, "image/jpeg"});
        }
        const std::string* cover = nullptr;
        if (!album.cover_jpeg.empty()) {
          cover = &album.cover_jpeg;
        } else if (!album.photos.empty()) {
          const DemoPhoto& first = album.photos.front();
          cover = first.thumbnail_jpeg.empty() ? &first.jpeg : &first.thumbnail_jpeg;
        }
        if (cover && !album.cover_path.empty()) files.emplace(album.cover_path, Served{cover, "image/jpeg"});
        for (const DemoPhoto& photo : album.photos) thumbnails.insert(thumbnail_path_of(photo));
        if (!album.cover_path.empty()) thumbnails.insert(album.cover_path);
      }
    }
    for (const DemoUser& user : content.users)
      for (const DemoAlbum& album : user.albums)
        for (const DemoPhoto& photo : album.photos) thumbnails.erase(photo.picture_path);
    for (const DemoFile& file : content.files) files.emplace(file.path, Served{&file.bytes, file.content_type});
  }

  // ---- the site's own answers ----

  // The user named by a sub-domain Host ("alice.localhost:47180"), and the
  // host the site's absolute addresses use (the Host without that sub-domain).
  std::pair<const UserIndex*, std::string> split_host(const std::string& host) const {
    const std::size_t dot = host.find('.');
    if (dot != std::string::npos && dot + 1 < host.size()) {
      const auto found = users.find(std::string_view(host).substr(0, dot));
      if (found != users.end()) return {&found->second, host.substr(dot + 1)};
    }
    return {nullptr, host};
  }

  // Album lists are kept once made: a list of ten thousand albums takes tens
  // of milliseconds to write, and the content never changes.
  std::string cached_album_list_page(const DemoUser& user, const std::string& host) const {
    const std::string key = user.name + '\n' + host;
    {
      std::lock_guard lock(mutex);
      if (const auto found = list_pages.find(key); found != list_pages.end()) return found->second;
    }
    std::string page = album_list_page(user, host);
    std::lock_guard lock(mutex);
    return list_pages.emplace(key, std::move(page)).first->second;
  }

  Answer site_answer(const std::string& path, const std::string& host_header) const {
    const auto [subdomain_user, host] = split_host(host_header);
    if (path == "/" || path.empty()) {
      if (subdomain_user) return page_answer(200, cached_album_list_page(*subdomain_user->user, host));
      return page_answer(200, site_index_page(content.users, host));
    }
    if (path == "/quillbay/velmoraget/banner.htm")
      return page_answer(200, content.update.banner_gbk, "text/html; charset=GBK");
    if (path == "/quillbay/velmoraget/velmoraget.exe") {
      if (content.update.new_program.empty()) return page_answer(404, not_found_page("no new program is offered"));
      return page_answer(200, content.update.new_program, "application/octet-stream");
    }
    if (path == "/quillbay/velmoraget/velmoraget.exe.sig") {
      if (content.update.new_program_signature.empty()) return page_answer(404, not_found_page("no signature"));
      return page_answer(200, content.update.new_program_signature, "application/octet-stream");
    }
    if (const auto file = files.find(path); file != files.end()) {
      if (file->second.delivery != PictureDelivery::plain)
        return picture_answer(*file->second.bytes, file->second.delivery);
      return page_answer(200, *file->second.bytes, file->second.content_type);
    }

    // /photos/<user>[/albums[/<n>[/page<k>]]][/]
    const std::vector<std::string_view> parts = split_path(path);
    if (parts.size() >= 2 && parts.size() <= 5 && parts[0] == "photos") {
      const auto user = users.find(parts[1]);
      if (user == users.end()) return page_answer(404, not_found_page(utf8_text(u8"没有这个用户")));
      if (parts.size() == 2 || (parts.size() == 3 && parts[2] == "albums"))
        return page_answer(200, cached_album_list_page(*user->second.user, host));
      if (parts[2] == "albums") {
        const auto number = parse_number<std::int32_t>(parts[3]);
        const auto album = number ? user->second.albums.find(*number) : user->second.albums.end();
        if (album == user->second.albums.end()) return page_answer(404, not_found_page(utf8_text(u8"没有这个相册")));
        int page_number = 1;
        if (parts.size() == 5) {
          const auto parsed = parts[4].substr(0, 4) == "page" ? parse_number<int>(parts[4].substr(4)) : std::nullopt;
          if (!parsed) return page_answer(404, not_found_page(utf8_text(u8"没有这一页")));
          page_number = *parsed;
        }
        if (page_number < 1 || page_number > thumbnail_page_count(*album->second))
          return page_answer(404, not_found_page(utf8_text(u8"没有这一页")));
        return page_answer(200, thumbnail_page(*user->second.user, *album->second, page_number, host));
      }
    }
    return page_answer(404, not_found_page(utf8_text(u8"没有这个地址")));
  }

  // ---- requests, the log and the answer on the wire ----

  // A download fetches large pictures; a preview fetches thumbnails and
  // covers, of this site's albums or (from a web view's cache) of albums
  // another site had, always under the …/square.jpg form of their address.
  bool is_picture_transfer(const std::string& path) const {
    return ends_with_ignoring_case(path, ".jpg") && !ends_with_ignoring_case(path, "/square.jpg") &&
           !thumbnails.contains(path);
  }

  void end_exchange(Exchange& exchange) {
    if (exchange.ended.exchange(true)) return;
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    RequestRecord& record = log[exchange.record];
    record.finished = now;
    if (exchange.picture) {
      --pictures_now;
      if (picture_watcher) picture_watcher(PictureEvent{true, record.target, pictures_now});
    }
  }

  // Sleeps, unless the site stops meanwhile or `client_there` finds the
  // client gone (it is asked every so often); false when either happens.
  bool pause(std::chrono::milliseconds duration, const std::function<bool()>& client_there = {}) const {
    const auto deadline = Clock::now() + duration;
    auto next_look = Clock::now() + std::chrono::milliseconds(200);
    while (!stopping) {
      const auto now = Clock::now();
      if (now >= deadline) return true;
      if (client_there && now >= next_look) {
        if (!client_there()) return false;
        next_look = now + std::chrono::milliseconds(200);
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
    return false;
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    // An answer without a body whose head could not be written never reached
    // the logger; it has ended all the same.
    if (exchange_being_answered) end_exchange(*exchange_being_answered);
    auto exchange = std::make_shared<Exchange>();

    RequestRecord record;
    record.started = Clock::now();
    record.method = request.method;
    record.target = request.target;
    record.host = request.get_header_value("Host");
    record.client_port = request.remote_port;
    for (const auto& [name, value] : request.headers)
      if (!added_by_the_library(name)) record.headers.emplace_back(name, value);
    record.body = request.body;

    int attempt;
    Override answer_with;
    std::chrono::milliseconds held_back{0};
    {
      std::lock_guard lock(mutex);
      exchange->record = log.size();
      log.push_back(record);
      attempt = ++attempts[record.target];
      if (is_picture_transfer(request.path)) {
        exchange->picture = true;
        pictures_most = std::max(pictures_most, ++pictures_now);
        if (picture_watcher) picture_watcher(PictureEvent{false, record.target, pictures_now});
        held_back = picture_delay;
      }
      answer_with = override_answer;
    }
    exchange_being_answered = exchange;

    std::optional<Answer> answer;
    if (answer_with) answer = answer_with(record, attempt);
    if (!answer) answer = site_answer(request.path, record.host);
    answer->delay_before_answer += held_back;
    if (answer->delay_before_answer.count() > 0) pause(answer->delay_before_answer);
    send(std::move(*answer), response, exchange);
  }

  // Whether the client of `sink` still takes the answer: a client that has
  // closed its end is found out between two blocks, so that a transfer it
  // cut in a long pause ends then and not when the pause is over.
  static std::function<bool()> client_there(httplib::DataSink& sink) {
    return [&sink] { return sink.is_writable(); };
  }

  // Puts `answer` on `response`. Bodies are sent through a writer of the
  // site's own, which the library never compresses; chunks are framed here.
  void send(Answer answer, httplib::Response& response, const std::shared_ptr<Exchange>& exchange) {
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const std::size_t block = std::max<std::size_t>(answer.block_size, 1);
    const auto delay = answer.delay_each_block;
    const std::size_t limit = answer.drop_after ? std::min(*answer.drop_after, body->size()) : body->size();
    const bool drops = answer.drop_after.has_value();
    // However the answer ends (sent, broken off, the client gone), the
    // response's release ends the exchange.
    const auto release = [this, exchange](bool) { end_exchange(*exchange); };

    if (answer.declare_length) {
      if (body->empty()) {
        response.set_content(std::string(), answer.content_type);
        return;  // the logger ends the exchange once the head is out
      }
      response.set_content_provider(
          body->size(), answer.content_type,
          [this, body, block, delay, limit, drops, exchange](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (stopping || (offset > 0 && delay.count() > 0 && !pause(delay, client_there(sink)))) return false;
            if (drops && offset >= limit && limit < body->size()) return false;
            const std::size_t n = std::min(block, limit - offset);
            if (!sink.is_writable() || !sink.write(body->data() + offset, n)) return false;
            if (offset + n == body->size()) end_exchange(*exchange);
            return true;
          },
          release);
      return;
    }
    // Chunked: no length, so the library sends the provider's bytes as they
    // come; the chunk framing is ours. `offset` counts framed bytes, so the
    // position in the body is kept here.
    response.set_header("Transfer-Encoding", "chunked");
    auto sent = std::make_shared<std::size_t>(0);
    response.set_content_provider(
        answer.content_type,
        [this, body, block, delay, limit, drops, exchange, sent](std::size_t, httplib::DataSink& sink) {
          if (stopping || (*sent > 0 && delay.count() > 0 && !pause(delay, client_there(sink)))) return false;
          if (*sent >= limit) {
            end_exchange(*exchange);
            if (drops) return false;
            sink.write("0\r\n\r\n", 5);
            sink.done();
            return true;
          }
          const std::size_t n = std::min(block, limit - *sent);
          const std::string framed = chunk(std::string_view(*body).substr(*sent, n));
          if (!sink.is_writable() || !sink.write(framed.data(), framed.size())) return false;
          *sent += n;
          if (!drops && *sent == body->size()) {
            sink.write("0\r\n\r\n", 5);
            sink.done();
            end_exchange(*exchange);
          }
          return true;
        },
        release);
  }
};

DemoSite::DemoSite(SiteContent content, int port) : impl_(std::make_unique<Impl>(std::move(content), port)) {}

DemoSite::~DemoSite() { stop(); }

bool DemoSite::start() {
  if (impl_->server) return impl_->bound_port != 0;
  impl_->stopping = false;
  impl_->server = std::make_unique<httplib::Server>();
  auto& server = *impl_->server;
  // Enough threads that five picture transfers, page fetches and idle
  // keep-alive connections never wait for each other.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(10);
  server.set_write_timeout(10);
  // Address reuse only: the library's default also sets SO_REUSEPORT, which
  // would let a second site share a port that is taken.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    impl_->handle(request, response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // Called on the connection's thread once an answer is written; an answer
  // with a body writer has ended its exchange already.
  server.set_logger([this](const httplib::Request&, const httplib::Response&) {
    if (exchange_being_answered) impl_->end_exchange(*exchange_being_answered);
    exchange_being_answered.reset();
  });

  if (impl_->requested_port == 0) {
    impl_->bound_port = server.bind_to_any_port("127.0.0.1");
    if (impl_->bound_port <= 0) impl_->bound_port = 0;
  } else if (server.bind_to_port("127.0.0.1", impl_->requested_port)) {
    impl_->bound_port = impl_->requested_port;
  }
  if (impl_->bound_port == 0) {
    impl_->server.reset();
    return false;
  }
  impl_->listener = std::thread([&server] { server.listen_after_bind(); });
  // The socket listens already; once the accept loop runs, requests are served.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void DemoSite::stop() {
  if (!impl_->server) return;
  impl_->stopping = true;
  impl_->server->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  impl_->server.reset();
  impl_->bound_port = 0;
}

int DemoSite::port() const { return impl_->bound_port; }

void DemoSite::set_override(Override override_answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->override_answer = std::move(override_answer);
}

std::vector<RequestRecord> DemoSite::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

int DemoSite::max_concurrent_pictures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pictures_most;
}

void DemoSite::set_picture_watcher(PictureWatcher watcher) {
  std::lock_guard lock(impl_->mutex);
  impl_->picture_watcher = std::move(watcher);
}

void DemoSite::set_picture_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->picture_delay = std::max(delay, std::chrono::milliseconds(0));
}

std::string compressed(const std::string& data, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot compress");
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib cannot compress");
  return out;
}

Answer picture_answer(const std::string& picture, PictureDelivery delivery) {
  Answer answer;
  answer.content_type = "image/jpeg";
  answer.body = picture;
  switch (delivery) {
    case PictureDelivery::plain: break;
    case PictureDelivery::gzip:
      answer.body = compressed(picture, 31);
      answer.headers.emplace_back("Content-Encoding", "gzip");
      break;
    case PictureDelivery::deflate:
      answer.body = compressed(picture, 15);
      answer.headers.emplace_back("Content-Encoding", "deflate");
      break;
    case PictureDelivery::bare_deflate:
      answer.body = compressed(picture, -15);
      answer.headers.emplace_back("Content-Encoding", "deflate");
      break;
    case PictureDelivery::chunked:
      answer.declare_length = false;
      answer.block_size = 1000;  // several chunks
      break;
    case PictureDelivery::dropped_part_way:
      answer.drop_after = picture.size() / 2;
      answer.block_size = 1000;
      break;
    case PictureDelivery::stalled:
      // A day between blocks is for ever to a download (the program gives up
      // on a silent transfer after a minute); the pause still ends at once
      // when the client goes or the site stops.
      answer.block_size = 1000;
      answer.delay_each_block = std::chrono::hours(24);
      break;
  }
  return answer;
}

}  // namespace velmora::demo
