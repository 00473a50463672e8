#include "platform/printing.h"

#include <cups/cups.h>

#include <memory>
#include <string>

#include "platform/library.h"
#include "platform/text.h"

namespace platform {
namespace {

// libcups is opened on the first printing call instead of linked: with it
// come Avahi, D-Bus, GnuTLS and Kerberos, megabytes of mapped pages that an
// engine which never prints should not carry.
constexpr char kLibcups[] = "libcups.so.2";

constexpr char kNoCups[] = "The printing system (libcups) is not available.";

// Every libcups function this file calls.
#define TAROVELO_CUPS_FUNCTIONS(X) \
  X(cupsDoFileRequest)             \
  X(cupsDoRequest)                 \
  X(cupsEncryption)                \
  X(cupsFreeDests)                 \
  X(cupsGetNamedDest)              \
  X(cupsLastError)                 \
  X(cupsLastErrorString)           \
  X(cupsServer)                    \
  X(cupsUser)                      \
  X(httpAssembleURIf)              \
  X(httpClose)                     \
  X(httpConnect2)                  \
  X(httpSetTimeout)                \
  X(ippAddString)                  \
  X(ippAddStrings)                 \
  X(ippDelete)                     \
  X(ippFirstAttribute)             \
  X(ippGetBoolean)                 \
  X(ippGetGroupTag)                \
  X(ippGetInteger)                 \
  X(ippGetName)                    \
  X(ippGetString)                  \
  X(ippNewRequest)                 \
  X(ippNextAttribute)              \
  X(ippPort)

struct TCups {
#define TAROVELO_CUPS_MEMBER(name) decltype(&::name) name = nullptr;
  TAROVELO_CUPS_FUNCTIONS(TAROVELO_CUPS_MEMBER)
#undef TAROVELO_CUPS_MEMBER
};

// The loaded library, or nullptr when it is missing or lacks a function.
// Loaded once (the first caller waits for it) and never unloaded; a failed
// load is not retried. A test binary linking libcups itself gets the same
// copy, so the server it sets with cupsSetServer applies here too.
const TCups* Cups() {
  static const TCups* const loaded = []() -> const TCups* {
    std::string error;  // a missing libcups is reported as kNoCups
    void* library = OpenLibrary(kLibcups, error);
    if (!library) return nullptr;
    static TCups cups;
    bool resolved = true;
#define TAROVELO_CUPS_RESOLVE(name) \
  resolved = resolved && ResolveFunction(library, #name, cups.name, error);
    TAROVELO_CUPS_FUNCTIONS(TAROVELO_CUPS_RESOLVE)
#undef TAROVELO_CUPS_RESOLVE
    if (resolved) return &cups;
    dlclose(library);
    return nullptr;
  }();
  return loaded;
}

// Connecting and each exchange with the scheduler give up after this long,
// so a hung server cannot hold a request thread longer than a slow printer
// would.
constexpr int kConnectMs = 5000;
constexpr double kExchangeSeconds = 8.0;

// These own objects libcups made, so the library is loaded when they run.
struct HttpClose {
  void operator()(http_t* http) const { Cups()->httpClose(http); }
};
struct IppDelete {
  void operator()(ipp_t* ipp) const { Cups()->ippDelete(ipp); }
};
struct DestFree {
  void operator()(cups_dest_t* dest) const { Cups()->cupsFreeDests(1, dest); }
};
using THttp = std::unique_ptr<http_t, HttpClose>;
using TIpp = std::unique_ptr<ipp_t, IppDelete>;
using TDest = std::unique_ptr<cups_dest_t, DestFree>;

std::string Text(const TCups& cups, ipp_attribute_t* attr) {
  const char* value = cups.ippGetString(attr, 0, nullptr);
  return value ? value : "";
}

// Returning 0 tells libcups to stop waiting once the time-out has passed.
int GiveUp(http_t*, void*) { return 0; }

// A connection to the configured server; nullptr when it cannot be reached
// (libcups then holds the reason for cupsLastErrorString).
THttp Connect(const TCups& cups) {
  THttp http(cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                               cups.cupsEncryption(), /*blocking=*/1, kConnectMs, nullptr));
  if (http) cups.httpSetTimeout(http.get(), kExchangeSeconds, GiveUp, nullptr);
  return http;
}

// The user's default destination (LPDEST, PRINTER, lpoptions, else the
// server's), or empty text.
std::string DefaultDestination(const TCups& cups, http_t* http) {
  TDest dest(cups.cupsGetNamedDest(http, nullptr, nullptr));
  return dest && dest->name ? dest->name : "";
}

// A device URI may carry credentials ("smb://user:secret@host/queue"); the
// scan answer goes to every screen of the interface, so they are cut out.
std::string WithoutCredentials(const std::string& uri) {
  size_t scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return uri;
  size_t authority = scheme_end + 3;
  size_t authority_end = uri.find('/', authority);
  if (authority_end == std::string::npos) authority_end = uri.size();
  size_t at = uri.rfind('@', authority_end);
  if (at == std::string::npos || at < authority) return uri;
  return uri.substr(0, authority) + uri.substr(at + 1);
}

// The queue's own address, "ipp://localhost:<port>/printers/<name>", for
// the printer-uri of a request.
std::string QueueUri(const TCups& cups, const std::string& name) {
  char uri[HTTP_MAX_URI];
  cups.httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                        cups.ippPort(), "/printers/%s", name.c_str());
  return uri;
}

// Asks the server for the queue itself: libcups only says "No such file
// or directory" when a job names an unknown queue, while the server's own
// answer says what is wrong. False with that sentence.
bool QueueKnown(const TCups& cups, http_t* http, const std::string& name, std::string& error) {
  const std::string uri = QueueUri(cups, name);
  ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                    "printer-name");
  TIpp response(cups.cupsDoRequest(http, request, "/"));
  if (response && cups.cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
  error = cups.cupsLastErrorString();
  return false;
}

}  // namespace

