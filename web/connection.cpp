#include "web/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The longest a single wait for the peer may take, deadline or not, as the
// library's own socket stream does.
constexpr int kReadWaitMs = 5000;
constexpr int kWriteWaitMs = 5000;
constexpr size_t kReadBufferSize = 4096;

constexpr char kBusyBody[] =
    R"({"ok":false,"error":"The engine is busy. Please try again in a moment."})";

const std::string& BusyAnswer() {
  static const std::string answer = std::string(
                                        "HTTP/1.1 503 Service Unavailable\r\n"
                                        "Content-Type: application/json; charset=utf-8\r\n"
                                        "Content-Length: ") +
                                    std::to_string(sizeof kBusyBody - 1) +
                                    "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n" +
                                    kBusyBody;
  return answer;
}

std::string AddressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
  }
  return text;
}

int PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return 0;
}

void Endpoint(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) {
    ip.clear();
    port = 0;
    return;
  }
  ip = AddressText(addr);
  port = PortOf(addr);
}

// Waits for `events` on `sock` up to `ms`; false on time-out or error.
bool WaitFor(int sock, short events, int ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, std::max(ms, 0));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A socket stream whose reads stop at a deadline: the per-read time-out
// alone lets a client that sends a byte every few seconds keep a
// connection, and a thread, for as long as it likes.
class TDeadlineStream final : public httplib::Stream {
 public:
  // `address` and `port` are the peer's, already looked up by the caller.
  TDeadlineStream(int sock, Clock::time_point deadline, std::string address, int port)
      : Sock(sock), Deadline(deadline), PeerAddress(std::move(address)), PeerPort(port) {}

  void SetDeadline(Clock::time_point deadline) { Deadline = deadline; }

  bool is_readable() const override {
    return Offset < Filled || WaitFor(Sock, POLLIN, WaitBudgetMs());
  }
  bool is_writable() const override { return WaitFor(Sock, POLLOUT, kWriteWaitMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (Offset < Filled) {
      const size_t n = std::min(size, Filled - Offset);
      std::memcpy(ptr, Buffer + Offset, n);
      Offset += n;
      return static_cast<ssize_t>(n);
    }
    if (!WaitFor(Sock, POLLIN, WaitBudgetMs())) return -1;
    // Large reads (a body) go straight to the caller; small ones (the line
    // reader asks for one byte at a time) are served from the buffer.
    if (size >= kReadBufferSize) return Receive(ptr, size);
    const ssize_t got = Receive(Buffer, kReadBufferSize);
    if (got <= 0) return got;
    Filled = static_cast<size_t>(got);
    Offset = std::min(size, Filled);
    std::memcpy(ptr, Buffer, Offset);
    return static_cast<ssize_t>(Offset);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(Sock, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = PeerAddress;
    port = PeerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Endpoint(Sock, /*peer=*/false, ip, port);
  }
  socket_t socket() const override { return Sock; }

 private:
  int WaitBudgetMs() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kReadWaitMs));
  }
  ssize_t Receive(char* ptr, size_t size) {
    for (;;) {
      const ssize_t n = ::recv(Sock, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  const int Sock;
  Clock::time_point Deadline;
  const std::string PeerAddress;
  const int PeerPort;
  char Buffer[kReadBufferSize];
  size_t Filled = 0;
  size_t Offset = 0;
};

// The stream of the connection this thread serves, for StartBodyDeadline.
thread_local TDeadlineStream* tCurrentStream = nullptr;
thread_local std::chrono::milliseconds tBodyDeadline{0};

}  // namespace

TFleetHttpServer::TFleetHttpServer(TConnectionLimits Limits) : Limits(Limits) {}

void TFleetHttpServer::StartBodyDeadline() { StartBodyDeadline(tBodyDeadline); }

void TFleetHttpServer::StartBodyDeadline(std::chrono::milliseconds Budget) {
  if (tCurrentStream) tCurrentStream->SetDeadline(Clock::now() + Budget);
}

int TFleetHttpServer::OpenConnections() {
  std::lock_guard<std::mutex> guard(CountMutex);
  return Total;
}

bool TFleetHttpServer::Admit(const std::string& Address) {
  std::lock_guard<std::mutex> guard(CountMutex);
  int& mine = PerAddress[Address];
  if (Total >= Limits.Total || mine >= Limits.PerAddress) {
    if (mine == 0) PerAddress.erase(Address);
    return false;
  }
  ++mine;
  ++Total;
  return true;
}

void TFleetHttpServer::Release(const std::string& Address) {
  std::lock_guard<std::mutex> guard(CountMutex);
  --Total;
  auto it = PerAddress.find(Address);
  if (it != PerAddress.end() && --it->second <= 0) PerAddress.erase(it);
}

// NOTE: this replaces the library's own connection loop, which would serve
// keep-alive requests; the engine answers one request per connection
// ("Connection: close") anyway.
bool TFleetHttpServer::process_and_close_socket(socket_t sock) {
  std::string address;
  int port = 0;
  Endpoint(sock, /*peer=*/true, address, port);
  bool served = false;
  if (Admit(address)) {
    TDeadlineStream stream(sock, Clock::now() + Limits.HeaderDeadline, address, port);
    tCurrentStream = &stream;
    tBodyDeadline = Limits.BodyDeadline;
    bool closed = false;
    served = process_request(stream, /*close_connection=*/true, closed, nullptr);
    tCurrentStream = nullptr;
    Release(address);
  } else {
    // Best effort: a client that is flooding us gets no second chance.
    if (WaitFor(sock, POLLOUT, 100)) {
      const std::string& busy = BusyAnswer();
      [[maybe_unused]] ssize_t n = ::send(sock, busy.data(), busy.size(), MSG_NOSIGNAL);
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}
