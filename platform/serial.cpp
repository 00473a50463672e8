/*
 * Finds the device paths that may hold a modem and drives one open port. SerialPortCandidates
 * takes either the list from the environment variable or the glob results and keeps one path per
 * resolved device. TSerialPort owns a single descriptor: Open sets it to raw 115200 8N1,
 * non-blocking and flock-locked; Write waits with poll against a deadline and ReadAvailable never
 * waits. Close, also run by the destructor and by a repeated Open, releases the descriptor and
 * with it the lock.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr char kPortsVariable[] = "VELKAN_SERIAL_PORTS";
constexpr const char* kCandidatePatterns[] = {"/dev/serial/by-id/*", "/dev/ttyUSB*",
                                              "/dev/ttyACM*"};
constexpr size_t kReadChunk = 4096;

std::vector<std::string> Glob(const char* pattern) {
  std::vector<std::string> paths;
  glob_t found{};
  // No match or any glob error leaves the list empty; globfree runs in every case.
  if (glob(pattern, 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  globfree(&found);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> SplitPorts(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  // The `<=` visits the field after a trailing ':'; empty fields are skipped, so "/dev/a::/dev/b:"
  // gives two paths and an empty value gives none.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) paths.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// The device a path finally names; the path itself when it cannot be
// resolved (a dangling by-id link is still offered, and fails on open).
std::string DeviceOf(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string Reason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

}  // namespace

std::vector<std::string> SerialPortCandidates() {
  std::vector<std::string> paths;
  if (const char* list = std::getenv(kPortsVariable)) {
    paths = SplitPorts(list);
  } else {
    for (const char* pattern : kCandidatePatterns)
      for (std::string& path : Glob(pattern)) paths.push_back(std::move(path));
  }
  std::vector<std::string> unique;
  std::set<std::string> devices;
  // Only the first path naming each device is kept; by-id is globbed first, so its names win.
  for (const std::string& path : paths)
    if (devices.insert(DeviceOf(path)).second) unique.push_back(path);
  return unique;
}

TSerialPort::~TSerialPort() { Close(); }

void TSerialPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TSerialPort::Open(const std::string& path, std::string& error) {
  // Reopening drops any earlier descriptor and its lock first.
  Close();
  // O_NONBLOCK: a modem without carrier would otherwise block the open.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Reason(path, errno);
    return false;
  }
  // Two exchanges on one modem at once would interleave their AT commands
  // and could send a garbled message; the second one is refused instead,
  // as a port held by another program is.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = Reason(path, errno);
    ::close(fd);
    return false;
  }
  termios tio{};
  // On a path that is not a terminal this fails with ENOTTY.
  if (tcgetattr(fd, &tio) != 0) {
    error = Reason(path, errno);
    ::close(fd);
    return false;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // Together with O_NONBLOCK, read returns at once with whatever is queued.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = Reason(path, errno);
    ::close(fd);
    return false;
  }
  tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return true;
}

bool TSerialPort::Write(std::string_view data, int timeout_ms) {
  if (fd_ < 0) return false;
  // The deadline spans all partial writes: with 1000 ms and a partial write at 300 ms, the rest
  // waits at most 700 ms.
  const long long deadline = MonotonicMs() + timeout_ms;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN and a zero-byte write fall through to waiting for POLLOUT.
    if (n < 0 && errno != EAGAIN) return false;
    long long left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    // A poll timeout or EINTR goes back to write; the deadline check on the next pass ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

std::string TSerialPort::ReadAvailable() {
  std::string out;
  if (fd_ < 0) return out;
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error looks the same as no input; the caller gets what arrived before it.
    return out;  // 0, EAGAIN or an error: nothing more now
  }
}

}  // namespace platform
