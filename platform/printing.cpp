#include "platform/printing.h"

#include <cups/cups.h>

#include <memory>

namespace platform {
namespace {

// Connecting and each exchange with the scheduler give up after this long,
// so a hung server cannot hold a request thread longer than a slow printer
// would.
constexpr int kConnectMs = 5000;
constexpr double kExchangeSeconds = 8.0;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using THttp = std::unique_ptr<http_t, HttpClose>;
using TIpp = std::unique_ptr<ipp_t, IppDelete>;
using TDest = std::unique_ptr<cups_dest_t, DestFree>;

std::string Text(ipp_attribute_t* attr) {
  const char* value = ippGetString(attr, 0, nullptr);
  return value ? value : "";
}

// Returning 0 tells libcups to stop waiting once the time-out has passed.
int GiveUp(http_t*, void*) { return 0; }

// A connection to the configured server; nullptr when it cannot be reached
// (libcups then holds the reason for cupsLastErrorString).
THttp Connect() {
  THttp http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                          /*blocking=*/1, kConnectMs, nullptr));
  if (http) httpSetTimeout(http.get(), kExchangeSeconds, GiveUp, nullptr);
  return http;
}

// The user's default destination (LPDEST, PRINTER, lpoptions, else the
// server's), or empty text.
std::string DefaultDestination(http_t* http) {
  TDest dest(cupsGetNamedDest(http, nullptr, nullptr));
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

// Asks the server for the queue itself: libcups only says "No such file
// or directory" when a job names an unknown queue, while the server's own
// answer says what is wrong. False with that sentence.
bool QueueKnown(http_t* http, const std::string& name, std::string& error) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", name.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  TIpp response(cupsDoRequest(http, request, "/"));
  if (response && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
  error = cupsLastErrorString();
  return false;
}

}  // namespace

std::vector<TPrinterInfo> ListPrinters() {
  std::vector<TPrinterInfo> printers;
  THttp http = Connect();
  if (!http) return printers;

  static const char* const kAttributes[] = {"printer-name", "device-uri", "printer-state",
                                            "printer-is-accepting-jobs"};
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  // cupsDoRequest frees the request.
  TIpp response(cupsDoRequest(http.get(), request, "/"));
  if (!response) return printers;

  const std::string default_name = DefaultDestination(http.get());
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
  for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
       attr = ippNextAttribute(response.get())) {
    const char* name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
      close_group();
      continue;
    }
    in_printer = true;
    const std::string key = name;
    if (key == "printer-name") {
      current.Name = Text(attr);
    } else if (key == "device-uri") {
      current.Port = WithoutCredentials(Text(attr));
    } else if (key == "printer-state") {
      if (ippGetInteger(attr, 0) == IPP_PSTATE_STOPPED) current.Offline = true;
    } else if (key == "printer-is-accepting-jobs") {
      if (!ippGetBoolean(attr, 0)) current.Offline = true;
    }
  }
  close_group();
  return printers;
}

bool PrintFileRaw(const std::string& queue, const std::string& path, const std::string& title,
                  std::string& error) {
  error.clear();
  THttp http = Connect();
  if (!http) {
    error = cupsLastErrorString();
    return false;
  }
  std::string destination = queue.empty() ? DefaultDestination(http.get()) : queue;
  if (destination.empty()) return false;  // no queue at all: the caller has the words for it
  if (!QueueKnown(http.get(), destination, error)) return false;

  cups_option_t* options = nullptr;
  int option_count = cupsAddOption("raw", "true", 0, &options);
  int job = cupsPrintFile2(http.get(), destination.c_str(), path.c_str(), title.c_str(),
                           option_count, options);
  cupsFreeOptions(option_count, options);
  if (job > 0) return true;
  error = cupsLastErrorString();
  return false;
}

}  // namespace platform
