// The OpenAPI 3.1 description of the fleet routes (web/openapi.json, kept
// by hand beside the route table and held to it by tests/api/openapi.mjs).
#pragma once

namespace fleet {

extern const char* const kOpenApiJson;

}  // namespace fleet
