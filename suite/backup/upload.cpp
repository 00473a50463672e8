/*
 * Takes in an uploaded backup as a private temporary file, and maps the two upload routes onto the
 * JSON routes that then work on that file. The constructor creates the file, Append streams bytes
 * into it under the size cap, and Finish closes it. The destructor closes the file if it is still
 * open and always removes it, so the caller must use Path() before the object goes.
 */
#include "suite/backup/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "suite/backup/backup_files.h"
#include "suite/backup/container.h"
#include "suite/core/helpers.h"

namespace {

constexpr char kRestorePath[] = "/api/velkan/backup/restore";
constexpr char kPreviewPath[] = "/api/velkan/backup/preview";

}  // namespace

const char* BackupUploadTarget(const std::string& path) {
  if (path == kRestoreUploadPath) return kRestorePath;
  if (path == kPreviewUploadPath) return kPreviewPath;
  return nullptr;
}

std::string BackupUploadPassword(const std::string& plain_header,
                                 const std::string& base64_header) {
  // A plain header holding only blanks counts as absent, while a non-blank one is used untrimmed.
  // A Base64 value that fails to decode gives an empty password.
  if (!Trim(plain_header).empty()) return plain_header;
  TBytes decoded;
  if (!Base64DecodeText(base64_header, decoded)) return "";
  return decoded;
}

TBackupUpload::TBackupUpload(const std::string& folder) {
  if (!platform::MakeDirectories(folder, platform::kPrivateDirMode)) {
    Problem = "Could not create directory: " + folder;
    return;
  }
  FilePath = WithSlash(folder) + "upload_" + std::to_string(platform::MonotonicMs()) + "_" +
             HexEncode(RandomBytes(8)) + kBackupExtension + ".part";
  // O_EXCL refuses an existing name, so another upload's file is never opened.
  Fd = ::open(FilePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (Fd < 0) {
    Problem = "Could not create " + FilePath + ": " + std::strerror(errno);
    // Cleared so that the destructor does not unlink a file this object did not create.
    FilePath.clear();
  }
}

TBackupUpload::~TBackupUpload() {
  if (Fd >= 0) ::close(Fd);
  if (!FilePath.empty()) ::unlink(FilePath.c_str());
}

bool TBackupUpload::Append(const char* data, size_t length) {
  if (Fd < 0 || Failed) return false;
  // Compared as a subtraction so that Written + length cannot overflow. Written never passes the
  // cap, so the difference cannot wrap.
  if (length > kMaxBackupUploadBytes - Written) {
    Over = Failed = true;
    return false;
  }
  while (length > 0) {
    const ssize_t n = ::write(Fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Problem = std::string("Could not write the uploaded backup: ") + std::strerror(errno);
      Failed = true;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
    Written += static_cast<uint64_t>(n);
  }
  return true;
}

bool TBackupUpload::Finish() {
  if (Fd < 0) return false;
  const int rc = ::close(Fd);
  Fd = -1;
  if (rc != 0 && !Failed) {
    Problem = std::string("Could not write the uploaded backup: ") + std::strerror(errno);
    Failed = true;
  }
  return !Failed;
}
