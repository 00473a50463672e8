// The update service: the background pass asks the vendor service for a
// manifest, downloads a newer executable, stages it only when its SHA-256
// matches the manifest, and writes a script that swaps it in once the
// engine has exited.
#include "suite/integrations/updates.h"

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/files.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "suite/core/helpers.h"
#include "suite/core/json_limits.h"
#include "suite/core/uvelkan.h"

namespace {

constexpr char kApplyScriptName[] = "apply_update.sh";
// Where the restarted engine writes when this one had no console.
constexpr char kRestartLogName[] = "restart.log";
constexpr size_t kMaxVersionChars = 64;

// The first three dot-separated parts as numbers; anything that is not a
// plain decimal number counts as 0.
void VersionParts(const std::string& version, long long (&parts)[3]) {
  std::string text = Trim(version);
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    parts[i] = 0;
    if (start > text.size()) continue;
    size_t dot = text.find('.', start);
    size_t end = dot == std::string::npos ? text.size() : dot;
    const char* first = text.data() + start;
    const char* last = text.data() + end;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && ptr == last && first != last) parts[i] = value;
    start = dot == std::string::npos ? text.size() + 1 : dot + 1;
  }
}

std::string RunningExecutable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("Cannot find the running executable: " + ec.message());
  return exe.string();
}

struct TMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string UpdateFileName(const std::string& Slug, const std::string& Version,
                           const std::string& Platform) {
  std::string version = Version.substr(0, kMaxVersionChars);
  for (char& c : version) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-';
    if (!plain) c = '_';
  }
  return Slug + "_" + version + "_" + Platform + ".bin";
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string ApplyScriptText(const std::string& Executable, const std::string& NewFile,
                            const std::string& ScriptPath, long EnginePid,
                            const std::vector<std::string>& Arguments, const std::string& LogFile) {
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Applies a staged update once the engine has exited and starts it again.\n";
  // The restarted engine keeps the console the engine had, so whoever
  // started it still sees its lines; without one they go to the log.
  if (LogFile.empty())
    s += "exec </dev/null\n";
  else
    s += "exec </dev/null >>" + ShellQuote(LogFile) + " 2>&1\n";
  s += "engine_pid=" + std::to_string(EnginePid) + "\n";
  s += "exe=" + ShellQuote(Executable) + "\n";
  s += "new=" + ShellQuote(NewFile) + "\n";
  s += "tries=0\n";
  s += "while kill -0 \"$engine_pid\" 2>/dev/null && [ \"$tries\" -lt 300 ]; do\n";
  s += "  sleep 0.2\n";
  s += "  tries=$((tries + 1))\n";
  s += "done\n";
  s += "mv -f \"$exe\" \"$exe.bak\"\n";
  s += "mv -f \"$new\" \"$exe\" || mv -f \"$exe.bak\" \"$exe\"\n";
  s += "\"$exe\"";
  for (const std::string& arg : Arguments) s += " " + ShellQuote(arg);
  s += " &\n";
  s += "rm -f " + ShellQuote(ScriptPath) + "\n";
  return s;
}

int TVelkanManager::CompareVersions(const std::string& A, const std::string& B) {
  long long a[3], b[3];
  VersionParts(A, a);
  VersionParts(B, b);
  for (int i = 0; i < 3; ++i) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

std::string TVelkanManager::Sha256FileHex(const std::string& Path) {
  if (!platform::FileExists(Path)) return "";
  std::ifstream in(Path, std::ios::binary);
  if (!in) return "";
  std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
  std::vector<char> chunk(64 * 1024);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(n)) != 1) return "";
  }
  if (in.bad()) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string TVelkanManager::WriteApplyScript(const std::string& DownloadedFile) {
  const std::string script = BaseDir + "updates/" + kApplyScriptName;
  const std::string log = platform::HasConsole() ? "" : BaseDir + "updates/" + kRestartLogName;
  std::string text = ApplyScriptText(RunningExecutable(), DownloadedFile, script,
                                     static_cast<long>(::getpid()), platform::OwnArguments(), log);
  std::string error;
  // Run through /bin/sh, so it needs no run bit of its own.
  if (!platform::WriteFileAtomic(script, text, error)) throw std::runtime_error(error);
  return script;
}

