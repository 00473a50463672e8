// Printing: text jobs and the printer test page (PrintJob) and the
// cash-drawer pulse (OpenCashDrawer), both sent to CUPS as raw jobs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/printing.h"
#include "suite/core/helpers.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kTitleSuffix[] = " \xE2\x80\x94 Hardware Printer Test";  // " — "
constexpr char kSystemDefault[] = "System Default Printer";
constexpr char kNoQueue[] = "No active printer queue";
constexpr char kVendorWebsite[] = "https://velkancode.com";
constexpr char kCrLf[] = "\r\n";

// ESC p 0 25 250: pulse drawer pin 2 for 50 ms on, 500 ms off (units of
// 2 ms), then a zero byte. Binary, so it never passes through text
// handling: a trim would take the ESC and the final zero away.
constexpr char kDrawerPulse[] = {'\x1B', '\x70', '\x00', '\x19', '\xFA', '\x00'};

std::string Run(char c, int count) { return std::string(static_cast<size_t>(count), c); }

// Every line ended by CR LF: a bare LF (the interface's thermal text has
// those) becomes CR LF, an existing CR LF stays as it is.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// A job file in the updates folder that is gone again whatever happens to
// the job.
class TJobFile {
 public:
  explicit TJobFile(const std::string& folder) : path_(folder + "print_XXXXXX.txt") {}
  ~TJobFile() {
    if (created_) ::unlink(path_.c_str());
  }
  TJobFile(const TJobFile&) = delete;
  TJobFile& operator=(const TJobFile&) = delete;

  // Creates the file (mode 0600, a fresh name) and writes `bytes`. False
  // with the system's reason in `error`.
  bool Write(const std::string& bytes, std::string& error) {
    int fd = ::mkstemps(path_.data(), 4);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    created_ = true;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool created_ = false;
};

std::string Answer(bool ok, const char* key, const std::string& text) {
  TJson answer = TJson::object();
  answer["ok"] = ok;
  answer[key] = text;
  return DumpCompact(answer);
}

// The one road to the printer for text and pulse alike.
std::string SendRaw(const std::string& updates_dir, const std::string& printer,
                    const std::string& title, const std::string& bytes, int& status) {
  status = 200;
  TJobFile file(updates_dir);
  std::string error;
  if (!file.Write(bytes, error)) {
    status = 500;
    return Answer(false, "error", "Could not write the print job file (" + error + ").");
  }
  if (!platform::PrintFileRaw(printer, file.Path(), title, error)) {
    status = 422;
    std::string reason = Trim(error);
    return Answer(false, "error",
                  "Printer spooler could not dispatch job (" +
                      (reason.empty() ? kNoQueue : reason) +
                      "). Check that a printer is connected and online.");
  }
  return Answer(true, "message",
                "Sent print job cleanly to " + (printer.empty() ? kSystemDefault : printer) + ".");
}

}  // namespace

std::string TVelkanManager::PrinterFor(const TJson& Body) {
  TJson integrations;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    integrations = LoadIntegrations();
  }
  return Trim(JsonTextOr(Body, "printerName", JsonText(integrations, "defaultPrinter")));
}

std::string TVelkanManager::PrintJob(const TJson& Body, int& Status) {
  const std::string printer = PrinterFor(Body);
  const std::string title = Trim(JsonTextOr(Body, "title", AppName + kTitleSuffix));
  std::string content = Trim(JsonText(Body, "content"));
  if (content.empty()) {
    const std::string rule = Run('=', 40) + kCrLf;
    content = rule + "  " + UpperAscii(AppName) + kCrLf;
    content += "  " + title + kCrLf;
    content += rule;
    content += "Workstation : " + MachineId + kCrLf;
    content += "Timestamp   : " + platform::LocalTimestamp() + kCrLf;
    content +=
        "Printer     : " + (printer.empty() ? std::string("System Default") : printer) + kCrLf;
    content += Run('-', 40) + kCrLf;
    content += std::string("Hardware printer communication verified!") + kCrLf;
    content += std::string("Powered by Velkan Code Solutions") + kCrLf;
    content += std::string(kVendorWebsite) + kCrLf;
    content += rule + kCrLf;
  }
  return SendRaw(BaseDir + "updates/", printer, title, WithCrLf(content) + kCrLf, Status);
}

std::string TVelkanManager::OpenCashDrawer(const TJson& Body, int& Status) {
  return SendRaw(BaseDir + "updates/", PrinterFor(Body), AppName + kTitleSuffix,
                 std::string(kDrawerPulse, sizeof kDrawerPulse), Status);
}
