// The fleet route table. Each area registers its routes in its own file
// (routes_money.cpp, routes_parcels.cpp, ...); the table lists them in the
// order the service tries them.
#pragma once

#include <string>
#include <vector>

#include "web/http_types.h"

class TFleetDB;

// Everything a fleet route needs for one exchange. Runs under the fleet lock.
struct TFleetCall {
  TFleetDB& Db;
  const std::string& BaseDir;  // application folder, trailing '/'
  const THttpRequest& Req;
  THttpReply& Reply;
};

struct TFleetRoute {
  const char* Method;
  const char* Path;
  void (*Run)(TFleetCall& Call);
};

// Routes in the order they are tried; methods and paths compare exactly.
const std::vector<TFleetRoute>& FleetRoutes();
