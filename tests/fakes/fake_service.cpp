#include "tests/fakes/fake_service.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fakes {

namespace {

constexpr int kIoWaitMs = 5000;  // a stuck client never holds a worker longer
constexpr size_t kWorkers = 64;  // bursts of concurrent requests in the tests
constexpr int kBacklog = 128;    // the library listens with 5; bursts need more
constexpr int kDelayStepMs = 10;

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HasHeaderNamed(const std::string& head, std::string_view name) {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t colon = head.find(':', start);
    pos = head.find("\r\n", start);
    if (colon != std::string::npos && colon < pos &&
        SameNameNoCase(std::string_view(head).substr(start, colon - start), name))
      return true;
  }
  return false;
}

// The socket stream the library reads the request from, keeping a copy of
// every byte read so the request can be recorded as it arrived (the library
// itself keeps headers sorted by name, without their order).
//
// NOTE: the library waits for a body on every POST, PUT, PATCH and DELETE,
// even one that announces none (no Content-Length, no Transfer-Encoding)
// and so has none. The stream reads the head itself and, for such a
// request, shows the library a "Content-Length: 0" line; the recording
// keeps the head as sent.
class RecordingStream : public httplib::Stream {
 public:
  explicit RecordingStream(int sock) : sock_(sock) {}

  bool is_readable() const override { return served_ < head_.size() || Wait(POLLIN); }
  bool is_writable() const override { return !dropped && Wait(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override {
    if (!head_read_) ReadHead();
    if (served_ < head_.size()) {
      size_t n = std::min(size, head_.size() - served_);
      head_.copy(ptr, n, served_);
      served_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!Wait(POLLIN)) return -1;
    ssize_t n = ::recv(sock_, ptr, size, 0);
    if (n > 0) raw.append(ptr, static_cast<size_t>(n));
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (dropped || !Wait(POLLOUT)) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return sock_; }

  std::string raw;       // the bytes read so far
  bool dropped = false;  // set by the handler: send nothing at all

 private:
  bool Wait(short events) const {
    pollfd p{sock_, events, 0};
    return ::poll(&p, 1, kIoWaitMs) > 0 && (p.revents & events);
  }
  // Reads up to the blank line that ends the head, one byte at a time so no
  // body byte is taken early.
  void ReadHead() {
    head_read_ = true;
    char c;
    while (raw.size() < kMaxHead && raw.find("\r\n\r\n") == std::string::npos && Wait(POLLIN) &&
           ::recv(sock_, &c, 1, 0) == 1)
      raw.push_back(c);
    head_ = raw;
    if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0 &&
        !HasHeaderNamed(head_, "Content-Length") && !HasHeaderNamed(head_, "Transfer-Encoding"))
      head_.insert(head_.size() - 2, "Content-Length: 0\r\n");
  }
  static constexpr size_t kMaxHead = 64 * 1024;
  int sock_;
  bool head_read_ = false;
  std::string head_;  // the head as the library sees it
  size_t served_ = 0;
};

thread_local RecordingStream* t_stream = nullptr;

}  // namespace

std::string TFakeRequest::Header(std::string_view name) const {
  for (const std::string& line : header_lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos ||
        !SameNameNoCase(std::string_view(line).substr(0, colon), name))
      continue;
    size_t v = line.find_first_not_of(" \t", colon + 1);
    return v == std::string::npos ? "" : line.substr(v);
  }
  return "";
}

size_t TFakeRequest::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const std::string& line : header_lines) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && SameNameNoCase(std::string_view(line).substr(0, colon), name))
      ++n;
  }
  return n;
}

// The library's Server with its connection step replaced: each accepted
// socket is served through a RecordingStream, one request, then closed.
class RecordingServer : public httplib::Server {
 public:
  using httplib::Server::Server;
  void Relisten() { ::listen(svr_sock_, kBacklog); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    RecordingStream stream(sock);
    t_stream = &stream;
    bool closed = false;
    bool ok = process_request(stream, /*close_connection=*/true, closed, [](httplib::Request&) {});
    t_stream = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

struct FakeService::Impl {
  RecordingServer server;
  std::thread listener;
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;  // guards everything below
  TFakeAnswer fallback;
  std::deque<TFakeAnswer> queued;
  struct RouteRow {
    std::string method, path;
    TFakeAnswer answer;
  };
  std::vector<RouteRow> routes;
  std::vector<TFakeRequest> requests;

  TFakeAnswer Choose(const TFakeRequest& r) {
    std::lock_guard<std::mutex> g(mu);
    for (const RouteRow& row : routes)
      if ((row.method.empty() || row.method == r.method) && row.path == r.path) return row.answer;
    if (!queued.empty()) {
      TFakeAnswer a = std::move(queued.front());
      queued.pop_front();
      return a;
    }
    return fallback;
  }

  // Parses the request line and header lines from the raw bytes; the body
  // comes from the library, which has undone any chunked encoding.
  void Record(const std::string& raw, const httplib::Request& req, TFakeRequest& out) {
    size_t head_end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, head_end);
    size_t pos = head.find("\r\n");
    std::string request_line = head.substr(0, pos);
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      out.header_lines.push_back(
          head.substr(pos + 2, next == std::string::npos ? next : next - pos - 2));
      pos = next;
    }
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    out.method = request_line.substr(0, sp1);
    out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = out.target.find('?');
    out.path = out.target.substr(0, q);
    out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
    out.body = req.body;
    std::lock_guard<std::mutex> g(mu);
    requests.push_back(out);
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    TFakeRequest recorded;
    Record(t_stream ? t_stream->raw : std::string(), req, recorded);
    TFakeAnswer answer = Choose(recorded);
    for (int waited = 0; waited < answer.delay_ms && !stopping; waited += kDelayStepMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(kDelayStepMs));
    if (answer.drop) {
      if (t_stream) t_stream->dropped = true;
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.body.empty()) res.set_content(answer.body, answer.content_type.c_str());
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  };
  const char* any = R"(.*)";
  impl->server.Get(any, handler);
  impl->server.Post(any, handler);
  impl->server.Put(any, handler);
  impl->server.Patch(any, handler);
  impl->server.Delete(any, handler);
  impl->server.Options(any, handler);
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  impl->server.Relisten();
  impl->listener = std::thread([impl] { impl->server.listen_after_bind(); });
}

FakeService::~FakeService() {
  impl_->stopping = true;
  // stop() only works once the accept loop runs; wait for it briefly.
  for (int i = 0; i < 200 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  impl_->server.stop();
  impl_->listener.join();
}

int FakeService::Port() const { return impl_->port; }

std::string FakeService::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeService::Answer(TFakeAnswer answer) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->fallback = std::move(answer);
}

void FakeService::Queue(TFakeAnswer answer) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->queued.push_back(std::move(answer));
}

void FakeService::Route(std::string method, std::string path, TFakeAnswer answer) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(answer)});
}

std::vector<TFakeRequest> FakeService::Requests() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->requests;
}

size_t FakeService::RequestCount() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->requests.size();
}

TFakeRequest FakeService::Last() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (impl_->requests.empty()) throw std::runtime_error("fake service: no request arrived");
  return impl_->requests.back();
}

void FakeService::ClearRequests() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->requests.clear();
}

}  // namespace fakes
