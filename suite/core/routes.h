// The suite's route table: which operation answers each "/api/velkan/"
// request. Rows are matched in order, method and path exactly.
#pragma once

#include <string>
#include <vector>

#include "suite/core/json.h"
#include "suite/core/request.h"

class TVelkanManager;

// One matched request as a route sees it.
struct TSuiteCall {
  TVelkanManager& Manager;
  const std::string& Method;
  const std::string& Path;
  const std::string& Query;
  const TJson& Body;             // the request body as an object (empty when unusable)
  int& Status;                   // 200 unless the operation sets it
  const TSuiteRequest& Request;  // the whole request (session header, peer address)
  const TAccessGrant& Grant;     // the caller's rights as the staff gate found them
};

// Returns the answer text; may set Status.
using TSuiteOperation = std::string (*)(TSuiteCall& Call);

struct TSuiteRoute {
  const char* Method;
  const char* Path;
  const char* Operation;  // what answers the route, as readers look for it
  TSuiteOperation Run;    // nullptr while that operation is not built: 404
};

// The table, in matching order. Built once; never changes.
const std::vector<TSuiteRoute>& SuiteRoutes();

// The first row for Method and Path, or nullptr.
const TSuiteRoute* FindSuiteRoute(const std::string& Method, const std::string& Path);

// The answer to a path that no built route serves.
inline constexpr char kSuiteNotAvailable[] =
    R"({"ok":false,"error":"Requested action is not available."})";
