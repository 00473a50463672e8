#include "web/routes.h"

// Routes appear here as their areas are built; an absent route is answered
// with the "not available" envelope.
const std::vector<TFleetRoute>& FleetRoutes() {
  static const std::vector<TFleetRoute> routes = {};
  return routes;
}