std::vector<TPrinterInfo> ListPrinters() {
  std::vector<TPrinterInfo> printers;
  const TCups* cups = Cups();
  if (!cups) return printers;
  THttp http = Connect(*cups);
  if (!http) return printers;

  static const char* const kAttributes[] = {"printer-name", "device-uri", "printer-state",
                                            "printer-is-accepting-jobs"};
  ipp_t* request = cups->ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  cups->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  // cupsDoRequest frees the request.
  TIpp response(cups->cupsDoRequest(http.get(), request, "/"));
  if (!response) return printers;

  const std::string default_name = DefaultDestination(*cups, http.get());
  // The answer is one attribute group per queue; a separator (an attribute
  // without a name) or the end closes the group.
  TPrinterInfo current;
  bool in_printer = false;
  auto close_group = [&] {
    if (in_printer && !current.Name.empty()) {
      current.IsDefault = current.Name == default_name;
      printers.push_back(current);
    }
    current = TPrinterInfo{};
    in_printer = false;
  };
  for (ipp_attribute_t* attr = cups->ippFirstAttribute(response.get()); attr;
       attr = cups->ippNextAttribute(response.get())) {
    const char* name = cups->ippGetName(attr);
    if (!name || cups->ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
      close_group();
      continue;
    }
    in_printer = true;
    const std::string key = name;
    if (key == "printer-name") {
      current.Name = Text(*cups, attr);
    } else if (key == "device-uri") {
      current.Port = WithoutCredentials(Text(*cups, attr));
    } else if (key == "printer-state") {
      if (cups->ippGetInteger(attr, 0) == IPP_PSTATE_STOPPED) current.Offline = true;
    } else if (key == "printer-is-accepting-jobs") {
      if (!cups->ippGetBoolean(attr, 0)) current.Offline = true;
    }
  }
  close_group();
  return printers;
}

bool PrintFileRaw(const std::string& queue, const std::string& path, const std::string& title,
                  std::string& error) {
  error.clear();
  const TCups* cups = Cups();
  if (!cups) {
    error = kNoCups;
    return false;
  }
  THttp http = Connect(*cups);
  if (!http) {
    error = cups->cupsLastErrorString();
    return false;
  }
  std::string destination = queue.empty() ? DefaultDestination(*cups, http.get()) : queue;
  if (destination.empty()) return false;  // no queue at all: the caller has the words for it
  if (!QueueKnown(*cups, http.get(), destination, error)) return false;

  // One Print-Job request, made here rather than by cupsPrintFile2: that
  // posts to "/printers/<name>" with the name as it is, and a queue whose
  // name holds a blank or an apostrophe (printers.conf allows both) then
  // gets a request line the scheduler refuses. The path is percent-encoded.
  ipp_t* request = cups->ippNewRequest(IPP_OP_PRINT_JOB);
  cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     QueueUri(*cups, destination).c_str());
  cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cups->cupsUser());
  cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  // Raw: the printer receives the file's bytes unchanged.
  cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     "application/vnd.cups-raw");
  const std::string resource = "/printers/" + UrlEncode(destination);
  // cupsDoFileRequest frees the request.
  TIpp response(cups->cupsDoFileRequest(http.get(), request, resource.c_str(), path.c_str()));
  if (response && cups->cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
  error = cups->cupsLastErrorString();
  return false;
}

}  // namespace platform