void TVelkanManager::CheckForUpdate() {
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (UpdateStatus == "ready_to_restart" && !PendingUpdateScript.empty()) return;
    UpdateStatus = "checking";
    UpdateMessage.clear();
  }
  // Every way a check can end without a staged update says so in a sentence
  // the Updates screen shows; none leaves "checking" behind, which the
  // screen would show as a check that never ends.
  auto settle = [this](const char* status, const std::string& sentence) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    UpdateStatus = status;
    UpdateMessage = sentence;
  };
  const std::string manifest_url = VendorApiBase() + "/api/suite/" + AppSlug +
                                   "/update-manifest?os=" + PlatformName() +
                                   "&current=" + kSuiteVersion;
  std::string answer;
  int http_status = 0;
  if (!HttpRequest("GET", manifest_url, "", "application/json", "application/json", {}, answer,
                   http_status)) {
    settle("offline", UnreachableText("the update service"));
    return;
  }
  if (http_status >= 400) {
    settle("failed", "The update service answered with an error (HTTP " +
                         std::to_string(http_status) + "). Try again later.");
    return;
  }

  std::string latest;
  try {
    TJson manifest = ParseJsonLimited(answer);
    if (!manifest.is_object()) {
      settle("failed", "The update service sent an answer that is not an update description.");
      return;
    }
    latest = Trim(JsonTextOr(manifest, "latest_version", kSuiteVersion));
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      LatestVersion = latest;
      ReleaseNotes = JsonText(manifest, "release_notes");
      if (CompareVersions(latest, kSuiteVersion) < 1) {
        UpdateStatus = "up_to_date";
        return;
      }
    }
    std::string url = Trim(JsonText(manifest, "binary_update_url"));
    std::string expected = LowerAscii(Trim(JsonText(manifest, "binary_sha256")));
    if (url.empty()) {
      settle("failed",
             "Version " + latest + " is available, but the update service gave no download.");
      return;
    }

    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      UpdateStatus = "downloading";
    }
    const std::string target =
        BaseDir + "updates/" + UpdateFileName(AppSlug, latest, PlatformName());
    // A leftover of an interrupted attempt must not pass for this download.
    std::filesystem::remove(target);
    if (!DownloadFile(url, target)) {
      std::filesystem::remove(target);
      settle("failed", "The download of version " + latest + " failed. Try again later.");
      return;
    }
    // Only a file whose checksum the vendor vouched for may ever become
    // executable; anything else is removed at once.
    if (expected.empty() || Sha256FileHex(target) != expected) {
      std::filesystem::remove(target);
      settle("failed", "The download of version " + latest +
                           " did not match its published checksum and was deleted.");
      return;
    }
    std::filesystem::permissions(target, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::lock_guard<std::recursive_mutex> guard(Lock);
    PendingUpdateScript = WriteApplyScript(target);
    UpdateStatus = "ready_to_restart";
  } catch (const std::exception& e) {
    settle("failed", std::string("The update could not be prepared: ") + e.what());
    return;
  }

  // The update is staged whatever happens to the notice, so a failure to
  // log it must not undo the staging.
  try {
    Notify(AppName + " Update Ready (v" + latest + ")",
           "Verified update downloaded in background. Restart anytime to apply.", false, "update");
  } catch (const std::exception&) {
  }
}

void TVelkanManager::LaunchPendingUpdate() {
  std::string script;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    script.swap(PendingUpdateScript);
  }
  if (script.empty() || !platform::FileExists(script)) return;
  platform::LaunchDetached({"/bin/sh", script});
}

std::string TVelkanManager::HandleCheckUpdate() {
  StartBackgroundPass();
  TJson answer = TJson::object();
  answer["ok"] = true;
  answer["message"] = "Checking " + VendorApiHost() + " for latest updates in background...";
  return DumpCompact(answer);
}

std::string TVelkanManager::HandleRestartUpdate() {
  LaunchPendingUpdate();
  // The orderly shutdown (server stopped, database checkpointed and closed)
  // rather than an abrupt exit: the script waits for this process to end
  // before it swaps the executable. SIGTERM is what starts that shutdown in
  // every run mode; it is sent to the process, not this thread, because the
  // engine waits for it on its main thread.
  ::kill(::getpid(), SIGTERM);
  return R"({"ok":true,"restarting":true})";
}
