// What the suite learns of one HTTP exchange beyond its method, path, query
// and body, and what the staff gate tells the fleet routes about the caller.
// Kept free of the server library: the web layer fills these in.
#pragma once

#include <functional>
#include <string>

// One request as the suite dispatcher sees it. Only lives for the call it
// is passed to: the body is the caller's, not a copy (an upload may be
// 64 MiB).
struct TSuiteRequest {
  std::string Method;
  std::string Path;   // without the query string
  std::string Query;  // raw query string, without '?'
  const std::string& Body;
  // The session token of the X-Velkan-Session header (trimmed); empty when
  // the request carries none. The query form (_vlk_tok) is still read by
  // the gate for older callers.
  std::string SessionToken;
  // The peer's IP address as text ("127.0.0.1", "192.168.1.20"); empty
  // when unknown (a direct call in a test). Sign-in throttles count by it.
  std::string RemoteAddr;
  // The engine itself asks (team sync replaying an action the office's
  // phones queued): the gate lets it through without a session, with the
  // rights to create, edit and see money (every right while staff access is
  // off). Set only by in-process callers; nothing read from the network
  // ever sets it.
  bool AsEngine = false;
};

// The caller's rights as the gate found them. With staff access off every
// right is granted; with it on, only those of the signed-in user's role.
// The fleet routes use it for the decisions the gate cannot make from the
// path alone (editing an existing vehicle, money figures, pickup codes).
struct TAccessGrant {
  bool GateOn = false;    // staff access is on
  bool SignedIn = false;  // a valid session came with the request
  std::string UserId;
  std::string UserName;
  bool CanCreate = true;
  bool CanEdit = true;
  bool CanDelete = true;
  bool CanExport = true;
  bool CanViewFinancials = true;
  bool CanManageSettings = true;
  bool CanManageUsers = true;
  // The session token the gate read (header, else query, else body),
  // trimmed; empty when the request carried none. Whether it names a live
  // session is SignedIn.
  std::string SessionToken;
};

// An API request the engine makes of itself, in-process (team sync replay).
struct TLocalRequest {
  std::string Method;  // upper case
  std::string Target;  // path with optional "?query"
  std::string Body;    // JSON text
  // Replayed under this session when not empty; otherwise as the engine
  // itself (TSuiteRequest::AsEngine).
  std::string SessionToken;
};

// The engine's answer to a TLocalRequest. Status 0: it was not answered.
struct TLocalAnswer {
  int Status = 0;
  std::string Body;
};

// Answers a TLocalRequest exactly as the service answers the same request
// from the network (every check and route), apart from who is asking. Set
// by the service; safe from any thread.
using TLocalService = std::function<TLocalAnswer(const TLocalRequest&)>;
