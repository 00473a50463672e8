// A backup file arriving over HTTP as raw bytes. It is written straight to a
// temporary file as it arrives, so even the largest backup is never held in
// memory, and restored from there like a backup picked from a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The largest backup file accepted by upload: far beyond any fleet's
// records, small enough that a stray upload cannot fill an office disk.
inline constexpr uint64_t kMaxBackupUploadBytes = 2ull << 30;

// The routes that take a backup file as raw bytes, and the JSON routes whose
// work they hand it to as {"filePath","passphrase"}.
inline constexpr char kRestoreUploadPath[] = "/api/velkan/backup/restore-upload";
inline constexpr char kPreviewUploadPath[] = "/api/velkan/backup/preview-upload";
// The JSON route an upload route hands its file to; nullptr for any other
// path.
const char* BackupUploadTarget(const std::string& path);

// The upload's password: the X-Backup-Password header as it is, else
// X-Backup-Password-Base64 decoded (headers carry only Latin-1, so a browser
// sends a UTF-8 password in Base64).
std::string BackupUploadPassword(const std::string& plain_header, const std::string& base64_header);

// One upload's temporary file, "upload_<tick>_<random>.vlkbkp.part" in the
// given folder, mode 0600 (the name never matches a backup listing). The
// file is removed when the object goes. Not thread-safe; one per request.
class TBackupUpload {
 public:
  explicit TBackupUpload(const std::string& folder);
  ~TBackupUpload();
  TBackupUpload(const TBackupUpload&) = delete;
  TBackupUpload& operator=(const TBackupUpload&) = delete;

  // False when the file could not be created (Error() says why).
  bool Opened() const { return Fd >= 0; }
  // Appends bytes; false when writing fails or the total would pass
  // kMaxBackupUploadBytes (TooLarge() then says so). Nothing more is
  // written after a failure.
  bool Append(const char* data, size_t length);
  // Closes the file; false when the last writes could not be completed.
  bool Finish();

  bool TooLarge() const { return Over; }
  const std::string& Error() const { return Problem; }
  const std::string& Path() const { return FilePath; }
  uint64_t Size() const { return Written; }

 private:
  int Fd = -1;
  std::string FilePath;
  std::string Problem;
  uint64_t Written = 0;
  bool Over = false;
  bool Failed = false;
};
