#include "platform/files.h"
#include "suite/core/uvelkan.h"

namespace {

// The built-in application icon: the brand monogram on a rounded square.
constexpr char kBuiltinIcon[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)"
    R"(<rect width="64" height="64" rx="16" fill="#047857"/>)"
    R"(<text x="32" y="42" text-anchor="middle" font-family="sans-serif" font-weight="900" )"
    R"(font-size="28" fill="#fff">T</text></svg>)";

constexpr char kStyleSheet[] = "velkan-mobile-first.css";
constexpr char kShellScript[] = "velkan-shell.js";

// The text re-joined with CR LF after every line, as the shell assets have
// always been served; a lone CR or LF ends a line as well.
std::string JoinLinesCrLf(const std::string& text) {
  std::string out;
  std::string line;
  bool pending = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += line + "\r\n";
      line.clear();
      pending = false;
    } else {
      line.push_back(c);
      pending = true;
    }
  }
  if (pending) out += line + "\r\n";
  return out;
}

}  // namespace

bool TVelkanManager::ServeShellAsset(const std::string& Method, const std::string& Path,
                                     std::string& ContentType, std::string& ResponseBody,
                                     int& Status) const {
  if (Method != "GET") return false;
  const std::string ui = BaseDir + "ui/";
  // Several applications of the suite can share one copy of the shell
  // beside their folders.
  const std::string common = BaseDir + "../common/";

  if (Path == "/favicon.ico" || Path == "/app-icon.png") {
    std::string bytes;
    if (platform::FileExists(ui + "app-icon.png") &&
        platform::ReadWholeFile(ui + "app-icon.png", bytes)) {
      ContentType = "image/png";
      Status = 200;
      ResponseBody = std::move(bytes);
    } else if (Path == "/favicon.ico") {
      ContentType = "image/svg+xml";
      Status = 200;
      ResponseBody = kBuiltinIcon;
    } else {
      ContentType = "text/plain";
      Status = 404;
      ResponseBody.clear();
    }
    return true;
  }

  const char* file = nullptr;
  const char* missing = nullptr;
  if (Path == "/velkan-mobile-first.css") {
    ContentType = "text/css; charset=utf-8";
    file = kStyleSheet;
    missing = "/* velkan-mobile-first.css not found */";
  } else if (Path == "/velkan-shell.js") {
    ContentType = "application/javascript; charset=utf-8";
    file = kShellScript;
    missing = "/* velkan-shell not found */";
  } else {
    return false;
  }
  Status = 200;
  std::string text;
  for (const std::string& dir : {ui, common}) {
    if (platform::FileExists(dir + file) && platform::ReadWholeFile(dir + file, text)) {
      ResponseBody = JoinLinesCrLf(text);
      return true;
    }
  }
  ResponseBody = missing;
  return true;
}
