#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

std::string ParentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error) {
  std::string tmpl = path + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkstemp creates the file 0600 whatever the umask, so the secret-bearing
  // content is never readable by others, not even for a moment.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = Reason("Could not create a temporary file for", path, errno);
    return false;
  }
  std::string tmp(name.data());
  auto fail = [&](const char* what) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    error = Reason(what, path, err);
    return false;
  };
  if (!WriteAll(fd, data)) return fail("Could not write");
  if (::fsync(fd) != 0) return fail("Could not flush");
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail("Could not close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("Could not replace");
  // The rename is durable only once the folder's entry is on disk.
  int dir = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void RemoveStaleTemporaries(const std::string& dir) {
  static const std::string kMarker = ".tmp.";
  constexpr size_t kSuffix = 6;  // the XXXXXX mkstemp fills in
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= kMarker.size() + kSuffix) continue;
    if (name.compare(name.size() - kSuffix - kMarker.size(), kMarker.size(), kMarker) != 0)
      continue;
    std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
    if (FileExists(path)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

namespace {

// Reads what is left of `fd` into `out` and closes it; false on a read error
// (`out` is then unchanged).
bool ReadAndClose(int fd, std::string& out) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ::close(fd);
    if (n < 0) return false;
    break;
  }
  out = std::move(data);
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  return ReadAndClose(fd, out);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TFileStamp FileStamp(const std::string& path) {
  TFileStamp stamp;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.Exists = true;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  stamp.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool MakeDirectories(const std::string& path, unsigned mode, bool tighten) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return false;
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (tighten && (st.st_mode & 07777) != mode) ::chmod(p.c_str(), mode);
  return true;
}

void RestrictNewFileModes() { ::umask(077); }

bool TightenMode(const std::string& path, unsigned mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return true;
  if ((st.st_mode & 07777) == mode) return true;
  return ::chmod(path.c_str(), mode) == 0;
}

bool ReadRegularFile(const std::string& path, std::string& out) {
  // O_NOFOLLOW refuses a link as the last part of the path; the fstat
  // refuses a device or a pipe, which could block the read for good.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  return ReadAndClose(fd, out);
}

}  // namespace platform
